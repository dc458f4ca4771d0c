#include "io/read_ahead.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace keldorix::relay {
namespace {

// Read-ahead blocks of read_size bytes. Each worker thread keeps a few spares, so that
// a burst is read straight into memory already touched: no allocation, no page
// fault, no copy. A block whose bytes are all taken goes back to the spares of the
// thread that took them; a session that goes away with bytes unread frees its block.
class Blocks {
  public:
    static std::unique_ptr<char[]> take() {
        auto& spare = spares();
        if (spare.empty()) return std::make_unique_for_overwrite<char[]>(ReadAhead::read_size);
        auto block = std::move(spare.back());
        spare.pop_back();
        return block;
    }

    static void give_back(std::unique_ptr<char[]> block) {
        auto& spare = spares();
        if (spare.size() < max_spares) spare.push_back(std::move(block));
    }

  private:
    static constexpr std::size_t max_spares = 8;

    static std::vector<std::unique_ptr<char[]>>& spares() {
        thread_local std::vector<std::unique_ptr<char[]>> blocks;
        return blocks;
    }
};

using ReadHandler = net::any_completion_handler<void(beast::error_code, std::size_t)>;

// Reads that complete at once, run one after the other on the stack of the first
// read's completion instead of each being queued behind the thread's other events.
// Only reads served from memory join a chain, so a chain never goes past what one
// system call read; the bound keeps a stream of tiny messages from holding the
// thread longer than that.
class ReadChain {
  public:
    static constexpr std::size_t max_links = 1024;

    // Runs `handler`, then every read it started that completed at once.
    static void run(ReadHandler handler, beast::error_code ec, std::size_t n) {
        State& chain = state();
        if (chain.running) return std::move(handler)(ec, n);
        chain.running = true;
        chain.links = 0;
        struct Done {
            State& chain;
            ~Done() {
                chain.running = false;
                chain.next.reset();
            }
        } done{chain};
        std::move(handler)(ec, n);
        while (chain.next) {
            Link link = std::move(*chain.next);
            chain.next.reset();
            std::move(link.handler)(link.ec, link.n);
        }
    }

    // True when a chain runs on this thread and takes `handler` as its next link.
    static bool join(ReadHandler& handler, beast::error_code ec, std::size_t n) {
        State& chain = state();
        if (!chain.running || chain.next || chain.links >= max_links) return false;
        ++chain.links;
        chain.next.emplace(Link{std::move(handler), ec, n});
        return true;
    }

  private:
    struct Link {
        ReadHandler handler;
        beast::error_code ec;
        std::size_t n;
    };
    struct State {
        bool running = false;
        std::size_t links = 0;
        std::optional<Link> next;
    };
    static State& state() {
        thread_local State chain;
        return chain;
    }
};

}  // namespace

ReadAhead::ReadAhead(PlainStream&& next, bool framed) : next_(std::move(next)), framed_(framed) {
    // Reads of our own never block: an empty socket answers would_block.
    beast::error_code ignored;
    next_.socket().non_blocking(true, ignored);
}

std::size_t ReadAhead::take(std::span<const net::mutable_buffer> into, std::string_view from) {
    if (framed_) from = from.substr(0, frames_.until_frame_end(from));
    std::size_t n = 0;
    for (const auto& target : into) {
        const std::size_t part = std::min(target.size(), from.size() - n);
        std::memcpy(target.data(), from.data() + n, part);
        n += part;
        if (n == from.size()) break;
    }
    if (framed_) frames_.advance(from.substr(0, n));
    return n;
}

void ReadAhead::start_read(Targets targets, std::size_t count, ReadHandler handler) {
    const bool from_memory = held() > 0;
    std::size_t n = 0;
    beast::error_code ec;
    if (!try_read({targets.data(), count}, n, ec)) return wait(targets, count, std::move(handler));
    if (from_memory && ReadChain::join(handler, ec, n)) return;
    net::post(get_executor(), [handler = std::move(handler), ec, n]() mutable {
        ReadChain::run(std::move(handler), ec, n);
    });
}

bool ReadAhead::try_read(std::span<const net::mutable_buffer> into, std::size_t& n,
                         beast::error_code& ec) {
    n = 0;
    ec = {};
    if (net::buffer_size(into) == 0) return true;
    if (held() > 0) {
        n = take(into, {block_.get() + taken_, end_ - taken_});
        taken_ += n;
        if (taken_ == end_) {
            Blocks::give_back(std::move(block_));
            taken_ = end_ = 0;
        }
        return true;
    }
    if (error_) {
        ec = error_;
        return true;
    }
    auto block = Blocks::take();
    const std::size_t got = next_.socket().read_some(net::buffer(block.get(), read_size), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
        Blocks::give_back(std::move(block));
        ec = {};
        return false;
    }
    if (ec) {
        Blocks::give_back(std::move(block));
        error_ = ec;
        return true;
    }
    n = take(into, {block.get(), got});
    if (n == got) {
        Blocks::give_back(std::move(block));
    } else {
        block_ = std::move(block);
        taken_ = n;
        end_ = got;
    }
    return true;
}

void ReadAhead::wait(Targets targets, std::size_t count, ReadHandler handler) {
    next_.socket().async_wait(
        tcp::socket::wait_read,
        [this, targets, count, handler = std::move(handler)](beast::error_code ec) mutable {
            std::size_t n = 0;
            if (!ec && !try_read({targets.data(), count}, n, ec)) {
                return wait(targets, count, std::move(handler));
            }
            ReadChain::run(std::move(handler), ec, n);
        });
}

void teardown(beast::role_type role, ReadAhead& stream, beast::error_code& ec) {
    using beast::teardown;
    teardown(role, stream.next_layer(), ec);
}

}  // namespace keldorix::relay
