// The host's eleven native commands with the arguments each one reads.
#pragma once

#include <vector>

#include "bridge/command.hpp"
#include "relay_config_command.hpp"

namespace keldorix::commands {

// get_relay_config answers from `relay`, which must outlive the table.
std::vector<bridge::Command> command_table(const RelayEndpoints& relay = build_relay_endpoints());

}  // namespace keldorix::commands
