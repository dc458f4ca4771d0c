// One client's WebSocket: reads JSON messages into the state, and writes what the
// state delivers through its own bounded queue.
#pragma once

#include <deque>
#include <memory>
#include <variant>

#include "net.hpp"
#include "protocol.hpp"
#include "server_context.hpp"

namespace keldorix::relay {

template <class Stream>
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession<Stream>>,
                         public Member,
                         public Drainable {
  public:
    WebSocketSession(Stream&& stream, ServerContext& ctx)
        : ws_(std::move(stream)), ctx_(ctx), id_(ctx.add(*this)) {}

    ~WebSocketSession() {
        if (ctx_.stopped) return;
        hold(0);
        if (connected_) ctx_.state.disconnect(*this);
        ctx_.remove(id_);
    }

    void run(http::request<http::string_body> request) {
        beast::get_lowest_layer(ws_).expires_never();  // the WebSocket keeps its own timers
        // A ping goes out after half the idle time; no answer by the end closes the socket.
        ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30),
                                                       ctx_.config.idle_timeout, true});
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "keldorix-relay"); }));
        ws_.read_message_max(ctx_.config.limits.max_frame_bytes);
        ws_.auto_fragment(false);
        ws_.text(true);
        ws_.async_accept(request, beast::bind_front_handler(&WebSocketSession::on_accept,
                                                            this->shared_from_this()));
    }

    void deliver(Outgoing frame) override {
        if (cut_ || draining_ || ctx_.stopped) return;
        const auto& limits = ctx_.config.limits;
        const std::size_t counted = frame.replay ? 0 : frame.text->size();
        // An empty queue always takes one frame, so a single large packet still passes.
        if (!queue_.empty() && (queue_.size() >= limits.max_queue_frames ||
                                queued_bytes_ + counted > limits.max_queue_bytes)) {
            cut_off();
            return;
        }
        queue_.push_back(std::move(frame));
        queued_bytes_ += counted;
        if (queue_.size() == 1) do_write();
    }

    void drain() override {
        if (draining_) return;
        draining_ = true;
        if (!connected_) {
            beast::get_lowest_layer(ws_).close();
            return;
        }
        if (queue_.empty()) start_close();  // otherwise after the last write
    }

  private:
    static constexpr std::size_t read_chunk = 64 * 1024;
    static constexpr std::size_t large_part = 1024 * 1024;

    void on_accept(beast::error_code ec) {
        if (ec) return;
        if (draining_) {
            beast::get_lowest_layer(ws_).close();
            return;
        }
        connected_ = true;
        ctx_.state.connect(*this);
        do_read();
    }

    // Reads in pieces so that the bytes of messages still arriving can be counted
    // against one budget for all sockets.
    void do_read() {
        ws_.async_read_some(
            buffer_, read_chunk,
            beast::bind_front_handler(&WebSocketSession::on_read, this->shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec) return;  // closed, timed out or too big: the destructor leaves the rooms
        if (!ws_.is_message_done()) {
            hold(buffer_.size());
            // Many sockets each sending a large message at once would hold all of it:
            // past the budget, the socket with a large part-message is closed.
            if (held_ > large_part && ctx_.held_bytes > ctx_.config.limits.max_held_bytes) {
                cut_off();
                return;
            }
            return do_read();
        }
        hold(0);
        if (!draining_) handle(buffer_.size());
        buffer_.consume(buffer_.size());
        if (buffer_.capacity() > 256 * 1024) buffer_.shrink_to_fit();  // after a file packet
        do_read();
    }

    void hold(std::size_t bytes) {
        ctx_.held_bytes = ctx_.held_bytes - held_ + bytes;
        held_ = bytes;
    }

    void handle(std::size_t bytes) {
        // Clients speak JSON in text frames, which the stream has checked to be UTF-8.
        if (!ws_.got_text()) return;
        const auto data = buffer_.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        const ParseLimits limits{ctx_.config.limits.max_room_length,
                                 ctx_.config.limits.max_nick_length};
        auto message = parse_client_message(text, limits);
        if (auto* join = std::get_if<JoinRequest>(&message)) {
            ctx_.state.join(*this, std::move(*join));
        } else if (auto* packet = std::get_if<PacketRequest>(&message)) {
            ctx_.state.publish(*this, *packet, bytes);
        }
    }

    void do_write() {
        const auto parts = queue_.front().text->parts();
        const std::array<net::const_buffer, 3> buffers{net::buffer(parts[0]), net::buffer(parts[1]),
                                                       net::buffer(parts[2])};
        ws_.async_write(buffers, beast::bind_front_handler(&WebSocketSession::on_write,
                                                           this->shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        if (ec || cut_) {
            queue_.clear();
            queued_bytes_ = 0;
            beast::get_lowest_layer(ws_).close();
            return;
        }
        if (!queue_.front().replay) queued_bytes_ -= queue_.front().text->size();
        queue_.pop_front();
        if (!queue_.empty()) {
            do_write();
        } else if (draining_) {
            start_close();
        }
    }

    // A client that does not keep up is closed rather than buffered without end.
    void cut_off() {
        cut_ = true;
        // The front frame may be being written and must outlive that write.
        while (queue_.size() > 1) queue_.pop_back();
        queued_bytes_ = 0;
        beast::get_lowest_layer(ws_).close();
    }

    void start_close() {
        if (close_started_ || cut_) return;
        close_started_ = true;
        ws_.async_close(websocket::close_code::going_away,
                        [self = this->shared_from_this()](beast::error_code) {});
    }

    websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    ServerContext& ctx_;
    std::uint64_t id_;
    std::deque<Outgoing> queue_;
    std::size_t queued_bytes_ = 0;
    std::size_t held_ = 0;  // bytes of a message still arriving
    bool connected_ = false;
    bool draining_ = false;
    bool close_started_ = false;
    bool cut_ = false;
};

}  // namespace keldorix::relay
