// Where conversation packets are kept for later joiners, and where the public
// ledger and the counts are kept: in this process (MemoryStore) or in the Redis a
// cluster shares (RedisStore).
//
// The relay state calls every method with its own lock held: a store either does
// the work at once (in memory, serialised by that lock) or queues it and returns
// (shared), and never calls back into the state from inside a call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/state.hpp"

namespace keldorix::relay {

class Store {
  public:
    virtual ~Store() = default;

    // Whether packets are kept at all (the kept frame is built only then).
    virtual bool keeps_packets() const = 0;

    // A conversation packet was relayed: count it, file `entry` in the ledger (null:
    // not filed), and keep `kept` (null: not kept) for later joiners of `room`.
    // `sender` is the member that sent it, `client` the share it counts against
    // (Client::share_key), `id` the packet's id (empty in a single process).
    virtual void published(std::string_view room, std::uint64_t sender, const std::string& client,
                           const std::string& id, const LedgerEntry* entry, Frame kept) = 0;
    // A member joined a conversation room: counted once among the chats.
    virtual void room_seen(std::string_view room) = 0;

    // The room's kept packets for a joiner, oldest first, without those `member`
    // sent: filled into `replay` now when the store has them at hand, or else later
    // from another thread (with none when the store cannot be reached). A store may
    // hand their frames over a few at a time (Replay::Fetch).
    virtual void replay(std::string_view room, std::uint64_t member,
                        const std::shared_ptr<Replay>& replay) = 0;

    // Packets relayed and conversation rooms seen.
    struct Counts {
        std::uint64_t messages = 0;
        std::uint64_t chats = 0;
    };
    virtual Counts counts() = 0;
    virtual std::vector<LedgerEntry> ledger() = 0;  // newest first
    // Drops kept packets and ledger entries that have outlived their time.
    virtual void expire() = 0;
};

}  // namespace keldorix::relay
