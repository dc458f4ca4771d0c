// One client's WebSocket: reads JSON messages into the state, and writes what the
// state delivers through its own queue. A full queue is met with back-pressure:
// this socket, and every publisher whose packets it waits for, is not read until
// the queue drains, so TCP slows the senders. Only a client that takes nothing for
// the write timeout is closed.
//
// The session lives on one io_context thread; the state may deliver to it from any
// thread. Reading and the handshake are Beast's (over a read-ahead on plain sockets,
// see ReadAhead); the queued frames go out as one gathered write on the stream under
// the WebSocket (see WriteGate, FrameBatch).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

#include "io/frame_batch.hpp"
#include "io/net.hpp"
#include "io/read_ahead.hpp"
#include "io/worker.hpp"
#include "io/write_gate.hpp"
#include "protocol/protocol.hpp"
#include "session/server_context.hpp"
#include "state/replay.hpp"

namespace keldorix::relay {

// What Beast's WebSocket reads from: plain sockets read ahead, TLS streams are read
// as they are (they buffer whole records themselves).
template <class Stream>
using ReadLayer = std::conditional_t<is_tls<Stream>, Stream, ReadAhead>;

template <class Stream>
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession<Stream>>,
                         public Member,
                         public Drainable {
  public:
    WebSocketSession(Stream&& stream, ServerContext& ctx, Worker& worker, AddressSlot slot)
        : ws_(ReadLayer<Stream>(std::move(stream))),
          ctx_(ctx),
          worker_(worker),
          id_(ctx.add(*this)),
          slot_(std::move(slot)),
          write_timer_(ws_.get_executor()),
          idle_timer_(ws_.get_executor()) {}

    ~WebSocketSession() {
        if (ctx_.stopped) {
            ctx_.remove(id_);
            return;
        }
        // First: once the state has let go of this member, no thread delivers to it.
        if (connected_) {
            ctx_.state.disconnect(*this);
            ctx_.remove_member(this);
        }
        hold(0);
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(mutex_);
            ctx_.queued_bytes -= queued_bytes_;
            queued_bytes_ = 0;
            queued_frames_ = 0;
            queue_.clear();
            waiters = std::exchange(waiters_, {});
            for (auto& resume : std::exchange(replay_waiters_, {}))
                waiters.push_back(std::move(resume));
        }
        for (auto& resume : waiters) resume();
        ctx_.wake_total_queue_waiters();
        ctx_.remove(id_);
    }

    void run(http::request<http::string_body> request) {
        beast::get_lowest_layer(ws_).expires_never();  // the WebSocket keeps its own timers
        // Beast times the handshakes; keep-alive is ours (see watch_idle), because
        // Beast re-arms its idle timer on every message read.
        ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30),
                                                       websocket::stream_base::none(), false});
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard_ = true; });
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "keldorix-relay"); }));
        ws_.read_message_max(ctx_.config.limits.max_frame_bytes);
        // Counted online before the handshake's answer goes out, so that a client
        // that has its answer is in the count of whatever it asks next. Nothing is
        // delivered to it before it has joined a room, which it can only do later.
        connected_ = true;
        ctx_.add_member(this, std::shared_ptr<Member>(this->shared_from_this()));
        ctx_.state.connect(*this, slot_.client());
        ws_.async_accept(request, beast::bind_front_handler(&WebSocketSession::on_accept,
                                                            this->shared_from_this()));
    }

    // Any thread. The first frame of an idle queue asks this session's thread for a
    // write at the end of its round of events; frames that come meanwhile join it.
    // A join's replay counts against this socket alone (see Replay): not in the
    // bounds that make publishers wait.
    bool deliver(Outgoing frame) override {
        std::unique_lock lock(mutex_);
        if (closed_ || draining_ || ctx_.stopped) return true;
        if (frame.replay) {
            ++replays_;
        } else {
            const std::size_t size = frame.text->size();
            ++queued_frames_;
            queued_bytes_ += size;
            ctx_.queued_bytes += size;
        }
        queue_.push_back(std::move(frame));
        const bool room_left = !backlogged();
        const bool start = !writing_;
        writing_ = true;
        lock.unlock();
        if (start) {
            // Null only while this session is being destroyed: nothing to write then.
            if (auto self = this->weak_from_this().lock()) {
                worker_.after_round([self = std::move(self)] { self->do_write(); });
            }
        }
        return room_left && !ctx_.over_total_queue();
    }

    // Any thread; `resume` may run on this session's thread.
    void when_drained(std::function<void()> resume) override {
        bool closed = false;
        {
            std::lock_guard lock(mutex_);
            closed = closed_;
            if (!closed && backlogged()) return waiters_.push_back(std::move(resume));
        }
        if (closed) return resume();
        // Past the bound over all sockets: wait for any queue to drain below it.
        ctx_.when_total_drained(std::move(resume));
    }

    std::vector<std::function<void()>> let_go() override {
        std::lock_guard lock(mutex_);
        auto waiters = std::exchange(waiters_, {});
        for (auto& resume : std::exchange(replay_waiters_, {}))
            waiters.push_back(std::move(resume));
        for (auto& write : ws_.next_layer().take_waiting()) waiters.push_back(std::move(write));
        return waiters;
    }

    void drain() override {
        if (auto self = this->weak_from_this().lock()) {
            net::post(ws_.get_executor(), [self = std::move(self)] { self->drain_here(); });
        }
    }

  private:
    static constexpr std::size_t read_chunk = 64 * 1024;
    // A replay goes out in writes of about this much, so that little of it is held
    // at a time when the store hands it over in parts.
    static constexpr std::size_t replay_part = 1024 * 1024;
    // Frames gathered into one write: enough to empty a typical queue in one go,
    // few enough that a write's buffer list stays small.
    static constexpr std::size_t batch_frames = 256;

    // Under mutex_.
    bool backlogged() const {
        const auto& limits = ctx_.config.limits;
        return queued_bytes_ > limits.max_queue_bytes || queued_frames_ > limits.max_queue_frames;
    }

    void drain_here() {
        bool idle = false;
        {
            std::lock_guard lock(mutex_);
            if (draining_) return;
            draining_ = true;
            idle = !writing_;
        }
        if (!accepted_) {
            beast::get_lowest_layer(ws_).close();
            return;
        }
        if (idle) start_close();  // otherwise after the last write
    }

    void on_accept(beast::error_code ec) {
        if (ec) return;
        if (draining_) {
            beast::get_lowest_layer(ws_).close();
            return;
        }
        accepted_ = true;
        watch_idle();
        do_read();
    }

    // Every half idle time: a socket heard from meanwhile (a message, a ping, a pong)
    // is fine; one silent for that long gets a ping; one silent again is closed.
    // A message under way must have come on by the minimum rate meanwhile: a byte
    // now and then is not a message arriving.
    void watch_idle() {
        idle_timer_.expires_after(ctx_.config.idle_timeout / 2);
        idle_timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (!self || ec || self->closed_) return;
            const auto period = std::chrono::duration_cast<std::chrono::seconds>(
                self->ctx_.config.idle_timeout / 2);
            const std::size_t least = self->ctx_.config.limits.min_message_rate *
                                      static_cast<std::size_t>(period.count());
            const std::size_t grew = self->held_ - std::min(self->held_, self->held_at_look_);
            const bool finished_one = self->messages_read_ != self->read_at_look_;
            const bool stalled =
                !finished_one && self->held_at_look_ > 0 && self->held_ > 0 && grew < least;
            self->held_at_look_ = self->held_;
            self->read_at_look_ = self->messages_read_;
            if (stalled) return self->close_now();
            if (std::exchange(self->heard_, false)) {
                self->pinged_ = false;
            } else if (self->pinged_) {
                return self->close_now();
            } else {
                self->pinged_ = true;
                if (!self->ping_pending_) {  // Beast takes one ping at a time
                    self->ping_pending_ = true;
                    self->ws_.async_ping(
                        {}, [self](beast::error_code) { self->ping_pending_ = false; });
                }
            }
            self->watch_idle();
        });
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
        heard_ = true;
        if (!ws_.is_message_done()) {
            // Many sockets each sending a message at once would hold all of them:
            // past the budget over all sockets, or the client's own, the socket whose
            // message adds to it is closed.
            if (!hold(buffer_.size()) || ctx_.held_bytes > ctx_.config.limits.max_held_bytes) {
                close_now();
                return;
            }
            return do_read();
        }
        hold(0);
        ++messages_read_;
        Backlog backlog;
        if (!draining_) {
            // Nothing a client sends may end more than its own message.
            try {
                backlog = handle(buffer_.size());
            } catch (const std::exception&) {
                backlog = {};
            }
        }
        buffer_.consume(buffer_.size());
        if (buffer_.capacity() > 256 * 1024) buffer_.shrink_to_fit();  // after a file packet

        // Read on only when everyone this message filled up has caught up, this
        // socket included, and the kept packets its joins asked for are written.
        // The receivers may be on other threads: each answer comes back to this one.
        bool self_backlogged, replaying;
        {
            std::lock_guard lock(mutex_);
            self_backlogged = backlogged();
            replaying = replays_ > 0;
        }
        auto receivers = ctx_.hold(backlog.members);
        if (self_backlogged) receivers.push_back(this->shared_from_this());
        pending_waits_ = receivers.size() + (backlog.beyond ? 1 : 0) + (replaying ? 1 : 0) + 1;
        const auto come_back = [self = this->shared_from_this()] {
            net::post(self->ws_.get_executor(), [self] { self->resume(); });
        };
        for (const auto& receiver : receivers) receiver->when_drained(come_back);
        // The queue towards the other processes lives as long as the server.
        if (backlog.beyond) backlog.beyond->when_drained(come_back);
        if (replaying) when_replayed(come_back);
        resume();
    }

    void resume() {
        if (--pending_waits_ == 0) do_read();
    }

    // False when the client's messages still arriving are past its own budget.
    bool hold(std::size_t bytes) {
        ctx_.held_bytes += bytes - held_;  // wraps back when shrinking, as unsigned does
        const bool within = slot_.client()->hold(static_cast<std::ptrdiff_t>(bytes) -
                                                 static_cast<std::ptrdiff_t>(held_));
        held_ = bytes;
        return within;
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
            ctx_.state.join(*this, std::move(*join));
        } else if (auto* packet = std::get_if<PacketRequest>(&message)) {
            return ctx_.state.publish(*this, *packet, bytes);
        } else if (auto* leave = std::get_if<LeaveRequest>(&message)) {
            ctx_.state.leave(*this, *leave);
        }
        return {};
    }

    // Calls `resume` once no replay is queued (or the socket is gone).
    void when_replayed(std::function<void()> resume) {
        {
            std::lock_guard lock(mutex_);
            if (replays_ > 0 && !closed_) return replay_waiters_.push_back(std::move(resume));
        }
        resume();
    }

    // This session's thread: everything queued so far (up to batch_frames) in one
    // write; a replay's frames in writes of their own, a part at a time.
    void do_write() {
        bool close = false, waiting = false;
        std::shared_ptr<Replay> to_fetch;
        std::vector<std::function<void()>> replayed;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;  // writing_ stays set: nothing is written any more
            while (in_flight_.size() < batch_frames && !queue_.empty()) {
                Outgoing& head = queue_.front();
                if (!head.replay) {
                    in_flight_.push_back({std::move(head.text), true});
                    queue_.pop_front();
                    continue;
                }
                if (!in_flight_.empty()) break;
                Replay& replay = *head.replay;
                if (!replay.filled_or_wait(write_again())) {
                    waiting = true;
                    break;
                }
                // A packet kept and heard live too (read while it crossed): the live
                // copy behind the replay is the one sent.
                if (replay.first_look()) {
                    std::unordered_set<std::string_view> live;
                    for (auto it = std::next(queue_.begin()); it != queue_.end() && !it->replay;
                         ++it) {
                        if (!it->text->id().empty()) live.insert(it->text->id());
                    }
                    replay.drop(live);
                }
                auto frames = replay.take(replay_part);
                if (!frames.empty()) {
                    for (auto& frame : frames) in_flight_.push_back({std::move(frame), false});
                    break;
                }
                if (!replay.finished()) {
                    to_fetch = head.replay;
                    break;
                }
                queue_.pop_front();
                if (--replays_ == 0) replayed = std::exchange(replay_waiters_, {});
            }
            if (in_flight_.empty() && !waiting && !to_fetch) {
                writing_ = false;
                close = draining_;
            }
        }
        for (auto& resume : replayed) resume();
        if (to_fetch) return to_fetch->fetch(replay_part, write_again());
        if (in_flight_.empty()) {
            if (close) start_close();
            return;
        }
        batch_.clear();
        for (const auto& frame : in_flight_) batch_.add(*frame.text);
        if (!write_timer_armed_) arm_write_timer(ctx_.config.limits.write_timeout);
        ws_.next_layer().async_write_frames(
            batch_.buffers(),
            beast::bind_front_handler(&WebSocketSession::on_write, this->shared_from_this()));
    }

    // Runs do_write on this session's thread, from wherever it is called.
    std::function<void()> write_again() {
        return [weak = this->weak_from_this()] {
            if (auto self = weak.lock()) {
                net::post(self->ws_.get_executor(), [self] { self->do_write(); });
            }
        };
    }

    void on_write(beast::error_code ec, std::size_t) {
        std::size_t written = 0, count = 0;
        for (const auto& frame : in_flight_) {
            if (!frame.counted) continue;
            written += frame.text->size();
            ++count;
        }
        in_flight_.clear();
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(mutex_);
            queued_bytes_ -= written;
            queued_frames_ -= count;
            ctx_.queued_bytes -= written;
            if (!backlogged()) waiters = std::exchange(waiters_, {});
        }
        for (auto& resume : waiters) resume();
        ctx_.wake_total_queue_waiters();
        if (ec) return close_now();
        do_write();
    }

    // A client that takes nothing of a write for the write timeout is closed. The
    // clock restarts whenever the socket takes some bytes (see WriteGate); the timer
    // is not moved for each, only looked at when it fires.
    void arm_write_timer(std::chrono::steady_clock::duration after) {
        write_timer_armed_ = true;
        write_timer_.expires_after(after);
        write_timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (!self) return;
            self->write_timer_armed_ = false;
            if (ec || self->in_flight_.empty()) return;
            const auto deadline =
                self->ws_.next_layer().last_progress() + self->ctx_.config.limits.write_timeout;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return self->close_now();
            self->arm_write_timer(deadline - now);
        });
    }

    void close_now() {
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            waiters = std::exchange(waiters_, {});
            for (auto& resume : std::exchange(replay_waiters_, {}))
                waiters.push_back(std::move(resume));
        }
        write_timer_.cancel();
        idle_timer_.cancel();
        beast::get_lowest_layer(ws_).close();
        for (auto& resume : waiters) resume();
    }

    void start_close() {
        if (close_started_ || closed_) return;
        close_started_ = true;
        ws_.async_close(websocket::close_code::going_away,
                        [self = this->shared_from_this()](beast::error_code) {});
    }

    websocket::stream<WriteGate<ReadLayer<Stream>>> ws_;
    beast::flat_buffer buffer_;
    ServerContext& ctx_;
    Worker& worker_;
    std::uint64_t id_;
    AddressSlot slot_;
    net::steady_timer write_timer_;
    bool write_timer_armed_ = false;
    net::steady_timer idle_timer_;
    bool heard_ = false;   // bytes came in since the idle timer last looked
    bool pinged_ = false;  // it saw silence last time and pinged
    bool ping_pending_ = false;
    std::size_t held_ = 0;          // bytes of a message still arriving
    std::size_t held_at_look_ = 0;  // held_ when the idle timer last looked
    std::uint64_t messages_read_ = 0, read_at_look_ = 0;
    std::size_t pending_waits_ = 0;
    // A frame of the write under way; `counted` unless it is a replay's.
    struct InFlight {
        Frame text;
        bool counted;
    };
    std::vector<InFlight> in_flight_;
    FrameBatch batch_;
    bool connected_ = false;  // known to the state
    bool accepted_ = false;   // the handshake is done
    bool close_started_ = false;

    // What other threads touch.
    std::mutex mutex_;
    std::deque<Outgoing> queue_;                         // not yet written
    std::size_t queued_bytes_ = 0;                       // in queue_ and in_flight_
    std::size_t queued_frames_ = 0;                      // the same in frames
    std::vector<std::function<void()>> waiters_;         // publishers waiting for this queue
    std::size_t replays_ = 0;                            // replay entries queued
    std::vector<std::function<void()>> replay_waiters_;  // this socket's reading, for them
    bool writing_ = false;                               // a write is under way or asked for
    bool draining_ = false;
    bool closed_ = false;
};

}  // namespace keldorix::relay
