/*
 * Holds kept packets in one list ordered by age across all rooms, with a queue of list iterators
 * per room, a set ordering rooms by their bytes, and byte totals per client and overall. keep
 * expires old entries first, turns away packets that no eviction could fit, then evicts the oldest
 * of its own room and then of the largest room until the new one fits. drop_oldest_of is the one
 * removal path, and it keeps every structure and total in step.
 */
#include "state/kept_packets.hpp"

namespace keldorix::relay {

namespace {

// An entry's share of the bookkeeping: its list node, its place in the room's queue,
// and the strings it holds.
std::size_t entry_cost(std::string_view room, const std::string& client) {
    return 128 + room.size() + client.size();
}

}  // namespace

void KeptPackets::keep(std::string_view room, std::uint64_t sender, const std::string& client,
                       Frame frame, TimePoint now) {
    expire(now);
    const std::size_t size = frame->footprint() + entry_cost(room, client);
    // A packet bigger than either byte bound could never fit, so it is refused here rather than
    // letting the eviction loops empty the store for nothing.
    if (retention_.keep_for.count() == 0 || retention_.keep_per_room == 0 ||
        size > retention_.keep_total_bytes || size > retention_.keep_room_bytes) {
        return;
    }
    if (auto s = client_bytes_.find(client);
        s != client_bytes_.end() && s->second + size > retention_.keep_sender_bytes) {
        return;  // relayed, not kept: this client has had its share
    }
    // Evicts this room's oldest until it is under its count and byte bounds; a room emptied is
    // erased, so find returns end and the loop stops. With keep_per_room 3 and three packets held,
    // one is dropped.
    for (;;) {
        auto slot = rooms_.find(room);
        if (slot == rooms_.end() || (slot->second.packets.size() < retention_.keep_per_room &&
                                     slot->second.bytes + size <= retention_.keep_room_bytes)) {
            break;
        }
        drop_oldest_of(slot->first);
    }
    while (bytes_ + size > retention_.keep_total_bytes) drop_oldest_of(*by_bytes_.rbegin()->second);

    entries_.push_back(Entry{std::string(room), sender, client, std::move(frame), size, now});
    bytes_ += size;
    client_bytes_[client] += size;
    auto slot = rooms_.find(room);
    if (slot == rooms_.end()) slot = rooms_.emplace(std::string(room), Room{}).first;
    // The entry just appended; list iterators stay valid when other entries are erased.
    slot->second.packets.push_back(std::prev(entries_.end()));
    set_room_bytes(slot->first, slot->second, slot->second.bytes + size);
}

std::vector<Frame> KeptPackets::replay(std::string_view room, std::uint64_t member, TimePoint now) {
    expire(now);
    std::vector<Frame> out;
    auto slot = rooms_.find(room);
    if (slot == rooms_.end()) return out;
    out.reserve(slot->second.packets.size());
    for (const Iter& it : slot->second.packets) {
        // A socket never gets its own packets back, even when they are still kept.
        if (it->sender != member) out.push_back(it->frame);
    }
    return out;
}

void KeptPackets::expire(TimePoint now) {
    // Each room's queue is oldest first too, so the globally oldest entry is always its room's
    // front.
    while (!entries_.empty() && now - entries_.front().kept_at >= retention_.keep_for) {
        drop_oldest_of(entries_.front().room);
    }
}

void KeptPackets::set_room_bytes(const std::string& name, Room& room, std::size_t bytes) {
    // The set is ordered by bytes, so the old pair must go before the count changes; rooms with
    // zero bytes are left out.
    if (room.bytes > 0) by_bytes_.erase({room.bytes, &name});
    room.bytes = bytes;
    if (bytes > 0) by_bytes_.insert({bytes, &name});
}

// `room` may name the map key or the entry removed here; it is not read after the lookup.
void KeptPackets::drop_oldest_of(const std::string& room) {
    auto slot = rooms_.find(room);
    Iter it = slot->second.packets.front();
    slot->second.packets.pop_front();
    const std::size_t size = it->cost;
    set_room_bytes(slot->first, slot->second, slot->second.bytes - size);
    if (slot->second.packets.empty()) rooms_.erase(slot);
    // Clients whose count falls to zero are erased, so the map holds only clients with kept
    // packets.
    if (auto s = client_bytes_.find(it->client); (s->second -= size) == 0) client_bytes_.erase(s);
    bytes_ -= size;
    // Erased last, because `room` may refer to this entry's own string.
    entries_.erase(it);
}

}  // namespace keldorix::relay
