/*
 * Implements the shared Store in Redis by sending the EVALSHA calls of the scripts in
 * redis_scripts.hpp through a RedisLink, with arguments in the order each script reads ARGV.
 * Writes (published, room_seen, expire) go through send, so they count against the link's bound
 * and are lost while Redis is away. Each heartbeat, refresh reads the counts and the ledger on the
 * link's thread and caches them under mutex_, and counts and ledger serve that cache to any
 * thread. A replay first reads a room's kept ids, then hands them to the Replay, which pulls
 * frames through fetch; fetch shares the frames already held through the weak pointers in
 * fetched_.
 */
#include "cluster/redis_store.hpp"

#include <hiredis/hiredis.h>
#include <openssl/evp.h>

#include <charconv>

#include "cluster/redis_scripts.hpp"

namespace keldorix::relay {
namespace {

// Given to note_seen: once chats:seen holds this many digests the set is deleted and starts over,
// so a room seen again after that is counted in chats a second time.
constexpr std::size_t max_seen_rooms = 1'000'000;
// What a kept packet's keys and list entry cost Redis beside its frame.
constexpr std::size_t kept_key_cost = 256;

// Empty for null, missing or non-text replies. The view borrows the reply's buffer, so it must be
// copied before hiredis frees the reply.
std::string_view text_of(const redisReply* reply) {
    if (!reply || (reply->type != REDIS_REPLY_STRING && reply->type != REDIS_REPLY_STATUS)) {
        return {};
    }
    return {reply->str, reply->len};
}

// Null or non-integer replies read as 0, so a missing counter counts as none.
std::int64_t integer_of(const redisReply* reply) {
    return reply && reply->type == REDIS_REPLY_INTEGER ? reply->integer : 0;
}

// Compared with ledger times that the scripts take from the Redis server's TIME, so any skew
// between this clock and the server's shifts the cutoff by that much.
std::int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Scripts take milliseconds, e.g. 30 s gives "30000".
std::string ms(std::chrono::seconds s) {
    return std::to_string(std::chrono::milliseconds(s).count());
}

// "ms bytes seq chatHash", as the published script files it. Anything else in the
// list (another program may write to this Redis) is left out of /api/ledger.
std::optional<LedgerEntry> parse_ledger_entry(std::string_view text) {
    // Takes the word before the first space and leaves text after it; with no space left it
    // returns the whole rest and text becomes empty.
    const auto next = [&text]() {
        const auto space = text.find(' ');
        std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        return word;
    };
    // Rejects an empty word, overflow and trailing characters: "12x" fails because from_chars
    // stops before the x.
    const auto whole_number = [](std::string_view word, auto& out) {
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
        return !word.empty() && ec == std::errc{} && end == word.data() + word.size();
    };
    LedgerEntry entry;
    // The first three words are taken in order; whatever remains, spaces included, must pass as
    // the chat hash.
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

// SHA-256 of the room behind a fixed label; the first 16 bytes become 32 lowercase hex digits, two
// per byte, high nibble first.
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

// Packets are kept only when both the keep time and the per-room count are positive.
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
    // The link stores pointers to these members, so this object must outlive the link's use of
    // them; they are registered before the link's start(), as add_script requires.
    for (const RedisScript* script : {&published_, &seen_, &expire_, &replay_, &counts_}) {
        link_.add_script(*script);
    }
    link_.on_beat([this] { refresh(); });
}

std::string RedisStore::sender_id(std::uint64_t member) const {
    return process_id_ + "." + std::to_string(member);
}

// An empty ledger argument makes the script skip the ledger, an empty frame makes it only count
// the message, and a missing client id falls back to the sender id. No callback is given, so a
// failure goes unnoticed.
void RedisStore::published(std::string_view room, std::uint64_t sender, const std::string& client,
                           const std::string& id, const LedgerEntry* entry, Frame kept) {
    const auto& r = retention_;
    link_.send({"EVALSHA", published_.sha, "0", link_.prefix(),
                entry ? std::to_string(entry->bytes) + " " + entry->seq + " " + entry->chat_hash
                      : std::string(),
                std::to_string(r.ledger_size), ms(r.ledger_for), redis_room_digest(room),
                std::to_string(max_seen_rooms), sender_id(sender),
                client.empty() ? sender_id(sender) : client, kept ? kept->text() : std::string(),
                ms(r.keep_for), std::to_string(r.keep_per_room), std::to_string(r.keep_room_bytes),
                std::to_string(r.keep_sender_bytes), std::to_string(r.keep_total_bytes), id,
                std::to_string(kept_key_cost)});
}

void RedisStore::room_seen(std::string_view room) {
    link_.send({"EVALSHA", seen_.sha, "0", link_.prefix(), redis_room_digest(room),
                std::to_string(max_seen_rooms)});
}

void RedisStore::replay(std::string_view room, std::uint64_t member,
                        const std::shared_ptr<Replay>& replay) {
    Args args{"EVALSHA",
              replay_.sha,
              "0",
              link_.prefix(),
              redis_room_digest(room),
              sender_id(member),
              ms(retention_.keep_for)};
    // Read once the room's subscription is in place, so a packet is either kept by
    // then or heard live; handed over once every packet published before the read
    // has arrived, so the joiner can tell the kept ones it has had live by their ids.
    // A large packet heard live is read by reference on the command connection: a
    // PING behind those reads means its frame has reached the joiner by then too.
    auto read = [this, args = std::move(args), replay]() mutable {
        link_.command(std::move(args), [this, replay](const redisReply* reply) {
            std::vector<Replay::Entry> entries;
            if (reply && reply->type == REDIS_REPLY_ARRAY) {
                // Elements are read as id, cost pairs; an odd trailing element is ignored and a
                // cost that does not parse stays 0.
                for (std::size_t i = 0; i + 1 < reply->elements; i += 2) {
                    std::size_t cost = 0;
                    const auto text = text_of(reply->element[i + 1]);
                    std::from_chars(text.data(), text.data() + text.size(), cost);
                    entries.push_back(
                        {std::string(text_of(reply->element[i])), cost, nullptr, false});
                }
            }
            link_.after_subscriber_barrier([this, replay, entries = std::move(entries)]() mutable {
                link_.command({"PING"}, [this, replay,
                                         entries = std::move(entries)](const redisReply*) mutable {
                    replay->fill(std::move(entries), [this](auto ids, auto done) {
                        fetch(std::move(ids), std::move(done));
                    });
                });
            });
        });
    };
    // replay may be called on any thread, but the barrier may only be set up on the link's thread.
    link_.post([this, read = std::move(read)]() mutable {
        link_.after_subscriber_barrier(std::move(read));
    });
}

// Frames come back in the order of ids. Only the ids no joiner still holds go to MGET, and wanted
// maps each MGET position back to its index: for ids {a, b, c} with b held, it sends MGET a c and
// wanted is {0, 2}.
void RedisStore::fetch(std::vector<std::string> ids, std::function<void(std::vector<Frame>)> done) {
    std::vector<Frame> frames(ids.size());
    Args args{"MGET"};
    std::vector<std::size_t> wanted;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (auto held = fetched_.find(ids[i]); held != fetched_.end()) {
                frames[i] = held->second.lock();
            }
            if (frames[i]) continue;
            wanted.push_back(i);
            args.push_back(link_.prefix() + "kept:f:" + ids[i]);
        }
    }
    // Everything is shared already: done runs at once on the caller's thread.
    if (wanted.empty()) return done(std::move(frames));
    link_.send(std::move(args), [this, ids = std::move(ids), frames = std::move(frames),
                                 wanted = std::move(wanted),
                                 done = std::move(done)](const redisReply* reply) mutable {
        // On a missing or malformed reply done still runs, with nullptr for each frame not found,
        // as also for keys that have expired (nil).
        if (reply && reply->type == REDIS_REPLY_ARRAY && reply->elements == wanted.size()) {
            std::lock_guard lock(mutex_);
            // Forget the frames nobody holds any more, now and then.
            if (fetched_.size() > 4 * wanted.size() + 1024) {
                std::erase_if(fetched_, [](const auto& item) { return item.second.expired(); });
            }
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                const redisReply* element = reply->element[i];
                if (element->type != REDIS_REPLY_STRING) continue;
                Frame frame = frame_of(text_of(element));
                // Only a weak reference is kept, so the frame lives as long as some joiner holds
                // it.
                fetched_[ids[wanted[i]]] = frame;
                frames[wanted[i]] = std::move(frame);
            }
        }
        done(std::move(frames));
    });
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
    link_.send({"EVALSHA", expire_.sha, "0", link_.prefix(), ms(retention_.keep_for)});
}

// Uses command, not send: this runs on the link's thread each beat and stays out of the
// publishers' bound.
void RedisStore::refresh() {
    Args args{"EVALSHA",
              counts_.sha,
              "0",
              link_.prefix(),
              std::to_string(retention_.ledger_size),
              ms(retention_.ledger_for)};
    link_.command(std::move(args), [this](const redisReply* reply) {
        // On any reply but a three-element array, the cached counts and ledger keep their previous
        // values.
        if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 3) return;
        std::vector<LedgerEntry> entries;
        const redisReply* ledger = reply->element[2];
        // A non-array ledger element yields an empty list, which still replaces the cache below.
        for (std::size_t i = 0; ledger->type == REDIS_REPLY_ARRAY && i < ledger->elements; ++i) {
            if (auto entry = parse_ledger_entry(text_of(ledger->element[i]))) {
                entries.push_back(std::move(*entry));
            }
        }
        // Parsing runs before the lock, so readers are held only for the swap.
        std::lock_guard lock(mutex_);
        totals_.messages = static_cast<std::uint64_t>(integer_of(reply->element[0]));
        totals_.chats = static_cast<std::uint64_t>(integer_of(reply->element[1]));
        ledger_cache_ = std::move(entries);
    });
}

}  // namespace keldorix::relay
