// The one WebSocket to the relay (ws:// or wss://): opened, kept, reopened
// 4 s after it is lost (8 s for an onion service), and closed on request.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>

#include "relay_url.hpp"

namespace keldorix::peer {

class RelayLink {
  public:
    struct Handlers {
        std::function<void()> opened;
        std::function<void(std::string frame)> frame;
        // A socket closed, or an attempt failed; `why` says how.
        std::function<void(const std::string& why)> closed;
    };
    using Written = std::function<void(bool written)>;

    // `ca_file`: certificates to trust for wss:// besides the system's.
    RelayLink(boost::asio::io_context& io, RelayUrl url, std::string ca_file, Handlers handlers);
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    void start();
    bool is_open() const;
    // Queues one text frame on the open socket; `done(true)` once written,
    // `done(false)` if the socket went first. False (and no call) when no
    // socket is open.
    bool send(std::string text, Written done = {});
    // Closes the socket once its queued frames are written; no reopening.
    // `stopped` runs when that is done (at once without a socket).
    void stop(std::function<void()> stopped);

    class Channel;  // an open socket with its write queue

  private:
    template <class Ws>
    void run_socket();
    void retry_later();

    boost::asio::io_context& io_;
    RelayUrl url_;
    std::string ca_file_;
    Handlers handlers_;
    boost::asio::steady_timer retry_;
    std::shared_ptr<Channel> channel_;
    bool stopping_ = false;
};

}  // namespace keldorix::peer
