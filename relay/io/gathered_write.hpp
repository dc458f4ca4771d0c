// Writes many buffers to a plain TCP socket in as few system calls as the socket
// takes: one sendmsg carries up to max_buffers of them (Asio's own writes stop at
// 16 per call, which is 8 queued frames), and only a full socket buffer makes it
// wait for the socket to take more.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <chrono>
#include <cstddef>
#include <span>

#include "io/net.hpp"

namespace keldorix::relay {

class GatheredWrite {
  public:
    using Handler = net::any_completion_handler<void(beast::error_code, std::size_t)>;

    static constexpr std::size_t max_buffers = 512;

    using TimePoint = std::chrono::steady_clock::time_point;

    // `buffers` must stay valid until `handler` runs; it runs through the socket's
    // executor, never inside this call. One write at a time. `progress` is set to
    // the time whenever the socket takes some of the bytes.
    void start(tcp::socket& socket, std::span<const net::const_buffer> buffers, TimePoint& progress,
               Handler handler);

  private:
    void go_on();
    void finish(beast::error_code ec);

    tcp::socket* socket_ = nullptr;
    std::span<const net::const_buffer> buffers_;
    TimePoint* progress_ = nullptr;
    std::size_t index_ = 0;   // the first buffer not yet written whole
    std::size_t offset_ = 0;  // bytes of it already written
    std::size_t written_ = 0;
    Handler handler_;
};

}  // namespace keldorix::relay
