// What every session shares: settings, the state, and the list of open sessions
// that a drain walks through.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "config.hpp"
#include "state.hpp"

namespace keldorix::relay {

// A session that can be asked to finish: flush what it has, then close.
class Drainable {
  public:
    virtual void drain() = 0;

  protected:
    ~Drainable() = default;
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

}  // namespace keldorix::relay
