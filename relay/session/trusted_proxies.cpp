/*
 * Turns configured proxy strings into addresses and picks the forwarded client from an
 * X-Forwarded-For header. Addresses are compared in plain form, so an IPv4-mapped IPv6 peer
 * matches its IPv4 entry. Strings that fail to parse are dropped from the list.
 */
#include "session/trusted_proxies.hpp"

#include <algorithm>

namespace keldorix::relay {

net::ip::address plain_address(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    return address;
}

TrustedProxies::TrustedProxies(const std::vector<std::string>& addresses) {
    for (const auto& text : addresses) {
        beast::error_code ec;
        const auto address = net::ip::make_address(text, ec);
        if (!ec) proxies_.push_back(plain_address(address));
    }
}

bool TrustedProxies::contains(const net::ip::address& peer) const {
    return std::find(proxies_.begin(), proxies_.end(), plain_address(peer)) != proxies_.end();
}

std::optional<net::ip::address> TrustedProxies::forwarded_client(std::string_view header) const {
    // Walks items from the right: for header "A, B" with B trusted, B is skipped and A returned.
    while (!header.empty()) {
        const auto comma = header.rfind(',');
        std::string_view item = comma == std::string_view::npos ? header : header.substr(comma + 1);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        beast::error_code ec;
        const auto address = net::ip::make_address(std::string(item), ec);
        // An unparsable item ends the search rather than being skipped, so nothing left of it is
        // used.
        if (ec) return std::nullopt;
        if (!contains(address)) return plain_address(address);
    }
    return std::nullopt;
}

}  // namespace keldorix::relay
