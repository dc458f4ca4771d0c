#include "relay_url.hpp"

#include <algorithm>

namespace keldorix::peer {

std::optional<RelayUrl> parse_relay_url(std::string_view text) {
    RelayUrl url;
    if (text.starts_with("wss://")) {
        url.tls = true;
        text.remove_prefix(6);
    } else if (text.starts_with("ws://")) {
        text.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    const auto slash = std::min(text.find('/'), text.find('?'));
    const std::string_view authority = text.substr(0, slash);
    url.target = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
    if (url.target.front() == '?') url.target.insert(0, "/");
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host; after the ']' there must be nothing, or a ':' followed by the port.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    if (!port.empty() || authority.back() == ':') {
        // At most five digits keeps stoul within range before the comparison with 65535.
        const bool digits =
            !port.empty() && port.size() <= 5 &&
            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoul(std::string(port)) == 0 ||
            std::stoul(std::string(port)) > 65535) {
            return std::nullopt;
        }
    }
    url.host = host;
    // The default port follows the scheme.
    url.port = port.empty() ? (url.tls ? "443" : "80") : std::string(port);
    url.host_header = std::string(authority);
    url.onion = host.ends_with(".onion");
    return url;
}

}  // namespace keldorix::peer
