/*
 * Works out the relay endpoints in two steps. read_relay_sources gathers raw inputs without
 * judging them: home from HOME or the password database, the config file's text or why it could
 * not be read, and the two environment variables. choose_relay_endpoints then validates each input
 * and picks, for each endpoint separately, the file value, then the environment value, then the
 * build default, writing one warning line for each source it ignores. The URL checks are
 * hand-written character tests on scheme, authority, port and path rather than a general URL
 * parser.
 */
#include "relay_config_sources.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace keldorix::commands {
namespace {

// A relay.conf holds two short lines; anything this large is not one.
constexpr std::size_t kMaxFileBytes = 64 * 1024;
// Applies to the whole text, scheme included, in both URL checks.
constexpr std::size_t kMaxUrlLength = 2048;
// The name part before ".onion"; the host must be exactly this plus six characters, 62 in all.
constexpr std::size_t kOnionNameLength = 56;

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The base32 alphabet in either case; the digits 0, 1, 8 and 9 are refused.
bool is_base32(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
}

bool is_host_name(std::string_view host) {
    if (host.empty() || !is_alnum(host.front())) return false;
    for (const char c : host) {
        if (!is_alnum(c) && c != '.' && c != '-') return false;
    }
    return true;
}

// Checks only the brackets and that the inside holds hex digits, colons and dots. The minimum size
// of 4 means at least two characters inside; for example, "[::1]" passes.
bool is_bracketed_ipv6(std::string_view host) {
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    for (const char c : host.substr(1, host.size() - 2)) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') return false;
    }
    return true;
}

bool is_port(std::string_view digits) {
    // Five digits at most, so a long digit run is refused without parsing. The parse must consume
    // every digit, and 0 is refused. For example, "8080" passes, while "65536", "0" and "80a"
    // fail.
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() && value >= 1 &&
           value <= 65535;
}

// What follows the authority: nothing, or a path or query of printable
// characters that need no quoting where the page uses the address. A
// WebSocket address has no fragment.
bool is_path_or_query(std::string_view rest) {
    if (rest.empty()) return true;
    if (rest.front() != '/' && rest.front() != '?') return false;
    for (const char c : rest) {
        // The control-and-space test runs first, so a NUL byte never reaches strchr, where it
        // would match the terminator. Bytes above 0x7f are refused whether char is signed or not.
        if (c <= 0x20 || c >= 0x7f || std::strchr("\"\\#<>`", c)) return false;
    }
    return true;
}

// Splits "host[:port]rest" and checks the port and the rest; answers the host.
std::optional<std::string_view> checked_host(std::string_view after_scheme) {
    // The authority ends at the first / or ?. Without either, the whole text is the authority and
    // the rest is empty.
    const auto authority_end = after_scheme.find_first_of("/?");
    const std::string_view authority = after_scheme.substr(0, authority_end);
    const std::string_view rest = authority_end == std::string_view::npos
                                      ? std::string_view{}
                                      : after_scheme.substr(authority_end);
    if (!is_path_or_query(rest)) return std::nullopt;

    std::string_view host = authority;
    // A colon after the last ], or with no ] at all, starts a port. In "[::1]:9000" the last colon
    // follows the ], so 9000 is checked as the port and "[::1]" becomes the host. In "[::1]" the
    // last colon comes before the ], so nothing is split. An empty port after a colon is refused.
    const auto bracket_end = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos &&
        (bracket_end == std::string_view::npos || colon > bracket_end)) {
        if (!is_port(authority.substr(colon + 1))) return std::nullopt;
        host = authority.substr(0, colon);
    }
    return host;
}

// Strips only spaces and tabs, at both ends; all-blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Unset and empty both count as absent, so a variable set to empty falls back to the next source.
std::optional<std::string> environment_value(const EnvironmentLookup& getenv, const char* name) {
    const char* value = getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// If the status cannot be determined, exists() is false, so that case is treated like a missing
// file: neither text nor problem is set.
void read_file(RelaySources& sources) {
    std::error_code error;
    const auto status = std::filesystem::status(sources.file_path, error);
    if (!std::filesystem::exists(status)) return;
    if (!std::filesystem::is_regular_file(status)) {
        sources.file_problem = "not a regular file";
        return;
    }
    std::ifstream in(sources.file_path, std::ios::binary);
    if (!in) {
        sources.file_problem = std::string("cannot be read: ") + std::strerror(errno);
        return;
    }
    // Reads one byte more than the limit, so a count above kMaxFileBytes proves the file is too
    // large without reading all of it. For example, a 70000-byte file stops at 65537 bytes and is
    // refused.
    std::string text(kMaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short file sets the eof and fail bits but not bad, so only bad counts as a read error.
    if (in.bad()) {
        sources.file_problem = "cannot be read";
        return;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
        sources.file_problem = "larger than 64 KiB";
        return;
    }
    sources.file_text = std::move(text);
}

}  // namespace

bool is_relay_url(std::string_view text) {
    if (text.size() > kMaxUrlLength) return false;
    std::string_view rest;
    if (text.starts_with("wss://")) {
        rest = text.substr(6);
    } else if (text.starts_with("ws://")) {
        rest = text.substr(5);
    } else {
        return false;
    }
    const auto host = checked_host(rest);
    return host && (is_host_name(*host) || is_bracketed_ipv6(*host));
}

bool is_onion_relay_url(std::string_view text) {
    if (text.size() > kMaxUrlLength || !text.starts_with("ws://")) return false;
    const auto host = checked_host(text.substr(5));
    if (!host || host->size() != kOnionNameLength + 6 || !host->ends_with(".onion")) return false;
    for (const char c : host->substr(0, kOnionNameLength)) {
        if (!is_base32(c)) return false;
    }
    return true;
}

// number counts every line, including blank and comment lines, so messages name the line an editor
// shows. The first error rejects the whole file.
std::variant<RelayFileSettings, std::string> parse_relay_config_file(std::string_view text) {
    RelayFileSettings settings;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line needs no newline, and a text ending in a newline adds no extra line,
        // because the loop stops on empty text.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;

        const std::string where = "line " + std::to_string(number) + ": ";
        // Only the first = splits, so a value may itself contain =, such as a query.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return where + "expected url=... or onion=...";
        const std::string_view name = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (name == "url") {
            if (settings.url) return where + "url is given twice";
            if (!is_relay_url(value)) return where + "url is not a ws:// or wss:// address";
            settings.url = std::string(value);
        } else if (name == "onion") {
            if (settings.onion) return where + "onion is given twice";
            // An empty onion is stored as an empty string. choose_relay_endpoints takes it as the
            // file's answer, overriding the environment and the default with "no onion".
            if (!value.empty() && !is_onion_relay_url(value)) {
                return where + "onion is not a ws://<56 characters>.onion address";
            }
            settings.onion = std::string(value);
        } else {
            return where + "unknown setting (only url and onion are read)";
        }
    }
    return settings;
}

RelayEndpoints choose_relay_endpoints(const RelaySources& sources, const RelayEndpoints& defaults,
                                      std::ostream& warnings) {
    // Starts empty, so an absent, unreadable or invalid file leaves both endpoints to the
    // environment and the defaults.
    RelayFileSettings file;
    const auto ignore = [&warnings](const std::string& what, const std::string& why) {
        warnings << "keldorix: ignoring " << what << ": " << why << "\n";
    };
    if (!sources.file_problem.empty()) {
        ignore(sources.file_path.string(), sources.file_problem);
    } else if (sources.file_text) {
        auto parsed = parse_relay_config_file(*sources.file_text);
        if (auto* problem = std::get_if<std::string>(&parsed)) {
            ignore(sources.file_path.string(), *problem);
        } else {
            file = std::get<RelayFileSettings>(std::move(parsed));
        }
    }

    // Works on a copy, so an invalid variable can be dropped without changing `sources`.
    std::optional<std::string> env_url = sources.env_url;
    if (env_url && !is_relay_url(*env_url)) {
        ignore(kRelayUrlVariable, "not a ws:// or wss:// address");
        env_url.reset();
    }
    std::optional<std::string> env_onion = sources.env_onion;
    if (env_onion && !is_onion_relay_url(*env_onion)) {
        ignore(kRelayOnionVariable, "not a ws://<56 characters>.onion address");
        env_onion.reset();
    }
    // url and onion are chosen independently, so the file may set one endpoint while the
    // environment sets the other.
    return RelayEndpoints{
        .url = file.url.value_or(env_url.value_or(defaults.url)),
        .onion = file.onion.value_or(env_onion.value_or(defaults.onion)),
    };
}

// For example, with XDG_CONFIG_HOME unset and home /home/u, the result is
// /home/u/.config/keldorix/relay.conf. With neither, it is the relative
// .config/keldorix/relay.conf.
std::filesystem::path relay_config_path(const char* xdg_config_home, const char* home) {
    std::filesystem::path base;
    if (xdg_config_home && *xdg_config_home && xdg_config_home[0] == '/') {
        base = xdg_config_home;
    } else {
        base = std::filesystem::path(home ? home : "") / ".config";  // relative without a home
    }
    return base / "keldorix" / "relay.conf";
}

RelaySources read_relay_sources(const EnvironmentLookup& getenv) {
    // An unset or empty HOME falls back to the password database entry for the real user id; if
    // that lookup fails too, home stays null.
    const char* home = getenv("HOME");
    if (!home || !*home) {
        const passwd* entry = getpwuid(getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    RelaySources sources;
    sources.file_path = relay_config_path(getenv("XDG_CONFIG_HOME"), home);
    // Without a home or an absolute XDG_CONFIG_HOME there is no file to look for.
    if (sources.file_path.is_absolute()) read_file(sources);
    // The environment is read even when the file exists; choosing among the sources happens later,
    // in choose_relay_endpoints.
    sources.env_url = environment_value(getenv, kRelayUrlVariable);
    sources.env_onion = environment_value(getenv, kRelayOnionVariable);
    return sources;
}

// Feeds the process's real environment and the build-time endpoints through the two steps;
// warnings go to the given stream.
RelayEndpoints read_relay_endpoints(std::ostream& warnings) {
    return choose_relay_endpoints(
        read_relay_sources([](const char* name) { return std::getenv(name); }),
        build_relay_endpoints(), warnings);
}

}  // namespace keldorix::commands
