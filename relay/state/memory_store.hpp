// The store of a relay on its own: kept packets, ledger and counts in this
// process's memory, ending with it. Not locked itself: the relay state calls it
// under its own lock.
#pragma once

#include <unordered_set>

#include "config.hpp"
#include "state/kept_packets.hpp"
#include "state/public_ledger.hpp"
#include "state/store.hpp"

namespace keldorix::relay {

class MemoryStore final : public Store {
  public:
    explicit MemoryStore(const Retention& retention);

    bool keeps_packets() const override { return keeps_packets_; }
    void published(std::string_view room, std::uint64_t sender, const std::string& client,
                   const std::string& id, const LedgerEntry* entry, Frame kept) override;
    void room_seen(std::string_view room) override;
    void replay(std::string_view room, std::uint64_t member,
                const std::shared_ptr<Replay>& replay) override;
    Counts counts() override { return counts_; }
    std::vector<LedgerEntry> ledger() override;
    void expire() override;

  private:
    bool keeps_packets_;
    KeptPackets kept_;
    PublicLedger ledger_;
    Counts counts_;
    // Fingerprints of the conversation rooms counted in chats; forgotten when the
    // set grows past its bound, after which a returning room counts again.
    std::unordered_set<std::size_t> seen_rooms_;
};

}  // namespace keldorix::relay
