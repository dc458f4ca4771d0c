/*
 * Records ledger entries newest first: record pushes at the front, drops the oldest past the count
 * bound, then drops by age; entries expires before copying.
 */
#include "state/public_ledger.hpp"

namespace keldorix::relay {

void PublicLedger::record(std::string chat_hash, std::string_view seq, std::size_t bytes,
                          std::int64_t wall_clock_ms, TimePoint now) {
    // A zero count or duration turns the ledger off.
    if (retention_.ledger_size == 0 || retention_.ledger_for.count() == 0) return;
    items_.push_front(
        Item{LedgerEntry{std::move(chat_hash), std::string(seq), bytes, wall_clock_ms}, now});
    if (items_.size() > retention_.ledger_size) items_.pop_back();
    expire(now);
}

std::vector<LedgerEntry> PublicLedger::entries(TimePoint now) {
    expire(now);
    std::vector<LedgerEntry> out;
    out.reserve(items_.size());
    for (const auto& item : items_) out.push_back(item.entry);
    return out;
}

// The oldest entries sit at the back, so trimming stops at the first one still young enough.
void PublicLedger::expire(TimePoint now) {
    while (!items_.empty() && now - items_.back().at >= retention_.ledger_for) items_.pop_back();
}

}  // namespace keldorix::relay
