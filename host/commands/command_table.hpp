// The host's eleven native commands with the arguments each one reads.
#pragma once

#include <vector>

#include "bridge/command.hpp"

namespace keldorix::commands {

std::vector<bridge::Command> command_table();

}  // namespace keldorix::commands
