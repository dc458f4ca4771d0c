// Lines from standard input, delivered on the event loop. A pipe or terminal
// is read as data arrives; a regular file (or /dev/null) all at once.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <functional>
#include <optional>
#include <string>

namespace keldorix::peer {

class InputLines {
  public:
    // A line longer than this is refused, not cut.
    static constexpr std::size_t kMaxLine = 8 * 1024 * 1024;

    struct Handlers {
        std::function<void(std::string line)> line;
        std::function<void()> too_long;
        std::function<void()> ended;
    };

    InputLines(boost::asio::io_context& io, int fd, Handlers handlers);
    void start();

  private:
    void read_async();
    void read_blocking();
    void take(const char* data, std::size_t size);
    void finish();

    boost::asio::io_context& io_;
    int fd_;
    Handlers handlers_;
    std::optional<boost::asio::posix::stream_descriptor> stream_;
    std::string pending_;
    bool skipping_ = false;  // inside a line that was too long
    char buffer_[65536];
};

}  // namespace keldorix::peer
