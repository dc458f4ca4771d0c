// The two connections to the Redis a cluster shares: one for commands, one that
// subscribes to the rooms' channels. Reconnects on its own, with a back-off, and
// logs one line when Redis goes and one when it is back. Everything here runs on
// one strand; other threads hand work to it with post().
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cluster/redis_connection.hpp"
#include "config.hpp"

namespace keldorix::relay {

// A Lua script (the shared prelude and its body) and the SHA-1 EVALSHA names it by.
struct RedisScript {
    std::string text, sha;
    explicit RedisScript(std::string_view body);
};

class RedisLink {
  public:
    using Args = std::vector<std::string>;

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

    // Connects and starts the heartbeat; reconnects on its own until stopped.
    void start(boost::asio::io_context& ioc);
    // Closes the connections and stops reconnecting, here and now: for when the
    // io_context no longer runs.
    void close_now();

    // Any thread: runs `work` on the strand.
    void post(std::function<void()> work);

    // The rest on the strand only.
    bool ready() const { return ready_; }
    bool stopped() const { return stopped_; }
    const std::string& prefix() const { return prefix_; }
    // A command on the command connection; `done` gets the reply, or nullptr when
    // Redis is away or goes first.
    void command(Args args, RedisConnection::OnReply done = {});
    // SPUBLISH where the server has sharded channels, PUBLISH otherwise; dropped
    // while Redis is away (only local members hear it then).
    void publish(const std::string& channel, std::string message);
    void subscribe(const std::string& channel, bool on);
    // Runs `then` once everything published before now has reached the subscriber
    // connection (a PING answered on it), or at once when it is not up.
    void after_subscriber_barrier(std::function<void()> then);

  private:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    void open_connections();
    void close_connections();
    void on_lost();
    void on_ready_check();
    void on_pushed(const redisReply& reply);
    void beat();

    Config config_;
    const std::string prefix_ = "keldorix:";
    std::vector<const RedisScript*> scripts_;
    std::vector<std::function<void()>> ready_work_, beat_work_;
    std::function<void(const redisReply&)> read_push_;

    std::optional<Strand> strand_;
    std::unique_ptr<boost::asio::steady_timer> beat_timer_, retry_timer_;
    std::shared_ptr<RedisConnection> commands_, subscriber_;
    bool commands_up_ = false, subscriber_up_ = false, stopped_ = false;
    std::optional<bool> sharded_;  // the server has SPUBLISH/SSUBSCRIBE
    bool ready_ = false, outage_ = false;
    std::uint64_t generation_ = 0;  // of the current connections; older ones' events are ignored
    std::chrono::milliseconds retry_delay_{100};
    std::vector<std::pair<std::string, std::string>> held_;  // publishes before sharded_ is known
    std::map<std::string, std::function<void()>, std::less<>> barriers_;  // by PING token
    std::uint64_t next_barrier_ = 0;
};

}  // namespace keldorix::relay
