// The layer under a plain WebSocket stream that reads ahead (and writes a batch of
// frames in as few system calls as it can, see GatheredWrite). Beast's WebSocket asks
// the layer below for at most 1,536 bytes per read; here one system call takes up to
// 64 KiB (what the socket has) and Beast's small reads are served from memory, so a
// client's burst of messages costs one recvmsg instead of one per three messages.
//
// Each read hands Beast at most the rest of one frame (see FrameCursor), and a read
// served from memory while another read's completion runs completes right after it,
// on the same thread (see ReadChain), instead of queueing behind every other
// socket's events. A burst is thus handled message after message in one go, and
// what it delivers to a receiver goes out in one write, not one per round of events.
//
// Back-pressure stays with the session: the socket is read only when Beast asks and
// nothing is held, so a session that stops reading leaves the rest in the kernel and
// holds at most one read's worth here. An idle socket holds no buffer at all: the
// layer waits for it to become readable and then reads into a block from its
// thread's spares, which goes back to them once Beast has taken every byte of it.
//
// Over TLS there is no such layer: the TLS stream already reads whole records (up to
// 17 KiB) per system call into its own buffer, and Beast's reads take them from there.
#pragma once

#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "io/frame_cursor.hpp"
#include "io/gathered_write.hpp"
#include "io/net.hpp"

namespace keldorix::relay {

class ReadAhead {
  public:
    using executor_type = PlainStream::executor_type;
    using next_layer_type = PlainStream;

    // The most one system call reads.
    static constexpr std::size_t read_size = 64 * 1024;

    // `framed`: the bytes are WebSocket frames from the first on (a server's socket,
    // whose handshake was read before). A client reads its handshake's answer through
    // this layer and calls frame_from_here() once that is done.
    explicit ReadAhead(PlainStream&& next, bool framed = true);
    void frame_from_here() {
        frames_ = {};
        framed_ = true;
    }

    executor_type get_executor() noexcept { return next_.get_executor(); }
    PlainStream& next_layer() noexcept { return next_; }
    const PlainStream& next_layer() const noexcept { return next_; }

    // Bytes read from the socket that no read has taken yet.
    std::size_t held() const { return end_ - taken_; }

    // Completes through the handler's executor, never inside this call.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
            [this](ReadHandler handler, const MutableBuffers& b) {
                Targets targets;
                std::size_t count = 0;
                for (auto it = net::buffer_sequence_begin(b);
                     it != net::buffer_sequence_end(b) && count < targets.size(); ++it) {
                    targets[count++] = net::mutable_buffer(*it);
                }
                start_read(targets, count, std::move(handler));
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

    // All of `buffers`, in as few system calls as the socket takes (see GatheredWrite);
    // `progress` is set whenever the socket takes some.
    void async_write_gathered(std::span<const net::const_buffer> buffers,
                              GatheredWrite::TimePoint& progress, GatheredWrite::Handler handler) {
        gathered_.start(next_.socket(), buffers, progress, std::move(handler));
    }

  private:
    using ReadHandler = net::any_completion_handler<void(beast::error_code, std::size_t)>;
    // A read fills at most this many of the caller's buffers (Beast passes one or two).
    using Targets = std::array<net::mutable_buffer, 4>;

    void start_read(Targets targets, std::size_t count, ReadHandler handler);
    // Fills `into` from what is held or, when nothing is, from the socket without
    // blocking. False when the socket has nothing yet.
    bool try_read(std::span<const net::mutable_buffer> into, std::size_t& n, beast::error_code& ec);
    // Once the socket is readable, reads and completes `handler`.
    void wait(Targets targets, std::size_t count, ReadHandler handler);
    // Copies as much of `from` into `into` as fits and the current frame holds.
    std::size_t take(std::span<const net::mutable_buffer> into, std::string_view from);

    PlainStream next_;
    std::unique_ptr<char[]> block_;  // bytes read ahead: [taken_, end_) not yet taken
    std::size_t taken_ = 0;
    std::size_t end_ = 0;
    FrameCursor frames_;  // where the frames in the bytes handed on end
    bool framed_;
    GatheredWrite gathered_;
    beast::error_code error_;  // end of stream or a failure, reported once block_ is used up
};

// The closing handshake's last step goes to the socket itself.
void teardown(beast::role_type role, ReadAhead& stream, beast::error_code& ec);

template <class Handler>
void async_teardown(beast::role_type role, ReadAhead& stream, Handler&& handler) {
    using beast::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace keldorix::relay
