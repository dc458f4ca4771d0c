// A relay endpoint: ws://HOST[:PORT][/PATH] or wss://HOST[:PORT][/PATH].
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keldorix::peer {

struct RelayUrl {
    bool tls = false;
    std::string host;         // without brackets for an IPv6 address
    std::string port;         // 80 or 443 unless given
    std::string host_header;  // as the URL names the host, port included when given
    std::string target;       // path and query, "/" at least
    bool onion = false;       // a Tor onion service: retried more slowly
};

std::optional<RelayUrl> parse_relay_url(std::string_view text);

}  // namespace keldorix::peer
