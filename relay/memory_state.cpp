/*
 * Holds rooms, members and counters in process memory. connect gives each member a serial id. join
 * and publish deliver frames to a room's other members, and disconnect takes a member out of every
 * room it joined, telling those who remain. Packets of conversation rooms go to KeptPackets, for
 * replay to later joiners, and to the public ledger. The presence room is fanned out but neither
 * kept nor counted. Clock readings are taken here and passed to both stores, whose expire calls
 * drop what has aged.
 */
#include "memory_state.hpp"

#include <algorithm>

namespace keldorix::relay {
namespace {

constexpr std::size_t max_seen_rooms = 1'000'000;

std::chrono::steady_clock::time_point now() {
    return std::chrono::steady_clock::now();
}

std::int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

MemoryState::MemoryState(const Limits& limits, const Retention& retention)
    : limits_(limits),
      keeps_packets_(retention.keep_for.count() > 0 && retention.keep_per_room > 0),
      kept_(retention),
      ledger_(retention) {}

void MemoryState::connect(Member& member) {
    // The id is drawn before try_emplace runs, so a repeated connect keeps the member's first id
    // but still uses up a number.
    members_.try_emplace(&member, MemberInfo{next_member_id_++, {}});
}

void MemoryState::disconnect(Member& member) {
    auto info = members_.find(&member);
    if (info == members_.end()) return;
    // The room list is moved out before the erase, so the loop never touches erased info, and
    // members_.size() in each peer_left already leaves out the one who went.
    const std::vector<std::string> rooms = std::move(info->second.rooms);
    members_.erase(info);

    for (const auto& name : rooms) {
        auto room = rooms_.find(name);
        if (room == rooms_.end()) continue;
        auto self = room->second.nicks.find(&member);
        if (self == room->second.nicks.end()) continue;
        const std::string nick = std::move(self->second);
        room->second.nicks.erase(self);
        if (room->second.nicks.empty()) {
            rooms_.erase(room);
            continue;
        }
        const Frame left = peer_left_frame(name, nick, room->second.nicks.size(), members_.size());
        for (auto& [other, _] : room->second.nicks) other->deliver({left});
    }
}

void MemoryState::join(Member& member, JoinRequest request) {
    auto info = members_.find(&member);
    if (info == members_.end()) return;

    auto room = rooms_.find(request.room);
    const bool already_in = room != rooms_.end() && room->second.nicks.contains(&member);
    // The limit counts new memberships only; a repeated join passes even at the limit.
    if (!already_in && info->second.rooms.size() >= limits_.max_rooms_per_socket) return;
    if (room == rooms_.end()) room = rooms_.emplace(request.room, Room{}).first;
    // A repeated join keeps the membership and takes the latest nick.
    room->second.nicks[&member] = request.nick;
    if (!already_in) info->second.rooms.push_back(request.room);

    const bool presence = request.room == presence_room;
    if (!presence) note_room_seen(request.room);

    const std::size_t peers = room->second.nicks.size();
    // The joiner gets its joined frame first, then the kept packets oldest first, flagged true and
    // leaving out those sent under its own id, and only then do the others hear of it.
    member.deliver({joined_frame(request.room, peers, members_.size())});
    if (!presence) {
        for (Frame& kept : kept_.replay(request.room, info->second.id, now())) {
            member.deliver({std::move(kept), true});
        }
    }
    if (!already_in) {
        const Frame joined = peer_joined_frame(request.room, request.nick, peers, members_.size());
        for (auto& [other, _] : room->second.nicks) {
            if (other != &member) other->deliver({joined});
        }
    }
}

void MemoryState::publish(Member& member, const PacketRequest& request, std::size_t frame_bytes) {
    auto info = members_.find(&member);
    if (info == members_.end()) return;

    const bool presence = request.room == presence_room;  // fanned out, never kept
    // A replay frame is built only for conversation rooms while keeping is on.
    auto frames = packet_frames(request, members_.size(), !presence && keeps_packets_);
    // Senders need not have joined: the packet goes to every member but the sender.
    if (auto room = rooms_.find(request.room); room != rooms_.end()) {
        for (auto& [other, _] : room->second.nicks) {
            if (other != &member) other->deliver({frames.live});
        }
    }
    if (presence) return;

    // Only conversation-room packets count as messages and reach the ledger.
    ++messages_;
    note_room_seen(request.room);
    const auto t = now();
    ledger_.record(request.room, request.seq, frame_bytes, wall_clock_ms(), t);
    if (frames.replay) kept_.keep(request.room, info->second.id, std::move(frames.replay), t);
}

Stats MemoryState::stats() {
    return Stats{members_.size(), messages_, chats_};
}

std::vector<LedgerEntry> MemoryState::ledger() {
    return ledger_.entries(now());
}

void MemoryState::expire() {
    const auto t = now();
    kept_.expire(t);
    ledger_.expire(t);
}

void MemoryState::note_room_seen(std::string_view room) {
    if (seen_rooms_.size() >= max_seen_rooms) seen_rooms_.clear();
    // Rooms are told apart only by their std::hash value, so two names that hash alike count as
    // one chat.
    if (seen_rooms_.insert(std::hash<std::string_view>{}(room)).second) ++chats_;
}

}  // namespace keldorix::relay
