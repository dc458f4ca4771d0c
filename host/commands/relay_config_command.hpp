// Body of get_relay_config: the relay endpoints fixed at build time.
#pragma once

#include "bridge/command.hpp"

namespace keldorix::commands {

bridge::Outcome get_relay_config(const bridge::Arguments& args);

}  // namespace keldorix::commands
