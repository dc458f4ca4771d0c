/*
 * Implements Store in this process's memory. published counts the message and the room, files the
 * ledger entry and keeps the frame when they are given, using one clock reading for both; replay,
 * ledger and expire pass through to KeptPackets and PublicLedger.
 */
#include "state/memory_store.hpp"

#include <chrono>

namespace keldorix::relay {
namespace {

constexpr std::size_t max_seen_rooms = 1'000'000;

std::chrono::steady_clock::time_point now() {
    return std::chrono::steady_clock::now();
}

}  // namespace

MemoryStore::MemoryStore(const Retention& retention)
    : keeps_packets_(retention.keep_for.count() > 0 && retention.keep_per_room > 0),
      kept_(retention),
      ledger_(retention) {}

void MemoryStore::published(std::string_view room, std::uint64_t sender, const std::string& client,
                            const std::string&, const LedgerEntry* entry, Frame kept) {
    ++counts_.messages;
    room_seen(room);
    const auto t = now();
    if (entry) ledger_.record(entry->chat_hash, entry->seq, entry->bytes, entry->timestamp_ms, t);
    if (kept) kept_.keep(room, sender, client, std::move(kept), t);
}

void MemoryStore::room_seen(std::string_view room) {
    if (seen_rooms_.size() >= max_seen_rooms) seen_rooms_.clear();
    // Only hashes are stored, so two rooms with the same hash are counted as one chat.
    if (seen_rooms_.insert(std::hash<std::string_view>{}(room)).second) ++counts_.chats;
}

void MemoryStore::replay(std::string_view room, std::uint64_t member,
                         const std::shared_ptr<Replay>& replay) {
    std::vector<Replay::Entry> entries;
    for (Frame& frame : kept_.replay(room, member, now())) {
        // Reports the frame's size, not the footprint it was charged when kept.
        const std::size_t bytes = frame->size();
        entries.push_back({{}, bytes, std::move(frame), true});
    }
    replay->fill(std::move(entries));
}

std::vector<LedgerEntry> MemoryStore::ledger() {
    return ledger_.entries(now());
}

void MemoryStore::expire() {
    const auto t = now();
    kept_.expire(t);
    ledger_.expire(t);
}

}  // namespace keldorix::relay
