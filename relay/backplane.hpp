// What crosses between relay processes that share their rooms: the in-memory state
// keeps local rooms and fans out to local members, and hands the rest to a backplane.
// Every call is made with the state's lock held: a backplane queues and returns,
// never blocks and never calls back into the state from inside a call.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "state.hpp"

namespace keldorix::relay {

class Backplane {
  public:
    virtual ~Backplane() = default;

    // The first local member joined the room / the last one left it.
    virtual void room_opened(std::string_view room) = 0;
    virtual void room_closed(std::string_view room) = 0;
    // A frame for the members of the room on the other processes.
    virtual void forward(std::string_view room, const Frame& frame) = 0;

    // A conversation packet, by the id packet_id() gave it: sent to the other
    // processes, counted, filed in the ledger, and kept when `replay` is set.
    virtual std::string packet_id() = 0;
    virtual void published(std::string_view room, std::uint64_t sender, const std::string& id,
                           const LedgerEntry& entry, const Frame& live, const Frame& replay) = 0;
    virtual void room_seen(std::string_view room) = 0;
    // The room's kept packets with their ids, oldest first, without those `member`
    // sent. `done` always runs, later, under the state's lock (with nothing when the
    // store cannot be reached).
    using KeptFrames = std::vector<std::pair<std::string, Frame>>;
    virtual void replay(std::string_view room, std::uint64_t member,
                        std::function<void(KeptFrames)> done) = 0;

    // Presence: a local member's latest announcement (`key` is its text without the
    // time stamp), its end, and a connection request for whoever announced `target`.
    virtual void announce(std::uint64_t member, const std::string& key, const Frame& frame) = 0;
    virtual void withdraw(std::uint64_t member) = 0;
    virtual void request(std::string_view target, const Frame& frame) = 0;

    // Counts over every process, given this one's open sockets.
    virtual std::size_t online(std::size_t local) = 0;
    virtual Stats shared_stats(std::size_t local) = 0;
    virtual std::vector<LedgerEntry> shared_ledger() = 0;
    // Drops kept packets that have outlived their time.
    virtual void expire_kept() = 0;
};

}  // namespace keldorix::relay
