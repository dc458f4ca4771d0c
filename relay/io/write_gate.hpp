// The layer under a WebSocket stream that lets two writers share one socket: Beast
// (handshake answer, pings, pongs, close frames, TLS close) and the session's own
// gathered writes of queued frames. Each write goes out whole before the next one
// starts, so no frame is ever torn by another writer's bytes.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "io/net.hpp"

namespace keldorix::relay {

template <class Next>
class WriteGate {
  public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    explicit WriteGate(Next&& next) : next_(std::move(next)) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    // When a write last moved bytes (or began): a reader that takes them slowly is
    // still taking them.
    std::chrono::steady_clock::time_point last_progress() const { return last_progress_; }
    const Next& next_layer() const noexcept { return next_; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }

    // Beast's writes. Written whole (which write_some is free to do) so that a frame
    // of Beast's never has one of ours in the middle. Their handlers are type-erased:
    // Beast's operations nest each other's handler types, and without the erasure
    // the gate's own writes multiply those names past what a compiler handles well.
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
            [this](WriteHandler handler, const ConstBuffers& b) {
                write_whole(b, std::move(handler));
            },
            token, buffers);
    }

    // The session's frames: the buffers must stay valid until `handler` runs.
    template <class ConstBuffers, class Handler>
    void async_write_frames(const ConstBuffers& buffers, Handler&& handler) {
        write_whole(buffers, std::forward<Handler>(handler));
    }

    // Runs `start` once no write is in flight; it holds the gate until it calls leave().
    void enter(std::function<void()> start) {
        if (busy_) return waiting_.push_back(std::move(start));
        busy_ = true;
        start();
    }
    void leave() {
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        next();  // the gate stays taken
    }
    // At shutdown, the io_context gone: the writes still waiting for the gate, whose
    // handlers may hold the session that owns this gate, for the caller to drop.
    std::deque<std::function<void()>> take_waiting() { return std::exchange(waiting_, {}); }

  private:
    using WriteHandler = net::any_completion_handler<void(beast::error_code, std::size_t)>;

    template <class ConstBuffers, class Handler>
    void write_whole(const ConstBuffers& buffers, Handler handler) {
        if (!busy_) {
            busy_ = true;
            return write_now(buffers, std::move(handler));
        }
        // A write that waits keeps its own copy of the buffer list, and keeps it
        // until the write completes: a gathered write reads the list again each
        // time the socket takes more, long after the waiting entry has run and gone.
        struct Waiting {
            ConstBuffers buffers;
            std::decay_t<Handler> handler;
        };
        auto waiting = std::make_shared<Waiting>(Waiting{buffers, std::move(handler)});
        enter([this, waiting] {
            write_now(waiting->buffers, [waiting](beast::error_code ec, std::size_t n) mutable {
                std::move(waiting->handler)(ec, n);
            });
        });
    }

    // The gate is taken; it is left when the write completes.
    template <class ConstBuffers, class Handler>
    void write_now(const ConstBuffers& buffers, Handler handler) {
        auto done = [this, handler = std::move(handler)](beast::error_code ec,
                                                         std::size_t n) mutable {
            leave();
            std::move(handler)(ec, n);
        };
        last_progress_ = std::chrono::steady_clock::now();
        // A plain socket takes a whole batch of frames per system call.
        if constexpr (requires {
                          next_.async_write_gathered(buffers, last_progress_, std::move(done));
                      }) {
            next_.async_write_gathered(buffers, last_progress_, std::move(done));
        } else {
            // Each time the stream takes some (a TLS record), that is progress.
            net::async_write(
                next_, buffers,
                [this](const beast::error_code& ec, std::size_t) -> std::size_t {
                    last_progress_ = std::chrono::steady_clock::now();
                    return ec ? 0 : 64 * 1024;
                },
                std::move(done));
        }
    }

    Next next_;
    std::chrono::steady_clock::time_point last_progress_{};
    bool busy_ = false;
    std::deque<std::function<void()>> waiting_;  // at most one of Beast's, one of ours
};

// The closing handshake's last step (TCP shutdown, or TLS close_notify) writes too.
template <class Next>
void teardown(beast::role_type role, WriteGate<Next>& stream, beast::error_code& ec) {
    using websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, WriteGate<Next>& stream, Handler&& handler) {
    using Erased = net::any_completion_handler<void(beast::error_code)>;
    auto done = std::make_shared<Erased>(std::forward<Handler>(handler));
    stream.enter([role, &stream, done] {
        using websocket::async_teardown;
        async_teardown(role, stream.next_layer(), [&stream, done](beast::error_code ec) {
            stream.leave();
            std::move (*done)(ec);
        });
    });
}

}  // namespace keldorix::relay
