// Bodies of the ML-KEM-768 commands.
#pragma once

#include "bridge/command.hpp"

namespace keldorix::commands {

bridge::Outcome kem_generate(const bridge::Arguments& args);
bridge::Outcome kem_encapsulate(const bridge::Arguments& args);
bridge::Outcome kem_decapsulate(const bridge::Arguments& args);

}  // namespace keldorix::commands
