#include "cluster/redis_link.hpp"

#include <hiredis/hiredis.h>
#include <openssl/evp.h>

#include <boost/asio/post.hpp>
#include <iostream>

#include "cluster/redis_scripts.hpp"

namespace keldorix::relay {

namespace net = boost::asio;

namespace {

constexpr auto heartbeat_interval = std::chrono::seconds(1);
constexpr auto longest_retry = std::chrono::milliseconds(5000);
constexpr std::size_t max_held_publishes = 10'000;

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

void log_line(const char* text) {
    std::cout << "keldorix-relay: " << text << std::endl;
}

}  // namespace

RedisScript::RedisScript(std::string_view body)
    : text(std::string(redis_scripts::prelude) + std::string(body)), sha(sha1_hex(text)) {}

RedisLink::RedisLink(const Config& config) : config_(config) {}

RedisLink::~RedisLink() = default;

void RedisLink::post(std::function<void()> work) {
    if (strand_) net::post(*strand_, std::move(work));
}

void RedisLink::start(net::io_context& ioc) {
    strand_.emplace(net::make_strand(ioc));
    beat_timer_ = std::make_unique<net::steady_timer>(*strand_);
    retry_timer_ = std::make_unique<net::steady_timer>(*strand_);
    post([this] { open_connections(); });
}

void RedisLink::close_now() {
    stopped_ = true;
    close_connections();
    beat_timer_.reset();
    retry_timer_.reset();
}

void RedisLink::open_connections() {
    if (stopped_) return;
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
                                             if (current()) on_lost();
                                         },
                                         std::move(pushed)};
    };
    auto command_handlers = handlers(commands_up_, {});
    auto subscriber_handlers = handlers(subscriber_up_, [this, current](const redisReply& reply) {
        if (current()) on_pushed(reply);
    });
    commands_ = std::make_shared<RedisConnection>(*strand_, false, std::move(command_handlers));
    subscriber_ = std::make_shared<RedisConnection>(*strand_, true, std::move(subscriber_handlers));
    if (!commands_->open(config_.redis_host, config_.redis_port) ||
        !subscriber_->open(config_.redis_host, config_.redis_port)) {
        post([this, current] {
            if (current()) on_lost();
        });
        return;
    }
    // Queued now, ahead of anything else: scripts the later EVALSHAs name.
    for (const RedisScript* script : scripts_) {
        commands_->command({"SCRIPT", "LOAD", script->text});
    }
    commands_->command({"COMMAND", "INFO", "SPUBLISH"}, [this, current](const redisReply* reply) {
        if (!reply || !current()) return;
        sharded_ = reply->type == REDIS_REPLY_ARRAY && reply->elements == 1 &&
                   reply->element[0]->type == REDIS_REPLY_ARRAY;
        for (auto& [channel, message] : std::exchange(held_, {})) {
            publish(channel, std::move(message));
        }
        on_ready_check();
    });
}

void RedisLink::close_connections() {
    ++generation_;
    if (commands_) commands_->close();
    if (subscriber_) subscriber_->close();
    commands_.reset();
    subscriber_.reset();
    commands_up_ = subscriber_up_ = ready_ = false;
    sharded_.reset();
    held_.clear();
    // Those waiting on a barrier go on without Redis.
    for (auto& [_, then] : std::exchange(barriers_, {})) then();
}

void RedisLink::on_lost() {
    if (stopped_) return;
    if (!outage_) {
        outage_ = true;
        log_line("redis connection lost, serving local members only until it is back");
    }
    close_connections();
    if (beat_timer_) beat_timer_->cancel();
    retry_timer_->expires_after(retry_delay_);
    retry_delay_ = std::min(retry_delay_ * 2, longest_retry);
    retry_timer_->async_wait([this](const boost::system::error_code& ec) {
        if (!ec) open_connections();
    });
}

void RedisLink::on_ready_check() {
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

void RedisLink::beat() {
    if (!ready_ || !beat_timer_) return;
    for (auto& work : beat_work_) work();
    beat_timer_->expires_after(heartbeat_interval);
    beat_timer_->async_wait([this](const boost::system::error_code& ec) {
        if (!ec) beat();
    });
}

void RedisLink::command(Args args, RedisConnection::OnReply done) {
    if (commands_) {
        commands_->command(args, std::move(done));
    } else if (done) {
        done(nullptr);
    }
}

void RedisLink::publish(const std::string& channel, std::string message) {
    if (!commands_) return;  // Redis is away: only local members hear it
    if (!sharded_) {
        if (held_.size() < max_held_publishes) held_.emplace_back(channel, std::move(message));
        return;
    }
    command({*sharded_ ? "SPUBLISH" : "PUBLISH", prefix_ + channel, std::move(message)});
}

void RedisLink::subscribe(const std::string& channel, bool on) {
    if (!subscriber_ || !sharded_) return;
    const char* verb =
        *sharded_ ? (on ? "SSUBSCRIBE" : "SUNSUBSCRIBE") : (on ? "SUBSCRIBE" : "UNSUBSCRIBE");
    subscriber_->command({verb, prefix_ + channel});
}

void RedisLink::after_subscriber_barrier(std::function<void()> then) {
    if (!subscriber_ || !subscriber_up_ || !sharded_) return then();
    std::string token = std::to_string(++next_barrier_);
    subscriber_->command({"PING", token});
    barriers_.emplace(std::move(token), std::move(then));
}

void RedisLink::on_pushed(const redisReply& reply) {
    // A PING's answer: ["pong", token] while subscribed, the bare token otherwise.
    const bool subscribed_pong = reply.type == REDIS_REPLY_ARRAY && reply.elements == 2 &&
                                 text_of(reply.element[0]) == "pong";
    if (subscribed_pong || reply.type == REDIS_REPLY_STRING) {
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
