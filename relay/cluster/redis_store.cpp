#include "cluster/redis_store.hpp"

#include <hiredis/hiredis.h>
#include <openssl/evp.h>

#include <charconv>

#include "cluster/redis_scripts.hpp"

namespace keldorix::relay {
namespace {

constexpr std::size_t max_seen_rooms = 1'000'000;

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

std::string ms(std::chrono::seconds s) {
    return std::to_string(std::chrono::milliseconds(s).count());
}

// "ms bytes seq chatHash", as the published script files it. Anything else in the
// list (another program may write to this Redis) is left out of /api/ledger.
std::optional<LedgerEntry> parse_ledger_entry(std::string_view text) {
    const auto next = [&text]() {
        const auto space = text.find(' ');
        std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        return word;
    };
    const auto whole_number = [](std::string_view word, auto& out) {
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
        return !word.empty() && ec == std::errc{} && end == word.data() + word.size();
    };
    LedgerEntry entry;
    const auto ms = next(), bytes = next(), seq = next();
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

}  // namespace

std::string redis_room_digest(std::string_view room) {
    std::string text = "keldorix room ";
    text += room;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out, &length, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < 16; ++i) {
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return hex;
}

RedisStore::RedisStore(RedisLink& link, const Config& config, std::string process_id)
    : link_(link),
      retention_(config.retention),
      process_id_(std::move(process_id)),
      keeps_packets_(retention_.keep_for.count() > 0 && retention_.keep_per_room > 0),
      published_(redis_scripts::published),
      seen_(redis_scripts::seen),
      expire_(redis_scripts::expire),
      replay_(redis_scripts::replay),
      counts_(redis_scripts::counts) {
    for (const RedisScript* script : {&published_, &seen_, &expire_, &replay_, &counts_}) {
        link_.add_script(*script);
    }
    link_.on_beat([this] { refresh(); });
}

std::string RedisStore::sender_id(std::uint64_t member) const {
    return process_id_ + "." + std::to_string(member);
}

void RedisStore::published(std::string_view room, std::uint64_t sender, const std::string&,
                           const std::string& id, const LedgerEntry* entry, Frame kept) {
    const auto& r = retention_;
    Args args{"EVALSHA",
              published_.sha,
              "0",
              link_.prefix(),
              entry ? std::to_string(entry->bytes) + " " + entry->seq + " " + entry->chat_hash
                    : std::string(),
              std::to_string(r.ledger_size),
              ms(r.ledger_for),
              redis_room_digest(room),
              std::to_string(max_seen_rooms),
              sender_id(sender),
              kept ? kept->text() : std::string(),
              ms(r.keep_for),
              std::to_string(r.keep_per_room),
              std::to_string(r.keep_room_bytes),
              std::to_string(r.keep_sender_bytes),
              std::to_string(r.keep_total_bytes),
              id};
    link_.send(std::move(args));
}

void RedisStore::room_seen(std::string_view room) {
    Args args{"EVALSHA",
              seen_.sha,
              "0",
              link_.prefix(),
              redis_room_digest(room),
              std::to_string(max_seen_rooms)};
    link_.send(std::move(args));
}

std::optional<Store::KeptFrames> RedisStore::replay(std::string_view room, std::uint64_t member,
                                                    std::function<void(KeptFrames)> later) {
    Args args{"EVALSHA",
              replay_.sha,
              "0",
              link_.prefix(),
              redis_room_digest(room),
              sender_id(member),
              ms(retention_.keep_for)};
    // Read once the room's subscription is in place, so a packet is either kept by
    // then or heard live; handed over once every packet published before the read
    // has arrived, so the joiner's held live packets can be told from kept ones.
    auto read = [this, args = std::move(args), later = std::move(later)]() mutable {
        if (link_.stopped()) return;
        link_.command(std::move(args), [this, later = std::move(later)](const redisReply* reply) {
            if (link_.stopped()) return;
            KeptFrames kept;
            if (reply && reply->type == REDIS_REPLY_ARRAY) {
                for (std::size_t i = 0; i + 1 < reply->elements; i += 2) {
                    kept.emplace_back(text_of(reply->element[i]),
                                      frame_of(text_of(reply->element[i + 1])));
                }
            }
            link_.after_subscriber_barrier(
                [this, later = std::move(later), kept = std::move(kept)]() mutable {
                    if (!link_.stopped()) later(std::move(kept));
                });
        });
    };
    link_.post([this, read = std::move(read)]() mutable {
        link_.after_subscriber_barrier(std::move(read));
    });
    return std::nullopt;
}

Store::Counts RedisStore::counts() {
    std::lock_guard lock(mutex_);
    return totals_;
}

std::vector<LedgerEntry> RedisStore::ledger() {
    // The cache is up to a heartbeat old: leave out what has outlived its time since.
    const std::int64_t cutoff =
        wall_clock_ms() - std::chrono::milliseconds(retention_.ledger_for).count();
    std::vector<LedgerEntry> out;
    std::lock_guard lock(mutex_);
    out.reserve(ledger_cache_.size());
    for (const auto& entry : ledger_cache_) {
        if (entry.timestamp_ms > cutoff) out.push_back(entry);
    }
    return out;
}

void RedisStore::expire() {
    Args args{"EVALSHA", expire_.sha, "0", link_.prefix(), ms(retention_.keep_for)};
    link_.send(std::move(args));
}

void RedisStore::refresh() {
    Args args{"EVALSHA",
              counts_.sha,
              "0",
              link_.prefix(),
              std::to_string(retention_.ledger_size),
              ms(retention_.ledger_for)};
    link_.command(std::move(args), [this](const redisReply* reply) {
        if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 3) return;
        std::vector<LedgerEntry> entries;
        const redisReply* ledger = reply->element[2];
        for (std::size_t i = 0; ledger->type == REDIS_REPLY_ARRAY && i < ledger->elements; ++i) {
            if (auto entry = parse_ledger_entry(text_of(ledger->element[i]))) {
                entries.push_back(std::move(*entry));
            }
        }
        std::lock_guard lock(mutex_);
        totals_.messages = static_cast<std::uint64_t>(integer_of(reply->element[0]));
        totals_.chats = static_cast<std::uint64_t>(integer_of(reply->element[1]));
        ledger_cache_ = std::move(entries);
    });
}

}  // namespace keldorix::relay
