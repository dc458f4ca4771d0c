// One client's WebSocket: reads JSON messages into the state, and writes what the
// state delivers through its own queue. A full queue is met with back-pressure:
// this socket, and every publisher whose packets it waits for, is not read until
// the queue drains, so TCP slows the senders. Only a client that takes nothing for
// the write timeout is closed.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "net.hpp"
#include "protocol.hpp"
#include "server_context.hpp"

namespace keldorix::relay {

template <class Stream>
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession<Stream>>,
                         public Member,
                         public Drainable {
  public:
    WebSocketSession(Stream&& stream, ServerContext& ctx, AddressSlot slot)
        : ws_(std::move(stream)),
          ctx_(ctx),
          id_(ctx.add(*this)),
          slot_(std::move(slot)),
          write_timer_(ws_.get_executor()) {}

    ~WebSocketSession() {
        if (ctx_.stopped) return;
        hold(0);
        drop_queue();
        if (connected_) ctx_.state.disconnect(*this);
        wake_waiters();
        if (!ctx_.over_total_queue()) ctx_.wake_total_queue_waiters();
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

    bool deliver(Outgoing frame) override {
        if (closed_ || draining_ || ctx_.stopped) return true;
        const std::size_t size = frame.text->size();
        queue_.push_back(std::move(frame));
        queued_bytes_ += size;
        ctx_.queued_bytes += size;
        if (queue_.size() == 1) do_write();
        return !backlogged() && !ctx_.over_total_queue();
    }

    void when_drained(std::function<void()> resume) override {
        if (closed_) return resume();
        if (backlogged()) return waiters_.push_back(std::move(resume));
        // Past the bound over all sockets: wait for any queue to drain below it.
        if (ctx_.over_total_queue()) return ctx_.total_queue_waiters.push_back(std::move(resume));
        resume();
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

    bool backlogged() const {
        const auto& limits = ctx_.config.limits;
        return queued_bytes_ > limits.max_queue_bytes || queue_.size() > limits.max_queue_frames;
    }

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
        if (closed_) return;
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
                close_now();
                return;
            }
            return do_read();
        }
        hold(0);
        Backlog backlog;
        if (!draining_) {
            // Nothing a client sends may end more than its own message.
            try {
                backlog = handle(buffer_.size());
            } catch (const std::exception&) {
                backlog.clear();
            }
        }
        buffer_.consume(buffer_.size());
        if (buffer_.capacity() > 256 * 1024) buffer_.shrink_to_fit();  // after a file packet

        // Read on only when everyone this message filled up has caught up, this
        // socket included (kept packets replayed on its joins count too).
        if (backlogged()) backlog.push_back(this);
        pending_waits_ = backlog.size() + 1;
        for (Member* receiver : backlog) {
            receiver->when_drained([self = this->shared_from_this()] { self->resume(); });
        }
        resume();
    }

    void resume() {
        if (--pending_waits_ == 0) do_read();
    }

    void hold(std::size_t bytes) {
        ctx_.held_bytes = ctx_.held_bytes - held_ + bytes;
        held_ = bytes;
    }

    Backlog handle(std::size_t bytes) {
        // Clients speak JSON in text frames, which the stream has checked to be UTF-8.
        if (!ws_.got_text()) return {};
        const auto data = buffer_.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        const ParseLimits limits{ctx_.config.limits.max_room_length,
                                 ctx_.config.limits.max_nick_length};
        auto message = parse_client_message(text, limits);
        if (auto* join = std::get_if<JoinRequest>(&message)) {
            if (!join->bad_name && !slot_.take_join()) {
                deliver({join_refused_frame(join->room, JoinRefusal::address_limit)});
            } else {
                ctx_.state.join(*this, std::move(*join));
            }
        } else if (auto* packet = std::get_if<PacketRequest>(&message)) {
            return ctx_.state.publish(*this, *packet, bytes);
        } else if (auto* leave = std::get_if<LeaveRequest>(&message)) {
            ctx_.state.leave(*this, *leave);
        }
        return {};
    }

    void do_write() {
        const auto parts = queue_.front().text->parts();
        const std::array<net::const_buffer, 3> buffers{net::buffer(parts[0]), net::buffer(parts[1]),
                                                       net::buffer(parts[2])};
        arm_write_timer();
        ws_.async_write(buffers, beast::bind_front_handler(&WebSocketSession::on_write,
                                                           this->shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        if (ec || closed_) {
            close_now();
            return;
        }
        const std::size_t size = queue_.front().text->size();
        queued_bytes_ -= size;
        ctx_.queued_bytes -= size;
        queue_.pop_front();
        if (!backlogged()) wake_waiters();
        if (!ctx_.over_total_queue()) ctx_.wake_total_queue_waiters();
        if (!queue_.empty()) {
            do_write();
        } else {
            write_timer_.cancel();
            if (draining_) start_close();
        }
    }

    // Each frame written restarts the clock; a client that takes none in time is closed.
    void arm_write_timer() {
        write_timer_.expires_after(ctx_.config.limits.write_timeout);
        write_timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->close_now();
        });
    }

    void wake_waiters() {
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto& resume : waiters) resume();
    }

    // Only once no write is in flight: the front frame must outlive its write.
    void drop_queue() {
        ctx_.queued_bytes -= queued_bytes_;
        queued_bytes_ = 0;
        queue_.clear();
    }

    void close_now() {
        if (closed_) return;
        closed_ = true;
        write_timer_.cancel();
        beast::get_lowest_layer(ws_).close();
        wake_waiters();
    }

    void start_close() {
        if (close_started_ || closed_) return;
        close_started_ = true;
        ws_.async_close(websocket::close_code::going_away,
                        [self = this->shared_from_this()](beast::error_code) {});
    }

    websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    ServerContext& ctx_;
    std::uint64_t id_;
    AddressSlot slot_;
    net::steady_timer write_timer_;
    std::deque<Outgoing> queue_;
    std::size_t queued_bytes_ = 0;
    std::size_t held_ = 0;  // bytes of a message still arriving
    std::size_t pending_waits_ = 0;
    std::vector<std::function<void()>> waiters_;  // publishers waiting for this queue
    bool connected_ = false;
    bool draining_ = false;
    bool close_started_ = false;
    bool closed_ = false;
};

}  // namespace keldorix::relay
