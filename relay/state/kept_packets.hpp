// Packets kept per conversation room so that a member who joins later gets them.
// Bounded by age, by count and bytes per room, by bytes per client and by total
// bytes. The total is shared fairly: past it, the room holding the most gives up
// its oldest, so a client filling the store evicts its own packets, not others'.
// A packet's bytes are what keeping it costs: its frame's memory (see
// FrameText::footprint) and its place in the structures here.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config.hpp"
#include "protocol/protocol.hpp"
#include "state/string_map.hpp"

namespace keldorix::relay {

class KeptPackets {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit KeptPackets(const Retention& retention) : retention_(retention) {}

    // `sender` is the socket it came from, `client` who that socket belongs to
    // (see Client::share_key): shares are per client, a socket's own packets are
    // never sent back to it.
    void keep(std::string_view room, std::uint64_t sender, const std::string& client, Frame frame,
              TimePoint now);
    // The room's kept packets, oldest first, leaving out those `member` sent itself.
    std::vector<Frame> replay(std::string_view room, std::uint64_t member, TimePoint now);
    void expire(TimePoint now);

    std::size_t count() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }

  private:
    struct Entry {
        std::string room;
        std::uint64_t sender;
        std::string client;
        Frame frame;
        std::size_t cost;
        TimePoint kept_at;
    };
    using Iter = std::list<Entry>::iterator;
    struct Room {
        std::deque<Iter> packets;  // oldest first
        std::size_t bytes = 0;
    };

    void drop_oldest_of(const std::string& room);
    void set_room_bytes(const std::string& name, Room& room, std::size_t bytes);

    Retention retention_;
    std::list<Entry> entries_;  // oldest first, across all rooms
    StringMap<Room> rooms_;
    std::set<std::pair<std::size_t, const std::string*>> by_bytes_;  // rooms, largest last
    StringMap<std::size_t> client_bytes_;
    std::size_t bytes_ = 0;
};

}  // namespace keldorix::relay
