// The reverse proxies the relay takes the client's address from (--trusted-proxy):
// their PROXY header or X-Forwarded-For names the client, and nobody else's does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/net.hpp"

namespace keldorix::relay {

// An IPv4-mapped IPv6 address as the IPv4 address it is; any other as it is.
net::ip::address plain_address(const net::ip::address& address);

class TrustedProxies {
  public:
    // IP addresses, as --trusted-proxy checked them.
    explicit TrustedProxies(const std::vector<std::string>& addresses);

    bool empty() const { return proxies_.empty(); }
    bool contains(const net::ip::address& peer) const;
    // The client an X-Forwarded-For header names: read from the right, past the
    // trusted proxies, the first address (the one the last trusted proxy saw).
    // nullopt when there is none or it is not an address.
    std::optional<net::ip::address> forwarded_client(std::string_view header) const;

  private:
    std::vector<net::ip::address> proxies_;
};

}  // namespace keldorix::relay
