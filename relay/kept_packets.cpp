/*
 * Keeps packets in one list, oldest first across all rooms, with a deque of iterators into it per
 * room, so both the oldest packet overall and the oldest of each room sit at a front. keep, replay
 * and expire each begin by expiring packets older than keep_for. drop_oldest_of is the only
 * removal path, and it keeps the byte total and both indexes in step.
 */
#include "kept_packets.hpp"

namespace keldorix::relay {

void KeptPackets::keep(std::string_view room, std::uint64_t sender, Frame frame, TimePoint now) {
    expire(now);
    const std::size_t size = frame->size();
    // A zero age or per-room bound turns keeping off, and a frame larger than the whole byte
    // budget could never fit, so nothing is dropped for it.
    if (retention_.keep_for.count() == 0 || retention_.keep_per_room == 0 ||
        size > retention_.keep_total_bytes) {
        return;
    }
    auto slot = rooms_.find(room);
    if (slot != rooms_.end() && slot->second.size() >= retention_.keep_per_room) {
        drop_oldest_of(slot->first);
    }
    // The oldest packet overall is also the oldest of its own room.
    while (bytes_ + size > retention_.keep_total_bytes) drop_oldest_of(entries_.front().room);

    entries_.push_back(Entry{std::string(room), sender, std::move(frame), now});
    bytes_ += size;
    // Looked up again because drop_oldest_of erases the room's slot when it empties it, which
    // would leave the earlier `slot` dangling.
    slot = rooms_.find(room);
    if (slot == rooms_.end()) slot = rooms_.emplace(std::string(room), std::deque<Iter>{}).first;
    slot->second.push_back(std::prev(entries_.end()));
}

std::vector<Frame> KeptPackets::replay(std::string_view room, std::uint64_t member, TimePoint now) {
    expire(now);
    std::vector<Frame> out;
    auto slot = rooms_.find(room);
    if (slot == rooms_.end()) return out;
    out.reserve(slot->second.size());
    for (const Iter& it : slot->second) {
        if (it->sender != member) out.push_back(it->frame);
    }
    return out;
}

void KeptPackets::expire(TimePoint now) {
    while (!entries_.empty() && now - entries_.front().kept_at >= retention_.keep_for) {
        drop_oldest_of(entries_.front().room);
    }
}

// `room` may name the map key or the entry removed here; it is not read after the lookup.
void KeptPackets::drop_oldest_of(const std::string& room) {
    auto slot = rooms_.find(room);
    Iter it = slot->second.front();
    slot->second.pop_front();
    if (slot->second.empty()) rooms_.erase(slot);
    bytes_ -= it->frame->size();
    // Erased last: `room` may refer to this entry's own string, which dies here.
    entries_.erase(it);
}

}  // namespace keldorix::relay
