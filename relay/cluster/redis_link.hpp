// The two connections to the Redis a cluster shares: one for commands, one that
// subscribes to the rooms' channels. They run on a thread and event loop of their
// own, which start() begins and stop() ends: nothing of them outlives stop().
//
// Redis is counted as lost when a connection drops, or when it answers nothing on
// either connection for --redis-timeout while a command waits (a partition, a
// paused server); a busy Redis that keeps answering is only behind. Either way the
// relay logs one line, serves its own members meanwhile, reconnects with a back-off
// and logs one line when Redis is back.
//
// What is on its way to Redis and not yet answered is bounded (--redis-queue-bytes):
// past the bound, publishers wait (when_drained), as they do for a slow receiver.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cluster/redis_connection.hpp"
#include "config.hpp"
#include "state/state.hpp"

namespace keldorix::relay {

// A Lua script (the shared prelude and its body) and the SHA-1 EVALSHA names it by.
struct RedisScript {
    std::string text, sha;
    explicit RedisScript(std::string_view body);
};

class RedisLink final : public Waitable {
  public:
    using Args = std::vector<std::string>;
    using OnReply = RedisConnection::OnReply;

    explicit RedisLink(const Config& config);
    ~RedisLink();
    RedisLink(const RedisLink&) = delete;
    RedisLink& operator=(const RedisLink&) = delete;

    // Before start(): scripts loaded on every new connection, work run each time
    // both connections are up, work run every heartbeat while they are, and the
    // reader of what the subscriber connection is sent.
    void add_script(const RedisScript& script) { scripts_.push_back(&script); }
    void on_ready(std::function<void()> work) { ready_work_.push_back(std::move(work)); }
    void on_beat(std::function<void()> work) { beat_work_.push_back(std::move(work)); }
    void on_push(std::function<void(const redisReply&)> read) { read_push_ = std::move(read); }

    void start();
    // Closes the connections (what waits for a reply gets none) and ends the thread.
    void stop();

    // ---- Any thread.

    // Runs `work` on the link's thread.
    void post(std::function<void()> work);
    // A command on the command connection, counted against the bound until Redis
    // has answered it; `done` (on the link's thread) gets the reply, or nullptr
    // when Redis is away or goes first.
    void send(Args args, OnReply done = {});
    // A message on a channel (SPUBLISH where the server has sharded channels),
    // counted like a command; dropped while Redis is away.
    void publish(std::string channel, std::string message);
    // Past the bound: a publisher should wait (when_drained) before it sends more.
    bool over_bound() const { return pending_bytes_.load(std::memory_order_relaxed) > bound_; }
    void when_drained(std::function<void()> resume) override;

    // ---- The link's thread only.

    bool ready() const { return ready_; }
    bool stopped() const { return stopped_; }
    const std::string& prefix() const { return prefix_; }
    // How long a command may wait for its answer before Redis counts as lost.
    std::chrono::seconds reply_timeout() const { return config_.redis_timeout; }
    boost::asio::any_io_executor executor() { return ioc_.get_executor(); }
    // A command not counted against the bound (the link's own upkeep).
    void command(Args args, OnReply done = {});
    void subscribe(const std::string& channel, bool on);
    // Runs `then` once everything published before now has reached the subscriber
    // connection (a PING answered on it), or at once when it is not up.
    void after_subscriber_barrier(std::function<void()> then);

  private:
    void open_connections();
    void close_connections();
    void lost(const char* why);
    void on_ready_check();
    void on_pushed(const redisReply& reply);
    void beat();
    void watch_replies();
    void publish_now(const std::string& channel, std::string message, OnReply done);
    // `bytes` answered or dropped: wakes the publishers once under the bound.
    void settle(std::size_t bytes);
    void wake_waiters();

    const Config config_;
    const std::string prefix_ = "keldorix:";
    const std::size_t bound_;
    std::vector<const RedisScript*> scripts_;
    std::vector<std::function<void()>> ready_work_, beat_work_;
    std::function<void(const redisReply&)> read_push_;

    std::atomic<std::size_t> pending_bytes_ = 0;
    std::mutex waiters_mutex_;
    std::vector<std::function<void()>> waiters_;  // publishers waiting for the bound

    // The event loop and its thread; everything below on it only.
    boost::asio::io_context ioc_{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread thread_;
    boost::asio::steady_timer beat_timer_, retry_timer_, reply_timer_;
    std::shared_ptr<RedisConnection> commands_, subscriber_;
    bool commands_up_ = false, subscriber_up_ = false;
    std::atomic<bool> stopped_ = false;  // read by publishers on any thread
    std::optional<bool> sharded_;        // the server has SPUBLISH/SSUBSCRIBE
    bool ready_ = false, outage_ = false;
    std::uint64_t generation_ = 0;  // of the current connections; older ones' events are ignored
    std::chrono::milliseconds retry_delay_{100};
    // Publishes before sharded_ is known, with what their counted bytes were.
    std::vector<std::tuple<std::string, std::string, OnReply>> held_;
    std::map<std::string, std::function<void()>, std::less<>> barriers_;  // by PING token
    std::uint64_t next_barrier_ = 0;
    // When each command still unanswered was sent, oldest first, per connection.
    std::deque<std::chrono::steady_clock::time_point> unanswered_, unanswered_pings_;
    // When each connection last answered anything.
    std::chrono::steady_clock::time_point answered_at_{}, pushed_at_{};
};

}  // namespace keldorix::relay
