// The relay's state: rooms and their local members, presence, and the per-socket
// limits, with one lock. What is kept (packets, ledger, counts) is the Store's;
// what crosses to the relay's other processes is the Cluster's. Both are the same
// for every call made here, so nothing below forks on how the relay is deployed.
//
// Any thread may call it. One mutex, taken in each public method, serialises them
// (publish builds a packet's frames before taking it); Store and Cluster calls are
// made under it, and the cluster's events take it themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "config.hpp"
#include "state/cluster.hpp"
#include "state/rate_limit.hpp"
#include "state/state.hpp"
#include "state/store.hpp"
#include "state/string_map.hpp"

namespace keldorix::relay {

class RelayState final : public State, public ClusterEvents {
  public:
    RelayState(const Limits& limits, Store& store, Cluster& cluster);

    void connect(Member& member, std::shared_ptr<Client> client) override;
    void disconnect(Member& member) override;
    void join(Member& member, JoinRequest request) override;
    void leave(Member& member, const LeaveRequest& request) override;
    Backlog publish(Member& member, const PacketRequest& request, std::size_t frame_bytes) override;

    Stats stats() override;
    std::vector<LedgerEntry> ledger() override;
    void expire() override;

    void remote_frame(std::string_view room, const Frame& frame) override;
    void remote_announcement(const std::string& origin, const std::string& key,
                             Frame frame) override;
    void remote_withdrawal(const std::string& origin) override;
    void remote_request(std::string_view target, const Frame& frame) override;
    void forget_remote(const std::function<bool(std::string_view origin)>& gone) override;
    void announce_all() override;
    std::size_t local_members() const override { return member_count_; }

  private:
    struct Room {
        std::unordered_map<Member*, std::string> nicks;  // member -> nick given at join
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
        std::shared_ptr<Client> client;
        std::vector<std::string> rooms;
        Bucket joins, announcements, requests;
        Presence presence;
    };
    struct RemotePresence {
        std::string key;
        Frame announcement;
    };

    // The member's info and the room, when it is a member of that room; nulls otherwise.
    std::pair<MemberInfo*, Room*> membership(Member& member, std::string_view name);
    void leave_room(Member& member, MemberInfo& info, const std::string& name);
    void forget_presence(Member& member, MemberInfo& info);
    // Whether another member of the room (`name`) still goes by `nick`: joined under
    // it here or, in the presence room, announces it here or on another process.
    bool still_goes_by(const Room& room, std::string_view name, const std::string& nick) const;
    Backlog publish_presence(Member& member, MemberInfo& info, const PacketRequest& request,
                             std::size_t frame_bytes);

    // Read without the lock by publish.
    std::size_t online() { return cluster_.online(member_count_); }

    std::mutex mutex_;
    Limits limits_;
    Store& store_;
    Cluster& cluster_;
    StringMap<Room> rooms_;
    std::unordered_map<Member*, MemberInfo> members_;
    std::atomic<std::size_t> member_count_ = 0;  // members_.size()
    std::uint64_t next_member_id_ = 1;
    // Presence members by announced address, for requests.
    StringMap<std::unordered_set<Member*>> by_hint_;
    // The latest announcements of members on other processes, by origin.
    StringMap<RemotePresence> remote_presence_;
};

}  // namespace keldorix::relay
