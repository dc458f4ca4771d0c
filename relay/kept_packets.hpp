// Packets kept per conversation room so that a member who joins later gets them.
// Bounded three ways: by age, by count per room and by total bytes, oldest first.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "protocol.hpp"
#include "string_map.hpp"

namespace keldorix::relay {

class KeptPackets {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit KeptPackets(const Retention& retention) : retention_(retention) {}

    void keep(std::string_view room, std::uint64_t sender, Frame frame, TimePoint now);
    // The room's kept packets, oldest first, leaving out those `member` sent itself.
    std::vector<Frame> replay(std::string_view room, std::uint64_t member, TimePoint now);
    void expire(TimePoint now);

    std::size_t count() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }

  private:
    struct Entry {
        std::string room;
        std::uint64_t sender;
        Frame frame;
        TimePoint kept_at;
    };
    using Iter = std::list<Entry>::iterator;

    void drop_oldest_of(const std::string& room);

    Retention retention_;
    std::list<Entry> entries_;           // oldest first, across all rooms
    StringMap<std::deque<Iter>> rooms_;  // per room, oldest first
    std::size_t bytes_ = 0;
};

}  // namespace keldorix::relay
