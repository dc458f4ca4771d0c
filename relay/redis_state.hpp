// The state of a relay that shares its rooms with other relay processes through one
// Redis: local rooms and fan-out stay in a MemoryState, and this class is its
// backplane. Packets cross through pub/sub (sharded channels where the server has
// them), one channel per room named by a digest of the room; kept packets, the
// ledger and the counts live in Redis. A process tags what it publishes with its own
// random id and ignores its own messages.
//
// Every State call and every event from Redis takes one lock. Redis work runs on a
// strand of the io_context; a call from the state only posts to it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backplane.hpp"
#include "config.hpp"
#include "memory_state.hpp"
#include "redis_connection.hpp"

namespace keldorix::relay {

class RedisState final : public State, private Backplane {
  public:
    explicit RedisState(const Config& config);
    ~RedisState() override;

    // Connects and starts the heartbeat; reconnects on its own until stopped.
    void start(boost::asio::io_context& ioc);
    // Closes the connections and stops reconnecting, here and now: for when the
    // io_context no longer runs.
    void close_now();

    void connect(Member& member) override;
    void disconnect(Member& member) override;
    void join(Member& member, JoinRequest request) override;
    void leave(Member& member, const LeaveRequest& request) override;
    Backlog publish(Member& member, const PacketRequest& request, std::size_t frame_bytes) override;
    Stats stats() override;
    std::vector<LedgerEntry> ledger() override;
    void expire() override;

  private:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
    using Args = std::vector<std::string>;

    // Backplane: called with mutex_ held.
    void room_opened(std::string_view room) override;
    void room_closed(std::string_view room) override;
    void forward(std::string_view room, const Frame& frame) override;
    std::string packet_id() override;
    void published(std::string_view room, std::uint64_t sender, const std::string& id,
                   const LedgerEntry& entry, const Frame& live, const Frame& replay) override;
    void room_seen(std::string_view room) override;
    void replay(std::string_view room, std::uint64_t member,
                std::function<void(KeptFrames)> done) override;
    void announce(std::uint64_t member, const std::string& key, const Frame& frame) override;
    void withdraw(std::uint64_t member) override;
    void request(std::string_view target, const Frame& frame) override;
    std::size_t online(std::size_t local) override;
    Stats shared_stats(std::size_t local) override;
    std::vector<LedgerEntry> shared_ledger() override;
    void expire_kept() override;

    // On the strand.
    void open_connections();
    void on_lost();
    void on_ready_check();
    void subscribe(const std::string& channel, bool on);
    void publish_message(const std::string& channel, std::string message);
    void run_command(Args args, RedisConnection::OnReply done = {});
    void on_pushed(const redisReply& reply);
    void on_message(const std::string& channel, std::string_view message);
    void heartbeat();
    // Runs `then` once everything published before now has reached the subscriber
    // connection (a PING answered on it), or at once when it is not up.
    void after_subscriber_barrier(std::function<void()> then);
    void close_connections();
    void post(std::function<void()> work);

    std::string sender_id(std::uint64_t member) const;
    std::string channel_of(std::string_view room) const;

    Config config_;
    const std::string process_id_;
    const std::string prefix_ = "keldorix:";

    std::mutex mutex_;  // the state: memory_ and the cached counts below
    MemoryState memory_;
    std::uint64_t packets_ = 0;        // packets this process published, for their ids
    Stats totals_;                     // over all processes, as of the last heartbeat
    std::size_t reported_online_ = 0;  // this process's part of totals_.online
    std::vector<LedgerEntry> ledger_cache_;

    // Everything below is touched on the strand only.
    std::optional<Strand> strand_;
    std::unique_ptr<boost::asio::steady_timer> beat_timer_, retry_timer_;
    std::shared_ptr<RedisConnection> commands_, subscriber_;
    bool commands_up_ = false, subscriber_up_ = false, stopped_ = false;
    std::optional<bool> sharded_;  // the server has SPUBLISH/SSUBSCRIBE
    bool ready_ = false, outage_ = false;
    std::uint64_t generation_ = 0;  // of the current connections; older ones' events are ignored
    std::chrono::milliseconds retry_delay_{100};
    std::map<std::string, std::string, std::less<>> rooms_by_channel_;  // open local rooms
    std::vector<std::pair<std::string, std::string>> held_;  // publishes before sharded_ is known
    std::map<std::string, std::function<void()>, std::less<>> barriers_;  // by PING token
    std::uint64_t next_barrier_ = 0;
    struct Scripts;
    std::unique_ptr<Scripts> scripts_;
};

}  // namespace keldorix::relay
