// The public ledger: one entry per conversation packet, reduced to a digest prefix
// of its room, its sequence number, size and time. Newest first, bounded by age and count.
#pragma once

#include <chrono>
#include <deque>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "state/state.hpp"

namespace keldorix::relay {

class PublicLedger {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit PublicLedger(const Retention& retention) : retention_(retention) {}

    // `chat_hash` is the room's digest as the ledger shows it (ledger_chat_hash).
    void record(std::string chat_hash, std::string_view seq, std::size_t bytes,
                std::int64_t wall_clock_ms, TimePoint now);
    std::vector<LedgerEntry> entries(TimePoint now);
    void expire(TimePoint now);

  private:
    struct Item {
        LedgerEntry entry;
        TimePoint at;
    };
    Retention retention_;
    std::deque<Item> items_;  // newest at the front
};

}  // namespace keldorix::relay
