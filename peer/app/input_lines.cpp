#include "input_lines.hpp"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>

namespace keldorix::peer {

namespace net = boost::asio;

InputLines::InputLines(net::io_context& io, int fd, Handlers handlers)
    : io_(io), fd_(fd), handlers_(std::move(handlers)) {}

void InputLines::start() {
    // The reactor takes pipes, terminals and sockets; a regular file or
    // /dev/null it refuses, and those never block anyway.
    stream_.emplace(io_);
    boost::system::error_code ec;
    stream_->assign(::dup(fd_), ec);
    if (ec) {
        stream_.reset();
        net::post(io_, [this] { read_blocking(); });
        return;
    }
    read_async();
}

void InputLines::read_async() {
    stream_->async_read_some(net::buffer(buffer_),
                             [this](boost::system::error_code ec, std::size_t n) {
                                 take(buffer_, n);
                                 if (ec) return finish();
                                 read_async();
                             });
}

// A piece at a time, so that what a line sets off runs in between.
void InputLines::read_blocking() {
    const auto n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) return net::post(io_, [this] { read_blocking(); });
    if (n <= 0) return finish();
    take(buffer_, static_cast<std::size_t>(n));
    net::post(io_, [this] { read_blocking(); });
}

void InputLines::take(const char* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        const char* nl = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
        const std::size_t end = nl ? static_cast<std::size_t>(nl - data) : size;
        if (!skipping_) pending_.append(data + at, end - at);
        if (!skipping_ && pending_.size() > kMaxLine) {
            skipping_ = true;
            pending_.clear();
            handlers_.too_long();
        }
        at = end;
        if (!nl) break;
        ++at;
        if (!skipping_) {
            std::string line = std::move(pending_);
            pending_.clear();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            handlers_.line(std::move(line));
        }
        skipping_ = false;
    }
}

void InputLines::finish() {
    // A last line without a line break still counts.
    if (!pending_.empty() && !skipping_) handlers_.line(std::move(pending_));
    pending_.clear();
    stream_.reset();
    handlers_.ended();
}

}  // namespace keldorix::peer
