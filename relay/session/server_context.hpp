// What every session shares: settings, the state, the clients' budgets (by
// address), the byte budgets over all sockets and the list of open sessions that a
// drain walks through. Sessions live on
// several threads, so everything here is safe to use from any of them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config.hpp"
#include "session/address_book.hpp"
#include "session/trusted_proxies.hpp"
#include "state/state.hpp"

namespace keldorix::relay {

// A session that can be asked to finish: flush what it has, then close.
class Drainable {
  public:
    // Safe from any thread: the session does the work on its own.
    virtual void drain() = 0;
    // At the end, every thread stopped: the resumptions waiting on this session,
    // which may hold it (or others) alive, for the caller to drop.
    virtual std::vector<std::function<void()>> let_go() { return {}; }

  protected:
    ~Drainable() = default;
};

struct ServerContext {
    ServerContext(const Config& c, State& s)
        : config(c), state(s), addresses(c.limits), proxies(c.trusted_proxies) {}

    const Config& config;
    State& state;
    AddressBook addresses;
    const TrustedProxies proxies;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::atomic<bool> draining = false;
    // The io_contexts are being torn down: sessions destroyed now touch nothing but
    // the list of open sessions, which they leave.
    std::atomic<bool> stopped = false;
    // The last session ended during a drain; called on that session's thread. Set
    // before `draining`.
    std::function<void()> on_drained;
    std::atomic<std::size_t> held_bytes = 0;    // parts of messages still arriving, all sockets
    std::atomic<std::size_t> queued_bytes = 0;  // frames waiting to be written, all sockets

    bool over_total_queue() const {
        return queued_bytes.load(std::memory_order_relaxed) > config.limits.max_total_queue_bytes;
    }
    // Calls `resume` now when the total is under its bound, else once it falls under.
    void when_total_drained(std::function<void()> resume) {
        {
            std::lock_guard lock(mutex_);
            // The flag goes up before the total is read, and a waker lowers the total
            // before it reads the flag: one of the two sees the other, so no wake-up
            // is missed between the check and the wait.
            total_waiting_ = true;
            if (over_total_queue()) return total_queue_waiters_.push_back(std::move(resume));
        }
        resume();
    }
    // After queued_bytes fell: wakes the publishers paused on the total, if it is under.
    void wake_total_queue_waiters() {
        if (!total_waiting_) return;  // every write ends here: no lock unless needed
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(mutex_);
            if (over_total_queue()) return;
            total_waiting_ = false;
            waiters = std::exchange(total_queue_waiters_, {});
        }
        for (auto& resume : waiters) resume();
    }

    // At shutdown, once the io_contexts dropped their handlers: the paused publishers
    // held here go now, before their io_contexts do.
    void drop_waiters() {
        std::vector<std::function<void()>> waiters;
        std::lock_guard lock(mutex_);
        waiters.swap(total_queue_waiters_);
    }

    // At the end, every thread stopped: sockets that outlived the drain are freed
    // too (a reader paused behind its own replay holds itself in its waiters).
    void drop_session_waiters() {
        std::vector<std::function<void()>> waiters;  // dropped after the lock
        std::lock_guard lock(mutex_);
        for (const auto& [_, session] : sessions_) {
            for (auto& resume : session->let_go()) waiters.push_back(std::move(resume));
        }
    }

    std::uint64_t add(Drainable& session) {
        std::lock_guard lock(mutex_);
        sessions_.emplace(++next_id_, &session);
        return next_id_;
    }
    void remove(std::uint64_t id) {
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            sessions_.erase(id);
            last = sessions_.empty();
        }
        if (last && draining && !stopped && on_drained) on_drained();
    }
    std::size_t session_count() {
        std::lock_guard lock(mutex_);
        return sessions_.size();
    }
    // Asks every open session to finish. Under the lock, so none is destroyed meanwhile.
    void drain_sessions() {
        std::lock_guard lock(mutex_);
        for (const auto& [_, session] : sessions_) session->drain();
    }

    // WebSocket members, so that a publisher can wait for the receivers its packet
    // filled even when they close on another thread in the meantime.
    void add_member(const Member* member, std::weak_ptr<Member> owner) {
        std::lock_guard lock(mutex_);
        members_[member] = std::move(owner);
    }
    void remove_member(const Member* member) {
        std::lock_guard lock(mutex_);
        members_.erase(member);
    }
    // Those of `members` still alive, held until the caller lets go.
    std::vector<std::shared_ptr<Member>> hold(const std::vector<Member*>& members) {
        std::vector<std::shared_ptr<Member>> out;
        if (members.empty()) return out;
        std::lock_guard lock(mutex_);
        for (Member* member : members) {
            auto found = members_.find(member);
            if (found == members_.end()) continue;
            if (auto alive = found->second.lock()) out.push_back(std::move(alive));
        }
        return out;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, Drainable*> sessions_;
    std::uint64_t next_id_ = 0;
    std::unordered_map<const Member*, std::weak_ptr<Member>> members_;
    // Publishers paused because queued_bytes passed its bound.
    std::vector<std::function<void()>> total_queue_waiters_;
    std::atomic<bool> total_waiting_ = false;
};

}  // namespace keldorix::relay
