// The in-memory store: everything lives in this process and ends with it. With a
// backplane, it keeps only the local rooms and their members, and what crosses
// processes (packets, kept packets, ledger, counts, presence) goes through it.
// Any thread may call it: one mutex, taken in each public State method,
// serialises them (publish builds a packet's frames before taking it); the owner
// of a backplane calls the remote_* methods under its own lock, which it also
// holds around every other call.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "backplane.hpp"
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

    // Set once, before the first call. Its calls into this state come through
    // the remote_* methods below, under the same lock as every other call.
    void set_backplane(Backplane* backplane) { backplane_ = backplane; }
    std::size_t local_members() const { return members_.size(); }
    // A frame from another process for the local members of a room; a packet's
    // carries its id.
    void remote_frame(std::string_view room, const Frame& frame, std::string_view id = {});
    // Presence on other processes, by an origin naming the process and its socket.
    void remote_announcement(const std::string& origin, const std::string& key, Frame frame);
    void remote_withdrawal(const std::string& origin);
    void remote_request(std::string_view target, const Frame& frame);
    // Drops the announcements of origins that `gone` names (a process that died).
    void forget_remote(const std::function<bool(std::string_view origin)>& gone);
    // Hands every local member's latest announcement to the backplane again, for a
    // process whose presence room has just opened.
    void announce_all();

  private:
    struct Room {
        std::unordered_map<Member*, std::string> nicks;  // member -> nick given at join
        // Members whose kept packets are on their way from the backplane, and the
        // packets held for them meanwhile (by id), sent live after the kept ones.
        std::unordered_map<Member*, Backplane::KeptFrames> awaiting;
        std::string ledger_digest;  // the room as the ledger shows it, worked out once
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

    // The member's info and the room, when it is a member of that room; nulls otherwise.
    std::pair<MemberInfo*, Room*> membership(Member& member, std::string_view name);
    void leave_room(Member& member, MemberInfo& info, const std::string& name);
    void forget_presence(Member& member, MemberInfo& info);
    Backlog publish_presence(Member& member, MemberInfo& info, const PacketRequest& request,
                             std::size_t frame_bytes);
    void note_room_seen(std::string_view room);
    // Read without the lock by publish; a backplane's owner calls in under its own.
    std::size_t online() {
        return backplane_ ? backplane_->online(member_count_) : member_count_.load();
    }
    void deliver_replay(Member& member, std::uint64_t id, const std::string& room,
                        Backplane::KeptFrames kept);

    std::mutex mutex_;
    Limits limits_;
    bool keeps_packets_;
    StringMap<Room> rooms_;
    std::unordered_map<Member*, MemberInfo> members_;
    std::atomic<std::size_t> member_count_ = 0;  // members_.size()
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
    Backplane* backplane_ = nullptr;
    struct RemotePresence {
        std::string key;
        Frame announcement;
    };
    StringMap<RemotePresence> remote_presence_;
};

}  // namespace keldorix::relay
