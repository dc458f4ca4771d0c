// The store a cluster shares, in Redis: kept packets, the ledger and the counts,
// each changed by one Lua script as one atomic step (see redis_scripts.hpp). Keys
// are named by digests of the rooms, never by their names. The counts and the
// ledger are read once a heartbeat and served from here, up to a second old.
//
// A joiner's kept packets are read as a list of ids first, then their frames a few
// at a time as the joiner takes them (see Replay); frames read for one joiner are
// shared with the others that want them while any of them holds them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cluster/redis_link.hpp"
#include "config.hpp"
#include "state/store.hpp"

namespace keldorix::relay {

class RedisStore final : public Store {
  public:
    // `process_id` tells this process's members from the others' in kept packets.
    RedisStore(RedisLink& link, const Config& config, std::string process_id);

    bool keeps_packets() const override { return keeps_packets_; }
    void published(std::string_view room, std::uint64_t sender, const std::string& client,
                   const std::string& id, const LedgerEntry* entry, Frame kept) override;
    void room_seen(std::string_view room) override;
    void replay(std::string_view room, std::uint64_t member,
                const std::shared_ptr<Replay>& replay) override;
    Counts counts() override;
    std::vector<LedgerEntry> ledger() override;
    void expire() override;

  private:
    using Args = RedisLink::Args;

    // On the link's thread, every heartbeat.
    void refresh();
    // Frames of kept packets by id, for a joiner's replay; any thread.
    void fetch(std::vector<std::string> ids, std::function<void(std::vector<Frame>)> done);
    std::string sender_id(std::uint64_t member) const;

    RedisLink& link_;
    Retention retention_;
    const std::string process_id_;
    const bool keeps_packets_;
    RedisScript published_, seen_, expire_, replay_, counts_;

    std::mutex mutex_;  // what follows, written on the link's thread, read by any
    Counts totals_;
    std::vector<LedgerEntry> ledger_cache_;
    // Kept frames some joiner holds now, by id.
    std::unordered_map<std::string, std::weak_ptr<const FrameText>> fetched_;
};

// A digest of the room, apart from the ledger's, so channel and key names give
// neither the room's name nor its ledger entries away.
std::string redis_room_digest(std::string_view room);

}  // namespace keldorix::relay
