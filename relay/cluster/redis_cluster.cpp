/*
 * Turns the relay's cluster calls into pub/sub messages on one channel per room, and turns what is
 * heard back into calls on the ClusterEvents given to set_events. Room opens and closes are posted
 * to the link's strand, where rooms_by_channel_ is kept and the channel subscribed. Frames,
 * presence and packets are published with a header naming this process and a kind letter. Pushes
 * pass on_push, which strips the key prefix, then on_message, which parses the header and
 * dispatches. A packet sent by reference is read back with GET and held in in_order_, so later
 * packets on its channel wait behind it. Each heartbeat runs a script that records this process's
 * member count and returns the total and the live process ids, from which online() and stale
 * remote presence follow.
 */
#include "cluster/redis_cluster.hpp"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

#include "cluster/redis_scripts.hpp"
#include "cluster/redis_store.hpp"

namespace keldorix::relay {
namespace {

// Passed to the heartbeat script on every beat as its last argument.
constexpr std::int64_t dead_after_ms = 5000;  // a process silent this long no longer counts
// Larger packets cross by reference; a 64 KiB message is far from any limit.
constexpr std::size_t by_reference_above = 64 * 1024;
// At most one round of this process's announcements per interval, for all queries.
constexpr auto query_interval = std::chrono::seconds(1);

// Null replies and every type but string and status give an empty view, so comparisons against
// "message" or "pong" simply fail on errors, nils and integers.
std::string_view text_of(const redisReply* reply) {
    if (!reply || (reply->type != REDIS_REPLY_STRING && reply->type != REDIS_REPLY_STATUS)) {
        return {};
    }
    return {reply->str, reply->len};
}

// Copies text and id into one immutable FrameText that every local receiver shares; the id stays
// empty for frames that are not packets.
Frame frame_of(std::string_view text, std::string_view id = {}) {
    return std::make_shared<const FrameText>(std::string(text), std::string(id));
}

}  // namespace

// The callbacks capture `this`, so this object must outlive the link's running. On ready, every
// open local room is subscribed again, since a fresh subscriber connection starts with no
// subscriptions.
RedisCluster::RedisCluster(RedisLink& link, std::string process_id)
    : link_(link), process_id_(std::move(process_id)), heartbeat_(redis_scripts::heartbeat) {
    link_.add_script(heartbeat_);
    link_.on_push([this](const redisReply& reply) { on_push(reply); });
    link_.on_ready([this] {
        for (const auto& [channel, _] : rooms_by_channel_) subscribe(channel, true);
    });
    link_.on_beat([this] { heartbeat(); });
}

// Process id and member joined by a dot, e.g. process "ab12" and member 7 give "ab12.7";
// heartbeat() cuts at the first dot to get the process back.
std::string RedisCluster::sender_id(std::uint64_t member) const {
    return process_id_ + "." + std::to_string(member);
}

// The channel is the room's digest, never its name; the link adds the key prefix.
void RedisCluster::publish(std::string_view room, std::string message) {
    link_.publish(redis_room_digest(room), std::move(message));
}

// Posted so that rooms_by_channel_ is only touched on the strand; when the link is not yet ready,
// the on_ready handler subscribes the room later from the map.
void RedisCluster::room_opened(std::string_view room) {
    link_.post([this, channel = redis_room_digest(room), name = std::string(room)] {
        rooms_by_channel_[channel] = name;
        if (link_.ready()) subscribe(channel, true);
    });
}

// Dropping in_order_ discards packets still waiting on a GET; when that GET answers,
// deliver_in_order finds no entry and does nothing.
void RedisCluster::room_closed(std::string_view room) {
    link_.post([this, channel = redis_room_digest(room)] {
        rooms_by_channel_.erase(channel);
        in_order_.erase(channel);
        if (link_.ready()) subscribe(channel, false);
    });
}

void RedisCluster::subscribe(const std::string& channel, bool on) {
    link_.subscribe(channel, on);
    // Announcements are sent on only when they change: ask the others for theirs.
    if (on && channel == redis_room_digest(presence_room)) {
        link_.publish(channel, process_id_ + " Q");
    }
}

// No id after F: a plain frame, not a packet.
void RedisCluster::forward(std::string_view room, const Frame& frame) {
    publish(room, process_id_ + " F\n" + frame->text());
}

// Process id plus a counter, e.g. "ab12.1", "ab12.2", so ids differ across processes and within
// one.
std::string RedisCluster::packet_id() {
    return process_id_ + "." + std::to_string(++packets_);
}

void RedisCluster::forward_packet(std::string_view room, const std::string& id,
                                  const Frame& frame) {
    // At or below 64 KiB the frame travels inline as "<process> F <id>\n<text>"; above it only
    // "<process> P <id>" is published and the text goes under live:<id>.
    if (frame->size() <= by_reference_above) {
        return publish(room, process_id_ + " F " + id + "\n" + frame->text());
    }
    // Long enough for a process that is slow to read it, yet answers Redis in time.
    const auto keep =
        std::max<std::chrono::milliseconds>(6 * link_.reply_timeout(), std::chrono::seconds(30));
    // On the same connection as the message, so the key is set before it is heard.
    link_.send(
        {"SET", link_.prefix() + "live:" + id, frame->text(), "PX", std::to_string(keep.count())});
    // Posted after the SET, so the link's strand issues the two commands in this order.
    publish(room, process_id_ + " P " + id);
}

// Fast path: nothing waiting on this channel and the frame is inline, so it is delivered at once
// (or dropped when the room is not open). Otherwise it joins the channel's queue, ready when
// inline, not ready when it must still be read.
void RedisCluster::heard_packet(const std::string& channel, std::string_view id, Frame frame) {
    auto waiting = in_order_.find(channel);
    if (frame && waiting == in_order_.end()) {
        if (auto room = rooms_by_channel_.find(channel); room != rooms_by_channel_.end()) {
            events_->remote_frame(room->second, frame);
        }
        return;
    }
    // The queue is created by the first reference heard while none waits.
    if (waiting == in_order_.end()) waiting = in_order_.try_emplace(channel).first;
    auto heard = std::make_shared<Heard>(Heard{frame, frame != nullptr});
    waiting->second.push_back(heard);
    // An inline frame queued here stays until the reference ahead of it is answered.
    if (frame) return;
    link_.command({"GET", link_.prefix() + "live:" + std::string(id)},
                  [this, channel, heard, id = std::string(id)](const redisReply* reply) {
                      // An expired key or failed GET leaves the frame null but ready: it is
                      // skipped and stops blocking what is behind it.
                      if (reply && reply->type == REDIS_REPLY_STRING) {
                          heard->frame = frame_of(text_of(reply), id);
                      }
                      heard->ready = true;
                      deliver_in_order(channel);
                  });
}

// Drains from the front until the first entry not yet ready. With [P1 waiting, F2, F3], nothing
// goes until P1's GET answers, then all three go in order.
void RedisCluster::deliver_in_order(const std::string& channel) {
    auto waiting = in_order_.find(channel);
    if (waiting == in_order_.end()) return;
    auto room = rooms_by_channel_.find(channel);
    auto& heard = waiting->second;
    while (!heard.empty() && heard.front()->ready) {
        if (heard.front()->frame && room != rooms_by_channel_.end() && events_) {
            events_->remote_frame(room->second, heard.front()->frame);
        }
        heard.pop_front();
    }
    // Erasing the empty queue lets heard_packet take its fast path again.
    if (heard.empty()) in_order_.erase(waiting);
}

// The key's byte length lets the receiver split body into key and frame text whatever either
// contains; key "abc" gives "3\nabc" followed by the frame.
void RedisCluster::announce(std::uint64_t member, const std::string& key, const Frame& frame) {
    publish(presence_room, process_id_ + " A " + sender_id(member) + " " +
                               std::to_string(key.size()) + "\n" + key + frame->text());
}

void RedisCluster::withdraw(std::uint64_t member) {
    publish(presence_room, process_id_ + " W " + sender_id(member));
}

// Same length-prefixed body as announce, with the target in place of the key.
void RedisCluster::request(std::string_view target, const Frame& frame) {
    publish(presence_room, process_id_ + " R " + std::to_string(target.size()) + "\n" +
                               std::string(target) + frame->text());
}

// The total includes this process's count as last reported; swapping that for the current local
// count keeps our part fresh. Total 50, reported 10, local now 12 gives 52. Locked because the
// strand writes these counts.
std::size_t RedisCluster::online(std::size_t local) {
    std::lock_guard lock(mutex_);
    const std::size_t others =
        total_online_ > reported_online_ ? total_online_ - reported_online_ : 0;
    return others + local;
}

void RedisCluster::on_push(const redisReply& reply) {
    // A message push is ["message" or "smessage", channel, payload]; subscribe confirmations and
    // other pushes are ignored.
    if (reply.type != REDIS_REPLY_ARRAY || reply.elements != 3) return;
    const auto kind = text_of(reply.element[0]);
    if (kind != "message" && kind != "smessage") return;
    auto channel = text_of(reply.element[1]);
    if (!channel.starts_with(link_.prefix())) return;
    channel.remove_prefix(link_.prefix().size());
    on_message(std::string(channel), text_of(reply.element[2]));
}

// "<process> <kind> [words]\n<body>": F a frame for the room's members (with the
// packet's id when it is one), P a packet by reference (its id), A an announcement (origin, key
// length; key and frame), W a withdrawal (origin), R a connection request (target length; target
// and frame), Q a request for everyone's announcements.
void RedisCluster::on_message(const std::string& channel, std::string_view message) {
    // Messages for rooms no longer open here are dropped, as is anything before set_events.
    auto room = rooms_by_channel_.find(channel);
    if (room == rooms_by_channel_.end() || !events_) return;
    // The header ends at the first newline; the body is what follows, empty when there is no
    // newline. Words are split on single spaces.
    const auto line_end = std::min(message.find('\n'), message.size());
    std::string_view header = message.substr(0, line_end);
    const std::string_view body = message.substr(std::min(line_end + 1, message.size()));
    std::vector<std::string_view> words;
    while (!header.empty()) {
        const auto space = std::min(header.find(' '), header.size());
        words.push_back(header.substr(0, space));
        header.remove_prefix(std::min(space + 1, header.size()));
    }
    // Redis also delivers our own publishes to our subscriber, hence the check on the first word.
    if (words.size() < 2 || words[0] == process_id_) return;
    // Parses word i as a decimal count; a missing or malformed word gives 0, and the result is
    // clamped to the body, so "5" against a body of "abc" yields 3.
    const auto length = [&](std::size_t i) {
        std::size_t n = 0;
        if (i < words.size())
            std::from_chars(words[i].data(), words[i].data() + words[i].size(), n);
        return std::min(n, body.size());
    };

    if (words[1] == "F") {
        const std::string_view id = words.size() > 2 ? words[2] : std::string_view();
        heard_packet(channel, id, frame_of(body, id));
    } else if (words[1] == "P" && words.size() == 3) {
        heard_packet(channel, words[2], nullptr);
    } else if (words[1] == "A" && words.size() == 4) {
        const std::size_t n = length(3);
        events_->remote_announcement(std::string(words[2]), std::string(body.substr(0, n)),
                                     frame_of(body.substr(n)));
    } else if (words[1] == "W" && words.size() == 3) {
        events_->remote_withdrawal(std::string(words[2]));
    } else if (words[1] == "Q") {
        queried();
    } else if (words[1] == "R" && words.size() == 3) {
        const std::size_t n = length(2);
        events_->remote_request(body.substr(0, n), frame_of(body.substr(n)));
    }
}

// Answers at most once per query_interval. A query 0.4 s after the last answer only sets
// query_waiting_; each heartbeat retries until a full interval has passed.
void RedisCluster::queried() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_answer_ < query_interval) {
        query_waiting_ = true;
        return;
    }
    last_answer_ = now;
    query_waiting_ = false;
    events_->announce_all();
}

// The script runs with zero keys; prefix, process id, local count and dead_after_ms go as
// arguments.
void RedisCluster::heartbeat() {
    if (query_waiting_ && events_) queried();
    const std::size_t local = events_ ? events_->local_members() : 0;
    RedisLink::Args args{"EVALSHA",
                         heartbeat_.sha,
                         "0",
                         link_.prefix(),
                         process_id_,
                         std::to_string(local),
                         std::to_string(dead_after_ms)};
    link_.command(std::move(args), [this, local](const redisReply* reply) {
        // A malformed reply leaves the previous counts in place.
        if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2) return;
        std::set<std::string, std::less<>> live;
        const redisReply* procs = reply->element[1];
        for (std::size_t i = 0; procs->type == REDIS_REPLY_ARRAY && i < procs->elements; ++i) {
            live.emplace(text_of(procs->element[i]));
        }
        {
            std::lock_guard lock(mutex_);
            total_online_ = static_cast<std::size_t>(
                reply->element[0]->type == REDIS_REPLY_INTEGER ? reply->element[0]->integer : 0);
            reported_online_ = local;
        }
        if (events_) {
            // Remote presence is keyed by "<process>.<member>"; entries whose process is not among
            // the live ids are forgotten.
            events_->forget_remote([&live](std::string_view origin) {
                return !live.contains(origin.substr(0, origin.find('.')));
            });
        }
    });
}

}  // namespace keldorix::relay
