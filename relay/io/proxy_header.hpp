// The header of the PROXY protocol, version 2, that a TCP proxy (HAProxy, nginx's
// stream module, a cloud load balancer) puts before a connection it passes on: it
// names the client the proxy accepted. Read only from proxies the relay trusts.
#pragma once

#include <functional>
#include <optional>

#include "io/net.hpp"

namespace keldorix::relay {

// Looks at the first bytes of `socket` without taking them; when they are a PROXY
// v2 header, reads exactly the header. `done` gets the client it names, or nullopt
// when no header came first (the bytes are then still there for HTTP or TLS) or it
// names none (a proxy's own health check). An error for a header that is cut short
// or malformed. Runs on the socket's executor; `socket` must outlive it.
void async_read_proxy_header(
    tcp::socket& socket,
    std::function<void(beast::error_code, std::optional<net::ip::address>)> done);

}  // namespace keldorix::relay
