// What every session shares: settings, the state, and the list of open sessions
// that a drain walks through.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config.hpp"
#include "rate_limit.hpp"
#include "state.hpp"
#include "string_map.hpp"

namespace keldorix::relay {

// A session that can be asked to finish: flush what it has, then close.
class Drainable {
  public:
    virtual void drain() = 0;

  protected:
    ~Drainable() = default;
};

struct ServerContext;

// One open socket counted against its address; released when the socket ends.
// Addresses are held only here, in memory, and never written anywhere.
class AddressSlot {
  public:
    AddressSlot(ServerContext& ctx, std::string address)
        : ctx_(&ctx), address_(std::move(address)) {}
    AddressSlot(AddressSlot&& other) noexcept
        : ctx_(std::exchange(other.ctx_, nullptr)), address_(std::move(other.address_)) {}
    AddressSlot& operator=(AddressSlot&&) = delete;
    ~AddressSlot();

    // A join from this address now is within its rate.
    bool take_join();

  private:
    ServerContext* ctx_;
    std::string address_;
};

struct ServerContext {
    ServerContext(const Config& c, State& s) : config(c), state(s) {}

    const Config& config;
    State& state;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool draining = false;
    // The io_context is being torn down: sessions destroyed now must touch nothing.
    bool stopped = false;
    std::function<void()> on_drained;  // the last session ended during a drain
    std::size_t held_bytes = 0;        // parts of messages still arriving, all sockets
    std::size_t queued_bytes = 0;      // frames waiting to be written, all sockets
    // Publishers paused because queued_bytes passed its bound.
    std::vector<std::function<void()>> total_queue_waiters;

    bool over_total_queue() const { return queued_bytes > config.limits.max_total_queue_bytes; }
    void wake_total_queue_waiters() {
        if (total_queue_waiters.empty()) return;
        auto waiters = std::move(total_queue_waiters);
        total_queue_waiters.clear();
        for (auto& resume : waiters) resume();
    }

    struct AddressUse {
        std::size_t sockets = 0;
        Bucket joins;
    };
    StringMap<AddressUse> addresses;

    // A slot for one more socket from `address`, unless it has its fill.
    std::optional<AddressSlot> claim(std::string address) {
        auto& use = addresses[address];
        if (use.sockets >= config.limits.max_sockets_per_address) {
            if (use.sockets == 0) addresses.erase(address);
            return std::nullopt;
        }
        ++use.sockets;
        return AddressSlot(*this, std::move(address));
    }

    std::uint64_t add(Drainable& session) {
        sessions_.emplace(++next_id_, &session);
        return next_id_;
    }
    void remove(std::uint64_t id) {
        sessions_.erase(id);
        if (draining && sessions_.empty() && on_drained) on_drained();
    }
    std::size_t session_count() const { return sessions_.size(); }
    std::vector<Drainable*> sessions() const {
        std::vector<Drainable*> out;
        out.reserve(sessions_.size());
        for (const auto& [_, s] : sessions_) out.push_back(s);
        return out;
    }

  private:
    std::unordered_map<std::uint64_t, Drainable*> sessions_;
    std::uint64_t next_id_ = 0;
};

inline AddressSlot::~AddressSlot() {
    if (!ctx_ || ctx_->stopped) return;
    auto use = ctx_->addresses.find(address_);
    if (use != ctx_->addresses.end() && --use->second.sockets == 0) ctx_->addresses.erase(use);
}

inline bool AddressSlot::take_join() {
    auto use = ctx_->addresses.find(address_);
    return use != ctx_->addresses.end() && use->second.joins.take(ctx_->config.limits.address_joins,
                                                                  std::chrono::steady_clock::now());
}

}  // namespace keldorix::relay
