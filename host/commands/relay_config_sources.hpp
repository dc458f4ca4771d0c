// Where the page's relay is, for packagers and administrators who cannot
// rebuild the app: a file $XDG_CONFIG_HOME/keldorix/relay.conf, then the
// environment (KELDORIX_RELAY_URL, KELDORIX_RELAY_ONION), then the endpoints
// fixed at build time. Each endpoint is taken from the first source that
// gives a valid one; a bad file or variable is ignored with one line on the
// error stream. Nothing here writes a file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "relay_config_command.hpp"

namespace keldorix::commands {

inline constexpr char kRelayUrlVariable[] = "KELDORIX_RELAY_URL";
inline constexpr char kRelayOnionVariable[] = "KELDORIX_RELAY_ONION";

// "ws://" or "wss://", a host name, IPv4 or bracketed IPv6 address, an
// optional port and an optional path or query.
bool is_relay_url(std::string_view text);

// "ws://", a version-3 onion name (56 base32 characters and ".onion"), an
// optional port and an optional path or query.
bool is_onion_relay_url(std::string_view text);

// The settings a relay.conf gives: lines "url=..." and "onion=..." (an empty
// onion says there is none), blank lines and "#" comments.
struct RelayFileSettings {
    std::optional<std::string> url;
    std::optional<std::string> onion;
};

// The settings, or why the file is unusable as a whole ("line 3: ...").
std::variant<RelayFileSettings, std::string> parse_relay_config_file(std::string_view text);

// What each source holds. A file that does not exist is not a problem.
struct RelaySources {
    std::filesystem::path file_path{};
    std::optional<std::string> file_text{};
    std::string file_problem{};  // the file exists but cannot be read
    std::optional<std::string> env_url{};
    std::optional<std::string> env_onion{};
};

RelayEndpoints choose_relay_endpoints(const RelaySources& sources, const RelayEndpoints& defaults,
                                      std::ostream& warnings);

// $XDG_CONFIG_HOME/keldorix/relay.conf; ~/.config when that variable is
// unset, empty or not an absolute path.
std::filesystem::path relay_config_path(const char* xdg_config_home, const char* home);

using EnvironmentLookup = std::function<const char*(const char* name)>;

RelaySources read_relay_sources(const EnvironmentLookup& getenv);

// The endpoints for this run, from the process's environment and files.
RelayEndpoints read_relay_endpoints(std::ostream& warnings);

}  // namespace keldorix::commands
