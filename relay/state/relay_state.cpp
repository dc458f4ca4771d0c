#include "state/relay_state.hpp"

#include <algorithm>

namespace keldorix::relay {
namespace {

std::chrono::steady_clock::time_point now() {
    return std::chrono::steady_clock::now();
}

std::int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

RelayState::RelayState(const Limits& limits, Store& store, Cluster& cluster)
    : limits_(limits), store_(store), cluster_(cluster) {}

void RelayState::connect(Member& member, std::shared_ptr<Client> client) {
    std::lock_guard lock(mutex_);
    MemberInfo info;
    info.id = next_member_id_++;
    info.client = std::move(client);
    members_.try_emplace(&member, std::move(info));
    member_count_ = members_.size();
}

void RelayState::disconnect(Member& member) {
    std::lock_guard lock(mutex_);
    auto found = members_.find(&member);
    if (found == members_.end()) return;
    MemberInfo info = std::move(found->second);
    members_.erase(found);  // first, so the others hear the online count without it
    member_count_ = members_.size();
    for (const auto& name : info.rooms) leave_room(member, info, name);
}

void RelayState::leave(Member& member, const LeaveRequest& request) {
    std::lock_guard lock(mutex_);
    auto info = members_.find(&member);
    if (info == members_.end()) return;
    auto& rooms = info->second.rooms;
    auto it = std::find(rooms.begin(), rooms.end(), request.room);
    if (it == rooms.end()) return;
    const std::string name = std::move(*it);
    rooms.erase(it);
    leave_room(member, info->second, name);
}

void RelayState::leave_room(Member& member, MemberInfo& info, const std::string& name) {
    if (name == presence_room) {
        if (info.presence.announcement) cluster_.withdraw(info.id);
        forget_presence(member, info);
    }
    auto room = rooms_.find(name);
    if (room == rooms_.end()) return;
    auto self = room->second.nicks.find(&member);
    if (self == room->second.nicks.end()) return;
    const std::string nick = std::move(self->second);
    room->second.nicks.erase(self);
    // The room's members here and on the other processes hear it; pages drop the
    // entry under the nick, so a socket that joined under someone else's nick
    // takes nothing with it.
    if (!still_goes_by(room->second, name, nick)) {
        const Frame left = peer_left_frame(name, nick, room->second.nicks.size(), online());
        for (auto& [other, _] : room->second.nicks) other->deliver({left});
        cluster_.forward(name, left);
    }
    if (room->second.nicks.empty()) {
        rooms_.erase(room);
        cluster_.room_closed(name);
        // Unsubscribed, this process hears no more withdrawals: start afresh.
        if (name == presence_room) remote_presence_.clear();
    }
}

bool RelayState::still_goes_by(const Room& room, std::string_view name,
                               const std::string& nick) const {
    for (const auto& [_, other] : room.nicks) {
        if (other == nick) return true;
    }
    if (name != presence_room) return false;
    // An announcement's key holds its members' texts, each followed by a comma.
    const std::string member = "\"nick\":" + dump(Json(nick)) + ",";
    const auto announces = [&member](const std::string& key) {
        return key.starts_with(member) || key.find("," + member) != std::string::npos;
    };
    for (const auto& [other, _] : room.nicks) {
        if (auto info = members_.find(other);
            info != members_.end() && announces(info->second.presence.key)) {
            return true;
        }
    }
    for (const auto& [_, remote] : remote_presence_) {
        if (announces(remote.key)) return true;
    }
    return false;
}

void RelayState::forget_presence(Member& member, MemberInfo& info) {
    if (auto slot = by_hint_.find(info.presence.hint); slot != by_hint_.end()) {
        slot->second.erase(&member);
        if (slot->second.empty()) by_hint_.erase(slot);
    }
    info.presence = {};
}

void RelayState::join(Member& member, JoinRequest request) {
    std::lock_guard lock(mutex_);
    auto found = members_.find(&member);
    if (found == members_.end()) return;
    MemberInfo& info = found->second;
    const auto refuse = [&](JoinRefusal reason) {
        member.deliver({join_refused_frame(request.room, reason)});
    };
    if (request.bad_name) return refuse(JoinRefusal::bad_name);
    if (!info.client->take_join()) return refuse(JoinRefusal::address_limit);
    if (!info.joins.take(limits_.socket_joins, now())) return refuse(JoinRefusal::rate);

    auto room = rooms_.find(request.room);
    const bool already_in = room != rooms_.end() && room->second.nicks.contains(&member);
    if (!already_in && info.rooms.size() >= limits_.max_rooms_per_socket) {
        return refuse(JoinRefusal::room_limit);
    }
    if (room == rooms_.end()) {
        room = rooms_.emplace(request.room, Room{}).first;
        room->second.ledger_digest = ledger_chat_hash(request.room);
        cluster_.room_opened(request.room);
    }
    // A repeated join keeps the membership and takes the latest nick.
    room->second.nicks[&member] = request.nick;
    if (!already_in) info.rooms.push_back(request.room);

    const bool presence = request.room == presence_room;
    const std::size_t peers = room->second.nicks.size();
    const std::size_t everyone = online();
    member.deliver({joined_frame(request.room, peers, everyone)});
    if (!presence) {
        store_.room_seen(request.room);
        if (store_.keeps_packets()) {
            // In the joiner's queue from now on: what the room sends after the join
            // comes after the kept packets, whenever the store has read them.
            auto replay = std::make_shared<Replay>();
            store_.replay(request.room, info.id, replay);
            if (!replay->known_empty()) member.deliver(replay);
        }
    } else if (!already_in) {
        // Who is online now: the others' latest announcements, which are not sent again
        // until they change. A page re-joins every few seconds; only the first join gets it.
        std::vector<Frame> snapshot;
        for (auto& [other, _] : room->second.nicks) {
            if (other == &member) continue;
            const Frame& announcement = members_.at(other).presence.announcement;
            if (announcement) snapshot.push_back(announcement);
        }
        for (const auto& [_, remote] : remote_presence_) snapshot.push_back(remote.announcement);
        if (!snapshot.empty()) member.deliver(Replay::of(std::move(snapshot)));
    }
    if (!already_in) {
        const Frame joined = peer_joined_frame(request.room, request.nick, peers, everyone);
        for (auto& [other, _] : room->second.nicks) {
            if (other != &member) other->deliver({joined});
        }
        cluster_.forward(request.room, joined);
    }
}

std::pair<RelayState::MemberInfo*, RelayState::Room*> RelayState::membership(
    Member& member, std::string_view name) {
    auto info = members_.find(&member);
    if (info == members_.end()) return {};
    auto room = rooms_.find(name);
    if (room == rooms_.end() || !room->second.nicks.contains(&member)) return {};
    return {&info->second, &room->second};
}

Backlog RelayState::publish(Member& member, const PacketRequest& request, std::size_t frame_bytes) {
    if (request.room == presence_room) {
        std::lock_guard lock(mutex_);
        const auto [info, room] = membership(member, request.room);
        if (!info) return {};
        return publish_presence(member, *info, request, frame_bytes);
    }

    // The copy of the payload and the frames around it are made before the lock is
    // taken: threads publishing at the same time then wait for each other less.
    std::string id = cluster_.packet_id();
    auto frames = packet_frames(request, online(), store_.keeps_packets(), id);
    std::lock_guard lock(mutex_);
    const auto [info, room] = membership(member, request.room);
    if (!info) return {};

    Backlog backlog;
    for (auto& [other, _] : room->nicks) {
        if (other != &member && !other->deliver({frames.live})) backlog.members.push_back(other);
    }
    // Live first: a joiner whose kept packets are read meanwhile gets it at most once.
    cluster_.forward_packet(request.room, id, frames.live);
    // Past its client's rate a packet is still relayed, but neither filed in the
    // ledger nor kept: one client cannot push everyone else's entries out.
    const bool filed = info->client->take_filing();
    const LedgerEntry entry{room->ledger_digest, std::string(request.seq), frame_bytes,
                            wall_clock_ms()};
    store_.published(request.room, info->id, info->client->share_key(), id,
                     filed ? &entry : nullptr, filed ? std::move(frames.replay) : nullptr);
    backlog.beyond = cluster_.backlog();
    return backlog;
}

// Presence is the one room where every online user is a member, so nothing in it
// may cost the relay in proportion to the square of the users online.
Backlog RelayState::publish_presence(Member& member, MemberInfo& info, const PacketRequest& request,
                                     std::size_t frame_bytes) {
    if (frame_bytes > limits_.max_presence_bytes) return {};
    const auto t = now();
    Backlog backlog;
    const auto send = [&](Member* other, const Frame& frame) {
        if (!other->deliver({frame})) backlog.members.push_back(other);
    };

    if (request.p_type == "presence") {
        if (!info.announcements.take(limits_.announcements, t)) return {};
        std::string key;
        for (const auto& m : request.members) {
            if (m.name == "ts") continue;
            key += m.text;
            key += ',';
        }
        const bool changed = key != info.presence.key;
        // A changed one goes to everyone: that is what a client's rate bounds, over
        // all its sockets (a new socket's first announcement is a changed one).
        if (changed && !info.client->take_announcement()) return {};
        // Requests are routed by the hint only when it is the digest of the key
        // announced with it: nobody receives requests by announcing someone else's.
        std::string hint;
        if (hint_matches_bundle(request.avatar_hint, request.bundle)) hint = request.avatar_hint;
        if (hint != info.presence.hint) {
            forget_presence(member, info);
            if (!hint.empty()) by_hint_[hint].insert(&member);
        }
        Frame live = packet_frames(request, online(), false).live;
        // Sent on every time: a process that started since learns it within one round.
        cluster_.announce(info.id, key, live);
        info.presence = {live, std::move(key), std::move(hint)};
        if (!changed) return {};
        for (auto& [other, _] : rooms_.find(presence_room)->second.nicks) {
            if (other != &member) send(other, live);
        }
    } else if (request.p_type == "conn_request") {
        if (!info.requests.take(limits_.requests, t) || !info.client->take_request()) return {};
        const Frame live = packet_frames(request, online(), false).live;
        cluster_.request(request.target_hash, live);
        auto targets = by_hint_.find(request.target_hash);
        if (targets == by_hint_.end()) return {};
        for (Member* other : targets->second) {
            if (other != &member) send(other, live);
        }
    }
    // Anything else in the presence room is no one's business.
    backlog.beyond = cluster_.backlog();
    return backlog;
}

Stats RelayState::stats() {
    std::lock_guard lock(mutex_);
    const auto counts = store_.counts();
    return Stats{online(), counts.messages, counts.chats};
}

std::vector<LedgerEntry> RelayState::ledger() {
    std::lock_guard lock(mutex_);
    return store_.ledger();
}

void RelayState::expire() {
    std::lock_guard lock(mutex_);
    store_.expire();
}

void RelayState::remote_frame(std::string_view room, const Frame& frame) {
    std::lock_guard lock(mutex_);
    auto found = rooms_.find(room);
    if (found == rooms_.end()) return;
    for (auto& [member, _] : found->second.nicks) member->deliver({frame});
}

void RelayState::remote_announcement(const std::string& origin, const std::string& key,
                                     Frame frame) {
    std::lock_guard lock(mutex_);
    auto& slot = remote_presence_[origin];
    if (slot.announcement && slot.key == key) return;  // seen already: not sent again
    slot = {key, frame};
    auto room = rooms_.find(presence_room);
    if (room == rooms_.end()) return;
    for (auto& [member, _] : room->second.nicks) member->deliver({frame});
}

void RelayState::remote_withdrawal(const std::string& origin) {
    std::lock_guard lock(mutex_);
    remote_presence_.erase(origin);
}

void RelayState::remote_request(std::string_view target, const Frame& frame) {
    std::lock_guard lock(mutex_);
    auto targets = by_hint_.find(target);
    if (targets == by_hint_.end()) return;
    for (Member* member : targets->second) member->deliver({frame});
}

void RelayState::announce_all() {
    std::lock_guard lock(mutex_);
    for (const auto& [_, info] : members_) {
        if (info.presence.announcement) {
            cluster_.announce(info.id, info.presence.key, info.presence.announcement);
        }
    }
}

void RelayState::forget_remote(const std::function<bool(std::string_view)>& gone) {
    std::lock_guard lock(mutex_);
    std::erase_if(remote_presence_, [&](const auto& item) { return gone(item.first); });
}

}  // namespace keldorix::relay
