// Body of get_relay_config: where the page finds the relay.
#pragma once

#include <string>

#include "bridge/command.hpp"

namespace keldorix::commands {

// The two endpoints handed to the page; `onion` is empty when there is none.
struct RelayEndpoints {
    std::string url;
    std::string onion;

    bool operator==(const RelayEndpoints&) const = default;
};

// The endpoints fixed at build time.
const RelayEndpoints& build_relay_endpoints();

// The four-member answer for `relay`.
bridge::Outcome get_relay_config(const RelayEndpoints& relay);

}  // namespace keldorix::commands
