// The in-memory store: everything lives in this process and ends with it.
// Any thread may call it: one mutex, taken in each public method, serialises them.
#pragma once

#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "config.hpp"
#include "kept_packets.hpp"
#include "public_ledger.hpp"
#include "rate_limit.hpp"
#include "state.hpp"
#include "string_map.hpp"

namespace keldorix::relay {

class MemoryState final : public State {
  public:
    MemoryState(const Limits& limits, const Retention& retention);

    void connect(Member& member) override;
    void disconnect(Member& member) override;
    void join(Member& member, JoinRequest request) override;
    void leave(Member& member, const LeaveRequest& request) override;
    Backlog publish(Member& member, const PacketRequest& request, std::size_t frame_bytes) override;

    Stats stats() override;
    std::vector<LedgerEntry> ledger() override;
    void expire() override;

  private:
    struct Room {
        std::unordered_map<Member*, std::string> nicks;  // member -> nick given at join
    };
    // What the presence room holds of one socket: its latest announcement.
    struct Presence {
        Frame announcement;
        std::string key;   // the announcement without its time stamp, to spot repeats
        std::string hint;  // its avatarHint, the address requests are sent to
    };
    struct MemberInfo {
        std::uint64_t id = 0;
        std::vector<std::string> rooms;
        Bucket joins, announcements, requests;
        Presence presence;
    };

    void leave_room(Member& member, MemberInfo& info, const std::string& name);
    void forget_presence(Member& member, MemberInfo& info);
    Backlog publish_presence(Member& member, MemberInfo& info, const PacketRequest& request,
                             std::size_t frame_bytes);
    void note_room_seen(std::string_view room);

    std::mutex mutex_;
    Limits limits_;
    bool keeps_packets_;
    StringMap<Room> rooms_;
    std::unordered_map<Member*, MemberInfo> members_;
    std::uint64_t next_member_id_ = 1;
    // Presence members by announced address, for requests.
    StringMap<std::unordered_set<Member*>> by_hint_;
    KeptPackets kept_;
    PublicLedger ledger_;
    std::uint64_t messages_ = 0;
    std::uint64_t chats_ = 0;
    // Fingerprints of the conversation rooms counted in chats_; forgotten when the
    // set grows past its bound, after which a returning room counts again.
    std::unordered_set<std::size_t> seen_rooms_;
};

}  // namespace keldorix::relay
