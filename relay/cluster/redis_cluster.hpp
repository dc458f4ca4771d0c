// The relay's other processes, reached through the Redis they share: each room is
// one pub/sub channel (sharded where the server has them), named by a digest of the
// room. A process tags what it publishes with its own random id and ignores its
// own messages. Presence crosses as announcements (sent on every time, so a
// process that started since learns them within one round), withdrawals,
// connection requests, and a query for everyone's announcements from a process
// whose presence room has just opened.
//
// A packet larger than a pub/sub message should be (a file) crosses by reference:
// its frame under a key of its own, for a little longer than a process may take to
// read it, and only its id on the channel. A message on a channel then never comes
// near the limit at which Redis drops a subscriber that fell behind. The receiving
// process reads the frame on its command connection; what the room's channel brings
// meanwhile waits behind it, so packets reach the members in the order sent. A query is answered at
// most once per interval, however many come: presence rooms that open and close over and over cost
// the cluster one round of announcements per interval, not one per query.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cluster/redis_link.hpp"
#include "config.hpp"
#include "state/cluster.hpp"

namespace keldorix::relay {

class RedisCluster final : public Cluster {
  public:
    RedisCluster(RedisLink& link, std::string process_id);

    // Where what comes from the other processes goes; set once, before the link starts.
    void set_events(ClusterEvents& events) { events_ = &events; }

    void room_opened(std::string_view room) override;
    void room_closed(std::string_view room) override;
    void forward(std::string_view room, const Frame& frame) override;
    std::string packet_id() override;
    void forward_packet(std::string_view room, const std::string& id, const Frame& frame) override;
    void announce(std::uint64_t member, const std::string& key, const Frame& frame) override;
    void withdraw(std::uint64_t member) override;
    void request(std::string_view target, const Frame& frame) override;
    std::size_t online(std::size_t local) override;
    Waitable* backlog() override { return link_.over_bound() ? &link_ : nullptr; }

  private:
    // On the link's strand.
    void subscribe(const std::string& channel, bool on);
    void on_push(const redisReply& reply);
    void on_message(const std::string& channel, std::string_view message);
    void heartbeat();
    // A query for everyone's announcements: answered now, or at the end of the
    // interval when one was answered within it.
    void queried();
    void publish(std::string_view room, std::string message);
    // A packet for a room's local members, in the order heard: `frame` now, or null
    // and read by `id` from the frame's own key (by reference).
    void heard_packet(const std::string& channel, std::string_view id, Frame frame);
    // Hands the local members what is at the front of the channel's order.
    void deliver_in_order(const std::string& channel);

    std::string sender_id(std::uint64_t member) const;

    RedisLink& link_;
    const std::string process_id_;
    ClusterEvents* events_ = nullptr;
    RedisScript heartbeat_;
    std::atomic<std::uint64_t> packets_ = 0;  // packets this process published, for their ids

    std::mutex mutex_;                 // the counts below, written on the strand
    std::size_t total_online_ = 0;     // over all processes, as of the last heartbeat
    std::size_t reported_online_ = 0;  // this process's part of it

    // On the strand only.
    std::map<std::string, std::string, std::less<>> rooms_by_channel_;  // open local rooms
    // Packets heard behind one still read by reference, per channel, in order.
    struct Heard {
        Frame frame;
        bool ready = false;  // a null frame, ready: the reference could not be read
    };
    std::map<std::string, std::deque<std::shared_ptr<Heard>>, std::less<>> in_order_;
    std::chrono::steady_clock::time_point last_answer_{};
    bool query_waiting_ = false;
};

}  // namespace keldorix::relay
