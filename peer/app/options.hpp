// The command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "relay_url.hpp"
#include "tamper.hpp"

namespace keldorix::peer {

struct Options {
    std::string identity_file;
    bool create_identity = false;
    bool print_bundle = false;
    std::optional<RelayUrl> relay;
    std::string ca_file;
    std::optional<std::string> peer;       // an address given on the command line
    std::optional<std::string> peer_file;  // ... or in a file
    bool request = false;
    bool accept = false;
    bool echo = false;
    bool stay = false;
    std::vector<Tamper> tampers;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    std::optional<Options> options;
    std::string error;  // when there are none
};

ParsedOptions parse_options(int argc, char** argv);
std::string help_text();

}  // namespace keldorix::peer
