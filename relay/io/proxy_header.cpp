/*
 * Reads an optional PROXY v2 header off a new connection, taking no byte that is not part of one.
 * A shared Reading object peeks the fixed 16 bytes and checks the signature, version and length.
 * It then peeks the whole header, and only then takes it off the socket, so an ordinary client's
 * HTTP or TLS bytes stay queued. Every path ends in done(), which cancels the 30-second deadline
 * and calls the callback at most once.
 */
#include "io/proxy_header.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace keldorix::relay {
namespace {

constexpr std::string_view signature("\r\n\r\n\0\r\nQUIT\n", 12);
constexpr std::size_t fixed_part = 16;  // signature, version and command, family, length
constexpr std::size_t longest = 512;    // addresses and the TLVs a proxy may add

using Done = std::function<void(beast::error_code, std::optional<net::ip::address>)>;

beast::error_code malformed() {
    return net::error::make_error_code(net::error::invalid_argument);
}

// The client a whole header names.
std::optional<net::ip::address> client_of(const unsigned char* header, std::size_t size) {
    // Byte 12 carries the version in its high nibble and the command in its low one, and byte 13
    // carries the address family and transport.
    const unsigned command = header[12] & 0x0f;
    if (command == 0x0) return std::nullopt;  // LOCAL: the proxy's own connection
    const unsigned family = header[13];
    const unsigned char* address = header + fixed_part;
    // The 12 bytes checked for IPv4 cover two addresses and two ports, as do the 36 for IPv6. Only
    // the first, the source address, is copied.
    const std::size_t length = size - fixed_part;
    if (family == 0x11 && length >= 12) {  // TCP over IPv4
        net::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), address, bytes.size());
        return net::ip::address_v4(bytes);
    }
    if (family == 0x21 && length >= 36) {  // TCP over IPv6
        net::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), address, bytes.size());
        return net::ip::address_v6(bytes);
    }
    return std::nullopt;  // another family: nothing to count by
}

struct Reading : std::enable_shared_from_this<Reading> {
    tcp::socket& socket;
    Done done_;
    std::array<unsigned char, fixed_part + longest> header{};
    // A proxy sends its header at once; a connection that sends nothing is not kept.
    net::steady_timer deadline;

    Reading(tcp::socket& s, Done d) : socket(s), done_(std::move(d)), deadline(s.get_executor()) {}

    void start() {
        deadline.expires_after(std::chrono::seconds(30));
        deadline.async_wait([weak = weak_from_this()](beast::error_code ec) {
            // Cancelling the socket makes a pending wait complete with an error that reaches
            // done(). The weak pointer keeps the timer from holding Reading alive.
            if (auto self = weak.lock(); self && !ec) self->socket.cancel();
        });
        look();
    }

    void done(beast::error_code ec, std::optional<net::ip::address> client) {
        deadline.cancel();
        // Clearing the callback before calling it makes any later done(), from a late wait or the
        // timer, do nothing.
        if (auto finish = std::exchange(done_, nullptr)) finish(ec, client);
    }

    void wait() {
        socket.async_wait(tcp::socket::wait_read,
                          [self = shared_from_this()](beast::error_code ec) {
                              if (ec) return self->done(ec, std::nullopt);
                              self->look();
                          });
    }

    void look() {
        const ssize_t seen = ::recv(socket.native_handle(), header.data(), fixed_part, MSG_PEEK);
        if (seen == 0) return done(net::error::eof, std::nullopt);
        if (seen < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return wait();
            return done(beast::error_code(errno, boost::system::system_category()), std::nullopt);
        }
        const std::size_t have = static_cast<std::size_t>(seen);
        const std::string_view start(reinterpret_cast<const char*>(header.data()),
                                     std::min(have, signature.size()));
        // Comparing only the bytes seen so far lets a short peek still match a prefix of the
        // signature. A mismatch means a client without a header, reported as success with no
        // address.
        if (!signature.starts_with(start)) return done({}, std::nullopt);  // no header
        if (have < fixed_part) return wait();                              // more to come
        if ((header[12] & 0xf0) != 0x20) return done(malformed(), std::nullopt);
        // This is the big-endian length of what follows the fixed part. For example, bytes 0x00
        // 0x0c give 12, a 28-byte header for TCP over IPv4.
        const std::size_t length = (std::size_t(header[14]) << 8) | header[15];
        if (length > longest) return done(malformed(), std::nullopt);
        take(fixed_part + length);
    }

    // The whole header, which a proxy sends in one go; waits for the rest if not.
    void take(std::size_t size) {
        const ssize_t seen = ::recv(socket.native_handle(), header.data(), size, MSG_PEEK);
        if (seen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return socket.async_wait(tcp::socket::wait_read,
                                     [self = shared_from_this(), size](beast::error_code ec) {
                                         if (ec) return self->done(ec, std::nullopt);
                                         self->take(size);
                                     });
        }
        if (seen <= 0) return done(net::error::eof, std::nullopt);
        if (static_cast<std::size_t>(seen) < size) {
            return socket.async_wait(tcp::socket::wait_read,
                                     [self = shared_from_this(), size](beast::error_code ec) {
                                         if (ec) return self->done(ec, std::nullopt);
                                         self->take(size);
                                     });
        }
        ::recv(socket.native_handle(), header.data(), size, 0);  // now take what was seen
        done({}, client_of(header.data(), size));
    }
};

}  // namespace

void async_read_proxy_header(tcp::socket& socket, Done done) {
    beast::error_code ignored;
    // In non-blocking mode the recv peeks return EAGAIN instead of blocking, which sends them to
    // async_wait.
    socket.non_blocking(true, ignored);
    std::make_shared<Reading>(socket, std::move(done))->start();
}

}  // namespace keldorix::relay
