/*
 * Keeps one WebSocket to the relay, plain or TLS as the URL's scheme chooses. run_socket spawns a
 * coroutine that connects, publishes a Channel as the open socket, calls the opened handler and
 * then passes every received message to the frame handler until an error ends the loop. Its
 * completion handler then fails the channel's unsent frames, drops the channel, reports the
 * closing and, unless stop was called, arms the retry timer, which starts the whole sequence
 * again. All writes go through the Channel, which runs one asynchronous write at a time and closes
 * the socket only after its queue has drained.
 */
#include "relay_link.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>

namespace keldorix::peer {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// This deadline covers the TCP connect and the TLS handshake through the tcp_stream's expiry, and
// the WebSocket handshake through its own timeout option.
constexpr auto kConnectTimeout = 30s;
// A relay that answers nothing, not even a ping, for this long is gone.
constexpr auto kIdleTimeout = 60s;
// A file packet of 10 MB is about 28 MB of text.
constexpr std::size_t kMaxFrameBytes = 32 * 1024 * 1024;
// The wait before reopening after a closing or a failed attempt; onion relays get the longer one.
constexpr auto kRetry = 4s;
constexpr auto kOnionRetry = 8s;

}  // namespace

// The write side of one open socket: frames go out one after another.
class RelayLink::Channel : public std::enable_shared_from_this<Channel> {
  public:
    virtual ~Channel() = default;

    // The frame is queued and a write is started only if none is under way.
    void send(std::string text, Written done) {
        queue_.push_back({std::move(text), std::move(done)});
        pump();
    }

    // Marks the channel as closing; the socket is closed once the queue is empty. A later call
    // replaces the callback.
    void close_when_done(std::function<void()> closed) {
        on_closed_ = std::move(closed);
        closing_ = true;
        pump();
    }

    // The socket is gone: what was queued and not under way was not written.
    void fail_queued() {
        // Once gone, pump writes nothing more and closes without touching the socket.
        gone_ = true;
        // The frame under way stays until its write completes.
        const auto first = queue_.begin() + (writing_ ? 1 : 0);
        std::deque<Item> failed(std::make_move_iterator(first),
                                std::make_move_iterator(queue_.end()));
        queue_.erase(first, queue_.end());
        for (auto& item : failed) {
            // Each waiting frame's callback hears false, so a sender can queue it again on the
            // next socket.
            if (item.done) item.done(false);
        }
        // With no write pending, no completion will call pump, so a requested close completes
        // here.
        if (closing_ && !writing_) finish_close();
    }

  protected:
    virtual void write_frame(const std::string& text, std::function<void(bool)> done) = 0;
    virtual void close_socket(std::function<void()> done) = 0;

  private:
    struct Item {
        std::string text;
        Written done;
    };

    // Runs one write at a time. When the queue is empty or the socket is gone, it starts a
    // requested close once; close_started_ guards against starting it twice.
    void pump() {
        if (writing_) return;
        if (queue_.empty() || gone_) {
            if (closing_ && !close_started_) {
                close_started_ = true;
                // A gone socket is not closed again; only the callback runs.
                if (gone_) return finish_close();
                close_socket([self = shared_from_this()] { self->finish_close(); });
            }
            return;
        }
        writing_ = true;
        // The captured self keeps the channel alive until the write completes, even after
        // RelayLink has dropped its pointer to it.
        write_frame(queue_.front().text, [self = shared_from_this()](bool ok) {
            self->writing_ = false;
            // The front is the frame just written, since writing_ blocked other writes and
            // fail_queued keeps the front while a write is under way.
            auto item = std::move(self->queue_.front());
            self->queue_.pop_front();
            if (item.done) item.done(ok);
            // One failed write fails every frame behind it as well.
            if (!ok) self->fail_queued();
            self->pump();
        });
    }

    void finish_close() {
        // Taking the callback out with exchange makes it run at most once.
        if (auto closed = std::exchange(on_closed_, nullptr)) closed();
    }

    std::deque<Item> queue_;
    bool writing_ = false;
    bool closing_ = false;
    bool close_started_ = false;
    bool gone_ = false;
    std::function<void()> on_closed_;
};

namespace {

template <class Ws>
class ChannelOf final : public RelayLink::Channel {
  public:
    explicit ChannelOf(std::shared_ptr<Ws> ws) : ws_(std::move(ws)) {}

  protected:
    // The buffer points into the queued item's string, which stays at the queue's front until this
    // write completes; the captured stream stays alive for as long.
    void write_frame(const std::string& text, std::function<void(bool)> done) override {
        ws_->async_write(net::buffer(text), [ws = ws_, done = std::move(done)](
                                                beast::error_code ec, std::size_t) { done(!ec); });
    }
    void close_socket(std::function<void()> done) override {
        // Any error from the close is ignored, so `done` runs in every case.
        ws_->async_close(websocket::close_code::normal,
                         [ws = ws_, done = std::move(done)](beast::error_code) { done(); });
    }

  private:
    std::shared_ptr<Ws> ws_;
};

// TLS for a client: the system's trust store (and a given file), the
// relay's host name checked against its certificate and sent as SNI.
std::shared_ptr<ssl::context> client_tls(const std::string& ca_file) {
    // TLS below version 1.2 is turned off. The system's trust store is used, plus a given file;
    // load_verify_file throws on a bad file, and run_socket catches that.
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                     ssl::context::no_tlsv1_1);
    ctx->set_default_verify_paths();
    if (!ca_file.empty()) ctx->load_verify_file(ca_file);
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
}

template <class Ws>
std::shared_ptr<Ws> make_ws(net::io_context& io, const std::shared_ptr<ssl::context>& tls) {
    // Only the TLS stream needs the context; the plain stream is built from the io_context alone.
    if constexpr (std::is_same_v<Ws, TlsWs>) {
        return std::make_shared<Ws>(io, *tls);
    } else {
        return std::make_shared<Ws>(io);
    }
}

template <class Ws>
net::awaitable<void> open_socket(Ws& ws, const RelayUrl& url) {
    auto& tcp_layer = beast::get_lowest_layer(ws);
    tcp::resolver resolver(co_await net::this_coro::executor);
    const auto endpoints = co_await resolver.async_resolve(url.host, url.port, net::use_awaitable);
    // The deadline is cleared after the TLS handshake, so the WebSocket timeouts set below take
    // over from there.
    tcp_layer.expires_after(kConnectTimeout);
    co_await tcp_layer.async_connect(endpoints, net::use_awaitable);
    if constexpr (std::is_same_v<Ws, TlsWs>) {
        auto& stream = ws.next_layer();
        // Sets the host name sent as SNI; a failure throws with OpenSSL's error code.
        if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
            throw beast::system_error(beast::error_code(static_cast<int>(::ERR_get_error()),
                                                        net::error::get_ssl_category()));
        }
        stream.set_verify_callback(ssl::host_name_verification(url.host));
        co_await stream.async_handshake(ssl::stream_base::client, net::use_awaitable);
    }
    tcp_layer.expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kConnectTimeout;
    timeout.idle_timeout = kIdleTimeout;
    // The stream pings an idle relay, and a relay silent for the whole idle timeout ends the read
    // with an error.
    timeout.keep_alive_pings = true;
    ws.set_option(timeout);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        req.set(beast::http::field::user_agent, "keldorix-peer");
    }));
    // A larger message fails the read, which closes the socket and leads to a reconnect.
    ws.read_message_max(kMaxFrameBytes);
    ws.text(true);
    // The Host header carries the port as the URL gave it; the target is at least "/".
    co_await ws.async_handshake(url.host_header, url.target, net::use_awaitable);
}

}  // namespace

RelayLink::RelayLink(net::io_context& io, RelayUrl url, std::string ca_file, Handlers handlers)
    : io_(io),
      url_(std::move(url)),
      ca_file_(std::move(ca_file)),
      handlers_(std::move(handlers)),
      retry_(io) {}

RelayLink::~RelayLink() = default;

bool RelayLink::is_open() const {
    // Open means a channel exists: from just after the handshake until the read loop has failed.
    return channel_ != nullptr;
}

bool RelayLink::send(std::string text, Written done) {
    // Returns false and never calls `done` when no socket is open.
    if (!channel_) return false;
    channel_->send(std::move(text), std::move(done));
    return true;
}

void RelayLink::start() {
    if (url_.tls) {
        run_socket<TlsWs>();
    } else {
        run_socket<PlainWs>();
    }
}

template <class Ws>
void RelayLink::run_socket() {
    std::shared_ptr<ssl::context> tls;
    if constexpr (std::is_same_v<Ws, TlsWs>) {
        try {
            tls = client_tls(ca_file_);
        } catch (const std::exception& e) {
            // Reported through the closed handler, like any failed attempt, but without a retry.
            handlers_.closed(std::string("TLS set-up failed: ") + e.what());
            return;  // a bad certificate file does not get better by retrying
        }
    }
    auto ws = make_ws<Ws>(io_, tls);
    net::co_spawn(
        io_,
        [this, ws, tls]() -> net::awaitable<void> {
            co_await open_socket(*ws, url_);
            auto channel = std::make_shared<ChannelOf<Ws>>(ws);
            // The channel is published before the opened handler runs, so that handler can already
            // send.
            channel_ = channel;
            // If stop came while connecting, the socket is closed as soon as its queue drains;
            // stop has already dealt with its callback.
            if (stopping_) channel->close_when_done(nullptr);
            handlers_.opened();
            beast::flat_buffer buffer;
            for (;;) {
                // Cleared before every read, so each frame handed on holds exactly one message.
                buffer.clear();
                co_await ws->async_read(buffer, net::use_awaitable);
                handlers_.frame(beast::buffers_to_string(buffer.data()));
            }
        },
        [this, ws](std::exception_ptr error) {
            // The fallback reason when no exception, or an unrecognised one, arrives.
            std::string why = "closed";
            try {
                if (error) std::rethrow_exception(error);
            } catch (const beast::system_error& e) {
                // A normal close by the relay gets its own wording; any other error reports its
                // code's message.
                why = e.code() == websocket::error::closed ? "closed by the relay"
                                                           : e.code().message();
            } catch (const std::exception& e) {
                why = e.what();
            }
            // Queued frames are failed before the channel is dropped, so every waiting sender
            // hears false before the closed handler runs.
            if (channel_) {
                channel_->fail_queued();
                channel_.reset();
            }
            handlers_.closed(why);
            // After a stop there is no reconnect.
            if (!stopping_) retry_later();
        });
}

void RelayLink::retry_later() {
    retry_.expires_after(url_.onion ? kOnionRetry : kRetry);
    retry_.async_wait([this](beast::error_code ec) {
        // A cancelled wait, or a stop in the meantime, means no new attempt.
        if (!ec && !stopping_) start();
    });
}

// Cancelling the retry timer means no new socket is opened after this call.
void RelayLink::stop(std::function<void()> stopped) {
    stopping_ = true;
    retry_.cancel();
    if (channel_) {
        channel_->close_when_done(std::move(stopped));
    } else if (stopped) {
        // Posted rather than called, so `stopped` never runs inside stop itself.
        net::post(io_, std::move(stopped));
    }
}

}  // namespace keldorix::peer
