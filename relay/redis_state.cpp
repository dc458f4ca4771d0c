/*
 * Shares room traffic, presence and statistics between relay processes through Redis, while each
 * process keeps its own members in memory_. The state calls take mutex_ and go straight to
 * memory_, whose backplane hooks build channel digests and message text and post the Redis side
 * onto one strand. On that strand live two RedisConnection objects: one for commands and scripts,
 * and one subscriber whose pushes are parsed there and handed back to memory_ under the lock.
 * start() must come first. A lost connection closes both and reopens them with backoff, and a
 * heartbeat every second reports this process's member count and reads back totals, the ledger and
 * the live processes.
 */
#include "redis_state.hpp"

#include <hiredis/hiredis.h>
#include <openssl/evp.h>

#include <boost/asio/post.hpp>
#include <charconv>
#include <iostream>
#include <random>

#include "redis_scripts.hpp"

namespace keldorix::relay {

namespace net = boost::asio;

namespace {

// Once Redis is ready, each heartbeat on this interval refreshes totals, the ledger cache and the
// list of live processes.
constexpr auto heartbeat_interval = std::chrono::seconds(1);
constexpr std::int64_t dead_after_ms = 5000;  // a process silent this long no longer counts
// Backoff doubles after each loss, starting from 100 ms, up to this cap: 100, 200, 400, 800, 1600,
// 3200, then 5000.
constexpr auto longest_retry = std::chrono::milliseconds(5000);
constexpr std::size_t max_seen_rooms = 1'000'000;
// Cap on publishes held while it is not yet known whether Redis has SPUBLISH; publishes beyond it
// are dropped.
constexpr std::size_t max_held_publishes = 10'000;

std::string hex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Keeps the first `bytes` bytes of the digest as hex, so 20 gives the 40 digits of a SHA-1 and 16
// gives 32 digits of a SHA-256.
std::string digest(const EVP_MD* md, std::string_view text, std::size_t bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out, &length, md, nullptr);
    return hex(out, std::min<std::size_t>(bytes, length));
}

// 128 random bits as 32 hex digits. The id has no spaces or dots, which on_message relies on to
// split its words and the heartbeat relies on to cut sender ids at the first dot.
std::string random_id() {
    std::random_device random;
    std::uniform_int_distribution<std::uint64_t> any;
    const std::uint64_t a = any(random), b = any(random);
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(a >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(b >> (8 * i));
    }
    return hex(bytes, sizeof bytes);
}

// Gives an empty view for null, arrays, integers and nil, so callers can compare against text
// without checking the reply type first.
std::string_view text_of(const redisReply* reply) {
    if (!reply || (reply->type != REDIS_REPLY_STRING && reply->type != REDIS_REPLY_STATUS)) {
        return {};
    }
    return {reply->str, reply->len};
}

std::int64_t integer_of(const redisReply* reply) {
    return reply && reply->type == REDIS_REPLY_INTEGER ? reply->integer : 0;
}

std::int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// "ms bytes seq chatHash", as the published script files it. Anything else in the
// list (another program may write to this Redis) is left out of /api/ledger.
std::optional<LedgerEntry> parse_ledger_entry(std::string_view text) {
    // Takes the next space-separated word and leaves the rest in text; after three words, text
    // holds the whole remainder.
    const auto next = [&text]() {
        const auto space = text.find(' ');
        std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        return word;
    };
    // Succeeds only if the word is non-empty and parses completely, so "12x" or an empty word
    // fails.
    const auto whole_number = [](std::string_view word, auto& out) {
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
        return !word.empty() && ec == std::errc{} && end == word.data() + word.size();
    };
    LedgerEntry entry;
    const auto ms = next(), bytes = next(), seq = next();
    // "1000 120 5 0123456789ab…" gives timestamp 1000, 120 bytes, seq "5" and that chat hash. An
    // extra word would land in the remainder and fail the hash check.
    if (!whole_number(ms, entry.timestamp_ms) || !whole_number(bytes, entry.bytes) ||
        !is_json_number(seq) || !is_ledger_chat_hash(text)) {
        return std::nullopt;
    }
    entry.seq = std::string(seq);
    entry.chat_hash = std::string(text);
    return entry;
}

Frame frame_of(std::string_view text) {
    return std::make_shared<const FrameText>(std::string(text));
}

void log_line(const char* text) {
    std::cout << "keldorix-relay: " << text << std::endl;
}

// A script's text (the shared prelude and its body) and the SHA-1 EVALSHA names it by.
struct Script {
    std::string text, sha;
    // EVALSHA names a script by the SHA-1 of its full text, so the hash is taken after the prelude
    // is prepended.
    explicit Script(std::string_view body)
        : text(std::string(redis_scripts::prelude) + std::string(body)),
          sha(digest(EVP_sha1(), text, 20)) {}
};

}  // namespace

struct RedisState::Scripts {
    Script published{redis_scripts::published};
    Script seen{redis_scripts::seen};
    Script expire{redis_scripts::expire};
    Script replay{redis_scripts::replay};
    Script heartbeat{redis_scripts::heartbeat};
    // The order in which SCRIPT LOAD sends them.
    std::vector<const Script*> all() const {
        return {&published, &seen, &expire, &replay, &heartbeat};
    }
};

// memory_ gets this object as its backplane, so its changes reach the hooks below.
RedisState::RedisState(const Config& config)
    : config_(config),
      process_id_(random_id()),
      memory_(config.limits, config.retention),
      scripts_(std::make_unique<Scripts>()) {
    memory_.set_backplane(this);
}

RedisState::~RedisState() = default;

// ---- State: every call under the lock, local work in memory_ ----

void RedisState::connect(Member& member) {
    std::lock_guard lock(mutex_);
    memory_.connect(member);
}

void RedisState::disconnect(Member& member) {
    std::lock_guard lock(mutex_);
    memory_.disconnect(member);
}

void RedisState::join(Member& member, JoinRequest request) {
    std::lock_guard lock(mutex_);
    memory_.join(member, std::move(request));
}

void RedisState::leave(Member& member, const LeaveRequest& request) {
    std::lock_guard lock(mutex_);
    memory_.leave(member, request);
}

Backlog RedisState::publish(Member& member, const PacketRequest& request, std::size_t frame_bytes) {
    std::lock_guard lock(mutex_);
    return memory_.publish(member, request, frame_bytes);
}

Stats RedisState::stats() {
    std::lock_guard lock(mutex_);
    return memory_.stats();
}

std::vector<LedgerEntry> RedisState::ledger() {
    std::lock_guard lock(mutex_);
    return memory_.ledger();
}

void RedisState::expire() {
    std::lock_guard lock(mutex_);
    memory_.expire();
}

// ---- Backplane: called under the lock; each queues its Redis work on the strand ----

std::string RedisState::sender_id(std::uint64_t member) const {
    // A member's origin across processes: the process id, a dot, then the member number.
    return process_id_ + "." + std::to_string(member);
}

// A digest of the room, apart from the ledger's, so channel and key names give
// neither the room's name nor its ledger entries away.
std::string RedisState::channel_of(std::string_view room) const {
    // The fixed prefix keeps this digest apart from the ledger's SHA-256 of the bare name; 16
    // bytes give a 32-digit channel.
    std::string text = "keldorix room ";
    text += room;
    return digest(EVP_sha256(), text, 16);
}

void RedisState::room_opened(std::string_view room) {
    // The digest is computed here and the map updated on the strand. While Redis is not ready,
    // on_ready_check later subscribes every mapped channel.
    post([this, channel = channel_of(room), name = std::string(room)] {
        rooms_by_channel_[channel] = name;
        if (ready_) subscribe(channel, true);
    });
}

void RedisState::room_closed(std::string_view room) {
    post([this, channel = channel_of(room)] {
        rooms_by_channel_.erase(channel);
        if (ready_) subscribe(channel, false);
    });
}

void RedisState::forward(std::string_view room, const Frame& frame) {
    // Header "<process> F", then the frame; the process id lets on_message skip this process's own
    // echo.
    std::string message = process_id_ + " F\n" + frame->text();
    post([this, channel = channel_of(room), message = std::move(message)]() mutable {
        publish_message(channel, std::move(message));
    });
}

std::string RedisState::packet_id() {
    // Unique within the process: its id, a dot and a counter, giving "<id>.1", "<id>.2" and so on.
    return process_id_ + "." + std::to_string(++packets_);
}

void RedisState::published(std::string_view room, std::uint64_t sender, const std::string& id,
                           const LedgerEntry& entry, const Frame& live, const Frame& replay) {
    const auto& r = config_.retention;
    const std::string channel = channel_of(room);
    std::string message = process_id_ + " F " + id + "\n" + live->text();
    const auto ms = [](std::chrono::seconds s) {
        return std::to_string(std::chrono::milliseconds(s).count());
    };
    // No keys ("0"): the script takes everything from its arguments, starting with the key prefix
    // and the ledger entry "bytes seq chatHash". An empty replay text stands for a packet that is
    // not kept.
    Args args{"EVALSHA",
              scripts_->published.sha,
              "0",
              prefix_,
              std::to_string(entry.bytes) + " " + entry.seq + " " + entry.chat_hash,
              std::to_string(r.ledger_size),
              ms(r.ledger_for),
              channel_of(room),
              std::to_string(max_seen_rooms),
              sender_id(sender),
              replay ? replay->text() : std::string(),
              ms(r.keep_for),
              std::to_string(r.keep_per_room),
              std::to_string(r.keep_room_bytes),
              std::to_string(r.keep_sender_bytes),
              std::to_string(r.keep_total_bytes),
              id};
    // Live first: a joiner whose kept packets are read meanwhile gets it at most once.
    post([this, channel, message = std::move(message), args = std::move(args)]() mutable {
        publish_message(channel, std::move(message));
        run_command(std::move(args));
    });
}

void RedisState::room_seen(std::string_view room) {
    Args args{"EVALSHA", scripts_->seen.sha, "0",
              prefix_,   channel_of(room),   std::to_string(max_seen_rooms)};
    post([this, args = std::move(args)]() mutable { run_command(std::move(args)); });
}

void RedisState::replay(std::string_view room, std::uint64_t member,
                        std::function<void(KeptFrames)> done) {
    const auto& r = config_.retention;
    Args args{"EVALSHA",
              scripts_->replay.sha,
              "0",
              prefix_,
              channel_of(room),
              sender_id(member),
              std::to_string(std::chrono::milliseconds(r.keep_for).count())};
    // Read once the room's subscription is in place, so a packet is either kept by
    // then or heard live; handed over once every packet published before the read
    // has arrived, so the joiner's held live packets can be told from kept ones.
    auto read = [this, args = std::move(args), done = std::move(done)]() mutable {
        if (stopped_) return;
        // Without a command connection, run_command answers nullptr at once and the joiner gets an
        // empty list.
        run_command(std::move(args), [this, done = std::move(done)](const redisReply* reply) {
            if (stopped_) return;
            KeptFrames kept;
            if (reply && reply->type == REDIS_REPLY_ARRAY) {
                // The reply alternates packet id and frame text; an odd element at the end is
                // ignored.
                for (std::size_t i = 0; i + 1 < reply->elements; i += 2) {
                    kept.emplace_back(text_of(reply->element[i]),
                                      frame_of(text_of(reply->element[i + 1])));
                }
            }
            after_subscriber_barrier(
                [this, done = std::move(done), kept = std::move(kept)]() mutable {
                    if (stopped_) return;
                    std::lock_guard lock(mutex_);
                    // done runs under mutex_, like every other call into memory_.
                    done(std::move(kept));
                });
        });
    };
    post([this, read = std::move(read)]() mutable { after_subscriber_barrier(std::move(read)); });
}

void RedisState::announce(std::uint64_t member, const std::string& key, const Frame& frame) {
    // For key "k1" the message is "<id> A <id>.5 2\nk1" followed by the frame; the receiver splits
    // key from frame by that length.
    std::string message = process_id_ + " A " + sender_id(member) + " " +
                          std::to_string(key.size()) + "\n" + key + frame->text();
    post([this, channel = channel_of(presence_room), message = std::move(message)]() mutable {
        publish_message(channel, std::move(message));
    });
}

void RedisState::withdraw(std::uint64_t member) {
    std::string message = process_id_ + " W " + sender_id(member);
    post([this, channel = channel_of(presence_room), message = std::move(message)]() mutable {
        publish_message(channel, std::move(message));
    });
}

void RedisState::request(std::string_view target, const Frame& frame) {
    // Same layout as an announcement: the target's length in the header, then the target and the
    // frame back to back in the body.
    std::string message = process_id_ + " R " + std::to_string(target.size()) + "\n" +
                          std::string(target) + frame->text();
    post([this, channel = channel_of(presence_room), message = std::move(message)]() mutable {
        publish_message(channel, std::move(message));
    });
}

std::size_t RedisState::online(std::size_t local) {
    // totals_.online includes this process at the local count it reported in the last heartbeat,
    // and that figure is swapped for the current one. Total 10, reported 4 and local now 6 give
    // 12. A total below the reported figure counts no other processes.
    const std::size_t others =
        totals_.online > reported_online_ ? totals_.online - reported_online_ : 0;
    return others + local;
}

Stats RedisState::shared_stats(std::size_t local) {
    return Stats{online(local), totals_.messages, totals_.chats};
}

std::vector<LedgerEntry> RedisState::shared_ledger() {
    // The cache is up to a heartbeat old: leave out what has outlived its time since.
    const std::int64_t cutoff =
        wall_clock_ms() - std::chrono::milliseconds(config_.retention.ledger_for).count();
    std::vector<LedgerEntry> out;
    out.reserve(ledger_cache_.size());
    for (const auto& entry : ledger_cache_) {
        if (entry.timestamp_ms > cutoff) out.push_back(entry);
    }
    return out;
}

void RedisState::expire_kept() {
    Args args{"EVALSHA", scripts_->expire.sha, "0", prefix_,
              std::to_string(std::chrono::milliseconds(config_.retention.keep_for).count())};
    post([this, args = std::move(args)]() mutable { run_command(std::move(args)); });
}

// ---- Connections, on the strand ----

void RedisState::post(std::function<void()> work) {
    // Before start() there is no strand, and work posted then is dropped.
    if (strand_) net::post(*strand_, std::move(work));
}

void RedisState::start(net::io_context& ioc) {
    // The timers are bound to the strand, so their handlers run one at a time with the rest of the
    // Redis work.
    strand_.emplace(net::make_strand(ioc));
    beat_timer_ = std::make_unique<net::steady_timer>(*strand_);
    retry_timer_ = std::make_unique<net::steady_timer>(*strand_);
    post([this] { open_connections(); });
}

void RedisState::close_now() {
    // stopped_ is set first, so the barrier callbacks that close_connections runs, and any already
    // queued, return without acting.
    stopped_ = true;
    close_connections();
    beat_timer_.reset();
    retry_timer_.reset();
}

void RedisState::open_connections() {
    if (stopped_) return;
    // Each opening gets a new generation. Callbacks from earlier connections see it has changed
    // through current() and do nothing.
    const std::uint64_t generation = ++generation_;
    const auto current = [this, generation] { return generation == generation_ && !stopped_; };
    // Both connections count as up once connected, and either one lost is the
    // whole Redis lost; only the subscriber hears pushes.
    const auto handlers = [this, current](bool& up, RedisConnection::OnPush pushed) {
        // up refers to commands_up_ or subscriber_up_. Readiness also needs sharded_ to be known,
        // so on_ready_check makes the decision.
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
        // A failed open is handled by a posted on_lost rather than directly, so it runs on the
        // strand after this call returns.
        post([this, current] {
            if (current()) on_lost();
        });
        return;
    }
    // Queued now, ahead of anything the state sends: scripts the later EVALSHAs name.
    for (const Script* script : scripts_->all()) {
        commands_->command({"SCRIPT", "LOAD", script->text});
    }
    commands_->command({"COMMAND", "INFO", "SPUBLISH"}, [this, current](const redisReply* reply) {
        if (!reply || !current()) return;
        // COMMAND INFO answers a one-element array holding an array for a command Redis knows,
        // which is taken to mean SPUBLISH is available. Anything else, such as a nil entry, means
        // plain PUBLISH. The messages held until now are then sent in their order.
        sharded_ = reply->type == REDIS_REPLY_ARRAY && reply->elements == 1 &&
                   reply->element[0]->type == REDIS_REPLY_ARRAY;
        for (auto& [channel, message] : std::exchange(held_, {})) {
            publish_message(channel, std::move(message));
        }
        on_ready_check();
    });
}

void RedisState::close_connections() {
    // The generation is bumped first, so callbacks from the connections being closed are ignored.
    ++generation_;
    if (commands_) commands_->close();
    if (subscriber_) subscriber_->close();
    commands_.reset();
    subscriber_.reset();
    commands_up_ = subscriber_up_ = ready_ = false;
    // Back to unknown, so after a reconnect publishes are held again until COMMAND INFO answers.
    sharded_.reset();
    held_.clear();
    // Joiners waiting on a barrier go on without Redis (and get no kept packets).
    for (auto& [_, then] : std::exchange(barriers_, {})) then();
}

void RedisState::on_lost() {
    if (stopped_) return;
    // Logged once per outage; on_ready_check logs the recovery.
    if (!outage_) {
        outage_ = true;
        log_line("redis connection lost, serving local members only until it is back");
    }
    close_connections();
    // Cancelling makes the pending heartbeat wait fail, which ends its loop until on_ready_check
    // starts it again.
    if (beat_timer_) beat_timer_->cancel();
    retry_timer_->expires_after(retry_delay_);
    retry_delay_ = std::min(retry_delay_ * 2, longest_retry);
    // A failed wait, as when close_now destroys the timer, does not reopen.
    retry_timer_->async_wait([this](const boost::system::error_code& ec) {
        if (!ec) open_connections();
    });
}

void RedisState::on_ready_check() {
    // sharded_ is an optional: an unknown value blocks readiness, while false does not.
    if (ready_ || !commands_up_ || !subscriber_up_ || !sharded_) return;
    ready_ = true;
    retry_delay_ = std::chrono::milliseconds(100);
    if (outage_) {
        outage_ = false;
        log_line("redis connection back");
    }
    // Rooms opened before Redis was ready, or during an outage, are subscribed now.
    for (const auto& [channel, _] : rooms_by_channel_) subscribe(channel, true);
    heartbeat();
}

void RedisState::subscribe(const std::string& channel, bool on) {
    if (!subscriber_) return;
    // Reached only once sharded_ is known: room_opened and room_closed check ready_, and
    // on_ready_check requires sharded_.
    const char* verb =
        *sharded_ ? (on ? "SSUBSCRIBE" : "SUNSUBSCRIBE") : (on ? "SUBSCRIBE" : "UNSUBSCRIBE");
    subscriber_->command({verb, prefix_ + channel});
    // Announcements are sent on only when they change: ask the others for theirs.
    if (on && channel == channel_of(presence_room)) {
        // Each other process answers Q with announce_all, so this process learns the current
        // presence after each subscribe.
        publish_message(channel, process_id_ + " Q");
    }
}

void RedisState::publish_message(const std::string& channel, std::string message) {
    if (!commands_) return;  // Redis is away: only local members hear it
    // While sharding is unknown, publishes are held in order until COMMAND INFO answers.
    if (!sharded_) {
        if (held_.size() < max_held_publishes) held_.emplace_back(channel, std::move(message));
        return;
    }
    run_command({*sharded_ ? "SPUBLISH" : "PUBLISH", prefix_ + channel, std::move(message)});
}

void RedisState::run_command(Args args, RedisConnection::OnReply done) {
    // Without a connection the callback still runs, with nullptr, so a caller waiting on it goes
    // on.
    if (commands_) {
        commands_->command(args, std::move(done));
    } else if (done) {
        done(nullptr);
    }
}

void RedisState::after_subscriber_barrier(std::function<void()> then) {
    // A PING on the subscriber connection is answered after every push Redis sent before it, so
    // `then` runs once those pushes are handled. Without a working subscriber, `then` runs at
    // once.
    if (!subscriber_ || !subscriber_up_ || !sharded_) return then();
    std::string token = std::to_string(++next_barrier_);
    subscriber_->command({"PING", token});
    barriers_.emplace(std::move(token), std::move(then));
}

void RedisState::on_pushed(const redisReply& reply) {
    // A PING's answer: ["pong", token] while subscribed, the bare token otherwise.
    const bool subscribed_pong = reply.type == REDIS_REPLY_ARRAY && reply.elements == 2 &&
                                 text_of(reply.element[0]) == "pong";
    // A bare string is a PING answer outside subscribed mode. A token with no waiting barrier is
    // ignored.
    if (subscribed_pong || reply.type == REDIS_REPLY_STRING) {
        auto barrier =
            barriers_.find(subscribed_pong ? text_of(reply.element[1]) : text_of(&reply));
        if (barrier == barriers_.end()) return;
        auto then = std::move(barrier->second);
        barriers_.erase(barrier);
        return then();
    }
    if (reply.type != REDIS_REPLY_ARRAY || reply.elements != 3) return;
    const auto kind = text_of(reply.element[0]);
    if (kind != "message" && kind != "smessage") return;
    auto channel = text_of(reply.element[1]);
    // This relay names its channels with prefix_; other channels are not its own.
    if (!channel.starts_with(prefix_)) return;
    channel.remove_prefix(prefix_.size());
    on_message(std::string(channel), text_of(reply.element[2]));
}

// "<process> <kind> [words]\n<body>": F a frame for the room's members (with the
// packet's id when it is one), A an announcement (origin, key length; key and
// frame), W a withdrawal (origin), R a connection request (target length; target
// and frame), Q a request for everyone's announcements.
void RedisState::on_message(const std::string& channel, std::string_view message) {
    auto room = rooms_by_channel_.find(channel);
    if (room == rooms_by_channel_.end()) return;
    // Without a newline, the whole message is header and the body is empty.
    const auto line_end = std::min(message.find('\n'), message.size());
    std::string_view header = message.substr(0, line_end);
    const std::string_view body = message.substr(std::min(line_end + 1, message.size()));
    std::vector<std::string_view> words;
    while (!header.empty()) {
        const auto space = std::min(header.find(' '), header.size());
        words.push_back(header.substr(0, space));
        header.remove_prefix(std::min(space + 1, header.size()));
    }
    // Fewer than two words is malformed. A first word equal to process_id_ is this process's own
    // publish coming back.
    if (words.size() < 2 || words[0] == process_id_) return;
    // Reads word i as a length, 0 if it is absent or unreadable, clipped to the body so the substr
    // calls below stay inside it.
    const auto length = [&](std::size_t i) {
        std::size_t n = 0;
        if (i < words.size())
            std::from_chars(words[i].data(), words[i].data() + words[i].size(), n);
        return std::min(n, body.size());
    };

    std::lock_guard lock(mutex_);
    if (words[1] == "F") {
        // An F frame may carry a third word, the packet id that published gives it.
        memory_.remote_frame(room->second, frame_of(body),
                             words.size() > 2 ? words[2] : std::string_view());
    } else if (words[1] == "A" && words.size() == 4) {
        const std::size_t n = length(3);
        memory_.remote_announcement(std::string(words[2]), std::string(body.substr(0, n)),
                                    frame_of(body.substr(n)));
    } else if (words[1] == "W" && words.size() == 3) {
        memory_.remote_withdrawal(std::string(words[2]));
    } else if (words[1] == "Q") {
        memory_.announce_all();
    } else if (words[1] == "R" && words.size() == 3) {
        const std::size_t n = length(2);
        memory_.remote_request(body.substr(0, n), frame_of(body.substr(n)));
    }
}

void RedisState::heartbeat() {
    if (!ready_ || !beat_timer_) return;
    // Members are counted under the lock; the script call and its reply are handled on the strand.
    std::size_t local = 0;
    {
        std::lock_guard lock(mutex_);
        local = memory_.local_members();
    }
    const auto& r = config_.retention;
    Args args{"EVALSHA",
              scripts_->heartbeat.sha,
              "0",
              prefix_,
              process_id_,
              std::to_string(local),
              std::to_string(dead_after_ms),
              std::to_string(r.ledger_size),
              std::to_string(std::chrono::milliseconds(r.ledger_for).count())};
    run_command(std::move(args), [this, local](const redisReply* reply) {
        // The reply is [online, messages, chats, live process ids, ledger entries]. Any other
        // shape leaves the previous figures in place.
        if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 5) return;
        std::set<std::string, std::less<>> live;
        const redisReply* procs = reply->element[3];
        for (std::size_t i = 0; procs->type == REDIS_REPLY_ARRAY && i < procs->elements; ++i) {
            live.emplace(text_of(procs->element[i]));
        }
        std::vector<LedgerEntry> entries;
        const redisReply* ledger = reply->element[4];
        for (std::size_t i = 0; ledger->type == REDIS_REPLY_ARRAY && i < ledger->elements; ++i) {
            if (auto entry = parse_ledger_entry(text_of(ledger->element[i]))) {
                entries.push_back(std::move(*entry));
            }
        }
        std::lock_guard lock(mutex_);
        totals_.online = static_cast<std::size_t>(integer_of(reply->element[0]));
        totals_.messages = static_cast<std::uint64_t>(integer_of(reply->element[1]));
        totals_.chats = static_cast<std::uint64_t>(integer_of(reply->element[2]));
        // Remembered so that online() can swap this figure for the current local count.
        reported_online_ = local;
        ledger_cache_ = std::move(entries);
        memory_.forget_remote([&live](std::string_view origin) {
            // Remote origins are sender ids; the part before the first dot is the process, and an
            // origin is forgotten when that process is missing from the heartbeat's list.
            return !live.contains(origin.substr(0, origin.find('.')));
        });
    });
    // Rescheduled every second without waiting for the reply; on_lost cancels this wait.
    beat_timer_->expires_after(heartbeat_interval);
    beat_timer_->async_wait([this](const boost::system::error_code& ec) {
        if (!ec) heartbeat();
    });
}

}  // namespace keldorix::relay
