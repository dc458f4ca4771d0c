/*
 * Runs its own io_context on one thread, holding a command connection and a subscriber connection
 * to Redis. Other threads call send and publish, which count pending bytes and post to that
 * thread; over_bound and when_drained give them back-pressure. Once both connections are up and
 * COMMAND INFO has settled between sharded and classic pub/sub, the link is ready: the ready work
 * runs and the heartbeat starts. Every 250 ms watch_replies compares the oldest unanswered command
 * and PING with the last thing heard; lost() tears both connections down and retries with a
 * doubling delay. A generation counter makes callbacks from older connections do nothing.
 */
#include "cluster/redis_link.hpp"

#include <hiredis/hiredis.h>
#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <iostream>
#include <numeric>

#include "cluster/redis_scripts.hpp"

namespace keldorix::relay {

namespace net = boost::asio;

namespace {

constexpr auto heartbeat_interval = std::chrono::seconds(1);
constexpr auto reply_check = std::chrono::milliseconds(250);
constexpr auto longest_retry = std::chrono::milliseconds(5000);
// Publishes held while the kind of pub/sub is unknown; past this many, further ones are answered
// nullptr and dropped.
constexpr std::size_t max_held_publishes = 10'000;

// Lowercase hex, two digits per byte (0x3f gives "3f"), the form EVALSHA takes.
std::string sha1_hex(std::string_view text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out, &length, EVP_sha1(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return hex;
}

std::string_view text_of(const redisReply* reply) {
    if (!reply || (reply->type != REDIS_REPLY_STRING && reply->type != REDIS_REPLY_STATUS)) {
        return {};
    }
    return {reply->str, reply->len};
}

// The bytes an argument list counts against the queue bound.
std::size_t size_of(const RedisLink::Args& args) {
    return std::accumulate(args.begin(), args.end(), std::size_t{0},
                           [](std::size_t sum, const std::string& a) { return sum + a.size(); });
}

void log_line(const std::string& text) {
    std::cout << "keldorix-relay: " << text << std::endl;
}

}  // namespace

// The hash covers prelude plus body, the same text SCRIPT LOAD sends.
RedisScript::RedisScript(std::string_view body)
    : text(std::string(redis_scripts::prelude) + std::string(body)), sha(sha1_hex(text)) {}

RedisLink::RedisLink(const Config& config)
    : config_(config),
      bound_(config.redis_queue_bytes),
      beat_timer_(ioc_),
      retry_timer_(ioc_),
      reply_timer_(ioc_) {}

RedisLink::~RedisLink() {
    stop();
}

void RedisLink::start() {
    // The work guard keeps run() from returning while nothing is queued.
    work_.emplace(ioc_.get_executor());
    thread_ = std::thread([this] { ioc_.run(); });
    post([this] {
        open_connections();
        watch_replies();
    });
}

void RedisLink::stop() {
    // Makes stop() a no-op before start() and on a second call.
    if (!thread_.joinable()) return;
    // On the link's own thread, so that nothing runs beside it; what waits for a
    // reply is told there is none.
    post([this] {
        stopped_ = true;
        close_connections();
        beat_timer_.cancel();
        retry_timer_.cancel();
        reply_timer_.cancel();
        work_.reset();
    });
    thread_.join();
    // Handlers that never ran (and the sockets and timers they hold) go with the
    // event loop's own end, which is here.
    ioc_.stop();
    ioc_.restart();
    ioc_.poll();
    // Producers blocked in when_drained resume; after stopped_, new callers resume at once.
    wake_waiters();
}

void RedisLink::post(std::function<void()> work) {
    net::post(ioc_, std::move(work));
}

void RedisLink::send(Args args, OnReply done) {
    const std::size_t bytes = size_of(args);
    // Counted on the caller's thread before posting, so over_bound sees it at once; settled when
    // the reply, or nullptr, arrives.
    pending_bytes_ += bytes;
    post([this, args = std::move(args), done = std::move(done), bytes]() mutable {
        command(std::move(args), [this, done = std::move(done), bytes](const redisReply* reply) {
            settle(bytes);
            if (done) done(reply);
        });
    });
}

void RedisLink::publish(std::string channel, std::string message) {
    const std::size_t bytes = channel.size() + message.size();
    pending_bytes_ += bytes;
    post([this, channel = std::move(channel), message = std::move(message), bytes]() mutable {
        publish_now(channel, std::move(message),
                    [this, bytes](const redisReply*) { settle(bytes); });
    });
}

void RedisLink::when_drained(std::function<void()> resume) {
    {
        std::lock_guard lock(waiters_mutex_);
        // Checked and queued under the same lock wake_waiters takes to collect waiters.
        if (over_bound() && !stopped_) return waiters_.push_back(std::move(resume));
    }
    resume();
}

void RedisLink::settle(std::size_t bytes) {
    pending_bytes_ -= bytes;
    if (!over_bound()) wake_waiters();
}

void RedisLink::wake_waiters() {
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(waiters_mutex_);
        waiters.swap(waiters_);
    }
    for (auto& resume : waiters) resume();
}

void RedisLink::open_connections() {
    if (stopped_) return;
    // Each handler checks current(), so callbacks from connections replaced or closed since do
    // nothing.
    const std::uint64_t generation = ++generation_;
    const auto current = [this, generation] { return generation == generation_ && !stopped_; };
    // Both connections count as up once connected, and either one lost is the
    // whole Redis lost; only the subscriber hears pushes.
    const auto handlers = [this, current](bool& up, RedisConnection::OnPush pushed) {
        return RedisConnection::Handlers{[this, current, &up] {
                                             if (!current()) return;
                                             up = true;
                                             on_ready_check();
                                         },
                                         [this, current] {
                                             if (current()) lost("connection lost");
                                         },
                                         std::move(pushed)};
    };
    auto command_handlers = handlers(commands_up_, {});
    auto subscriber_handlers = handlers(subscriber_up_, [this, current](const redisReply& reply) {
        if (current()) on_pushed(reply);
    });
    commands_ = std::make_shared<RedisConnection>(executor(), false, std::move(command_handlers));
    subscriber_ =
        std::make_shared<RedisConnection>(executor(), true, std::move(subscriber_handlers));
    if (!commands_->open(config_.redis_host, config_.redis_port) ||
        !subscriber_->open(config_.redis_host, config_.redis_port)) {
        // Posted rather than called, so lost() runs from a fresh handler.
        post([this, current] {
            if (current()) lost("connection lost");
        });
        return;
    }
    // Queued now, ahead of anything else: scripts the later EVALSHAs name.
    for (const RedisScript* script : scripts_) command({"SCRIPT", "LOAD", script->text});
    // For a known command the reply is a one-element array holding an array; on a server without
    // SPUBLISH the element is not an array, so classic PUBLISH is used. Held publishes then go out
    // in the order they came.
    command({"COMMAND", "INFO", "SPUBLISH"}, [this, current](const redisReply* reply) {
        if (!reply || !current()) return;
        sharded_ = reply->type == REDIS_REPLY_ARRAY && reply->elements == 1 &&
                   reply->element[0]->type == REDIS_REPLY_ARRAY;
        for (auto& [channel, message, done] : std::exchange(held_, {})) {
            publish_now(channel, std::move(message), std::move(done));
        }
        on_ready_check();
    });
}

void RedisLink::close_connections() {
    // Bumped first, so the null replies the closing connections give do not pop entries from
    // unanswered_.
    ++generation_;
    // Freed here, each connection answers what waits for a reply with nothing.
    if (auto commands = std::exchange(commands_, nullptr)) commands->close();
    if (auto subscriber = std::exchange(subscriber_, nullptr)) subscriber->close();
    commands_up_ = subscriber_up_ = ready_ = false;
    sharded_.reset();
    unanswered_.clear();
    unanswered_pings_.clear();
    for (auto& [channel, message, done] : std::exchange(held_, {})) {
        if (done) done(nullptr);
    }
    // Those waiting on a barrier go on without Redis.
    for (auto& [_, then] : std::exchange(barriers_, {})) then();
}

void RedisLink::lost(const char* why) {
    if (stopped_) return;
    // Logged once per outage, not on every retry.
    if (!outage_) {
        outage_ = true;
        log_line(std::string("redis ") + why + ", serving local members only until it is back");
    }
    close_connections();
    beat_timer_.cancel();
    retry_timer_.expires_after(retry_delay_);
    // Doubles up to 5000 ms; after a ready connection the waits run 100, 200, 400 … 3200, then
    // 5000 ms.
    retry_delay_ = std::min(retry_delay_ * 2, longest_retry);
    retry_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) open_connections();
    });
}

// Replies come in the order the commands went: the oldest one unanswered tells
// whether Redis still answers.
void RedisLink::watch_replies() {
    reply_timer_.expires_after(reply_check);
    reply_timer_.async_wait([this, due = std::chrono::steady_clock::now() +
                                         reply_check](const boost::system::error_code& ec) {
        if (ec || stopped_) return;
        // Woken long after it was due, this process was itself stopped or starved:
        // Redis's answers may be waiting in the sockets. Read them before judging.
        if (std::chrono::steady_clock::now() - due > std::chrono::seconds(1))
            return watch_replies();
        // Lost when work is outstanding and Redis has answered nothing, on either
        // connection, for the timeout: a Redis that is busy but answering is behind,
        // not gone (and while this thread reads one connection's backlog, the other's
        // answers wait in its socket).
        const auto late = std::chrono::steady_clock::now() - config_.redis_timeout;
        // Lost only when the oldest outstanding item and the last answer or push are both older
        // than the timeout. With a 5 s timeout, a command sent 6 s ago and nothing heard for 7 s
        // gives lost; any answer 2 s ago does not.
        const auto heard = std::max(answered_at_, pushed_at_);
        const bool overdue =
            (!unanswered_.empty() && std::max(unanswered_.front(), heard) < late) ||
            (!unanswered_pings_.empty() && std::max(unanswered_pings_.front(), heard) < late);
        if (overdue) {
            const std::string why =
                "not answering for " + std::to_string(config_.redis_timeout.count()) + " s";
            lost(why.c_str());
        }
        watch_replies();
    });
}

void RedisLink::on_ready_check() {
    // Reached from each connection's connected handler and from the COMMAND INFO reply; whichever
    // comes last makes the link ready.
    if (ready_ || !commands_up_ || !subscriber_up_ || !sharded_) return;
    ready_ = true;
    retry_delay_ = std::chrono::milliseconds(100);
    if (outage_) {
        outage_ = false;
        log_line("redis connection back");
    }
    for (auto& work : ready_work_) work();
    beat();
}

// Runs every second while ready; the beat work, such as the cluster's heartbeat, runs first.
void RedisLink::beat() {
    if (!ready_ || stopped_) return;
    for (auto& work : beat_work_) work();
    // The subscriber connection answers a PING too: a silent one is found as well.
    if (subscriber_) after_subscriber_barrier([] {});
    beat_timer_.expires_after(heartbeat_interval);
    beat_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) beat();
    });
}

void RedisLink::command(Args args, OnReply done) {
    if (!commands_) {
        if (done) done(nullptr);
        return;
    }
    // Send times queue in order; replies arrive in the same order, so each reply pops the oldest.
    unanswered_.push_back(std::chrono::steady_clock::now());
    const std::uint64_t generation = generation_;
    commands_->command(args, [this, generation, done = std::move(done)](const redisReply* reply) {
        if (generation == generation_ && !unanswered_.empty()) {
            unanswered_.pop_front();
            answered_at_ = std::chrono::steady_clock::now();
        }
        if (done) done(reply);
    });
}

void RedisLink::publish_now(const std::string& channel, std::string message, OnReply done) {
    if (!commands_) {  // Redis is away: only local members hear it
        if (done) done(nullptr);
        return;
    }
    // Held until COMMAND INFO has chosen between SPUBLISH and PUBLISH.
    if (!sharded_) {
        if (held_.size() >= max_held_publishes) {
            if (done) done(nullptr);
            return;
        }
        held_.emplace_back(channel, std::move(message), std::move(done));
        return;
    }
    command({*sharded_ ? "SPUBLISH" : "PUBLISH", prefix_ + channel, std::move(message)},
            std::move(done));
}

void RedisLink::subscribe(const std::string& channel, bool on) {
    // Nothing is sent before the pub/sub kind is known; the ready work subscribes again
    // afterwards.
    if (!subscriber_ || !sharded_) return;
    const char* verb =
        *sharded_ ? (on ? "SSUBSCRIBE" : "SUNSUBSCRIBE") : (on ? "SUBSCRIBE" : "UNSUBSCRIBE");
    subscriber_->command({verb, prefix_ + channel});
}

// The subscriber answers in order, so `then` runs after every earlier subscribe has been handled;
// with no usable subscriber it runs at once.
void RedisLink::after_subscriber_barrier(std::function<void()> then) {
    if (!subscriber_ || !subscriber_up_ || !sharded_) return then();
    std::string token = std::to_string(++next_barrier_);
    subscriber_->command({"PING", token});
    unanswered_pings_.push_back(std::chrono::steady_clock::now());
    barriers_.emplace(std::move(token), std::move(then));
}

void RedisLink::on_pushed(const redisReply& reply) {
    pushed_at_ = std::chrono::steady_clock::now();
    // A PING's answer: ["pong", token] while subscribed, the bare token otherwise.
    const bool subscribed_pong = reply.type == REDIS_REPLY_ARRAY && reply.elements == 2 &&
                                 text_of(reply.element[0]) == "pong";
    if (subscribed_pong || reply.type == REDIS_REPLY_STRING) {
        // Pops the oldest PING time whatever the token, since answers arrive in sending order.
        if (!unanswered_pings_.empty()) unanswered_pings_.pop_front();
        auto barrier =
            barriers_.find(subscribed_pong ? text_of(reply.element[1]) : text_of(&reply));
        if (barrier == barriers_.end()) return;
        auto then = std::move(barrier->second);
        barriers_.erase(barrier);
        return then();
    }
    if (read_push_) read_push_(reply);
}

}  // namespace keldorix::relay
