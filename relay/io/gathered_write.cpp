/*
 * Drives one gathered write to its end. start() records the socket, the buffers and the handler,
 * then go_on() loops sendmsg over up to max_buffers iovecs, moving index_ and offset_ past
 * whatever the kernel took. A full socket parks the handler in an async_wait, which resumes
 * go_on(). Success and every other error end in finish(), which posts the handler, so it never
 * runs inside start().
 */
#include "io/gathered_write.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace keldorix::relay {

void GatheredWrite::start(tcp::socket& socket, std::span<const net::const_buffer> buffers,
                          TimePoint& progress, Handler handler) {
    socket_ = &socket;
    buffers_ = buffers;
    progress_ = &progress;
    // The cursor is reset so the same object serves the next write, and the byte count reported
    // counts this write only.
    index_ = offset_ = written_ = 0;
    // Swapped, not move-assigned: Boost 1.81's move assignment of an
    // any_completion_handler copies its argument into itself without end.
    handler_.swap(handler);
    go_on();
}

void GatheredWrite::go_on() {
    std::array<iovec, max_buffers> iov;
    for (;;) {
        // Empty buffers take no system call.
        while (index_ < buffers_.size() && buffers_[index_].size() == offset_) {
            ++index_;
            offset_ = 0;
        }
        if (index_ == buffers_.size()) break;
        std::size_t count = 0;
        for (std::size_t i = index_; i < buffers_.size() && count < iov.size(); ++i) {
            const std::size_t skip = i == index_ ? offset_ : 0;
            iov[count++] = {const_cast<char*>(static_cast<const char*>(buffers_[i].data())) + skip,
                            buffers_[i].size() - skip};
        }
        msghdr message{};
        message.msg_iov = iov.data();
        message.msg_iovlen = count;
        // With MSG_NOSIGNAL, writing to a peer that has closed gives an EPIPE error instead of a
        // SIGPIPE that would end the process.
        const ssize_t sent = ::sendmsg(socket_->native_handle(), &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The wait holds the handler: should the io_context end first, the
                // handler (and the session it keeps alive) goes with the wait.
                socket_->async_wait(tcp::socket::wait_write,
                                    [this, handler = std::move(handler_)](
                                        beast::error_code ec) mutable {
                                        handler_.swap(handler);
                                        if (ec) return finish(ec);
                                        go_on();
                                    });
                return;
            }
            return finish(beast::error_code(errno, boost::system::system_category()));
        }
        written_ += static_cast<std::size_t>(sent);
        if (sent > 0) *progress_ = std::chrono::steady_clock::now();
        // Take buffers of 10 and 20 bytes, with offset_ at 4 and 15 bytes sent. The first 6 bytes
        // finish the first buffer (index_ becomes 1, offset_ 0), and the other 9 leave offset_ at
        // 9 in the second.
        for (std::size_t left = static_cast<std::size_t>(sent); left > 0;) {
            const std::size_t part = std::min(left, buffers_[index_].size() - offset_);
            left -= part;
            offset_ += part;
            if (offset_ == buffers_[index_].size()) {
                ++index_;
                offset_ = 0;
            }
        }
    }
    finish({});
}

void GatheredWrite::finish(beast::error_code ec) {
    net::post(socket_->get_executor(), [handler = std::move(handler_), ec, n = written_]() mutable {
        std::move(handler)(ec, n);
    });
}

}  // namespace keldorix::relay
