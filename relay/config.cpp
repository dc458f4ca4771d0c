/*
 * Turns the relay's command-line arguments into a Config and parses the listen-address and Redis
 * URL forms. parse_command_line walks the arguments and looks each name up in a table that
 * options() builds once. It takes the value from "--name=value" or from the next argument and
 * hands it to that option's setter. Most setters come from small factories that bind a member
 * pointer and a range. All numbers go through parse_number, so a value that is not wholly decimal
 * or lies out of range is refused.
 */
#include "config.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>

namespace keldorix::relay {
namespace {

// Accepts only a whole string of decimal digits whose value lies in [min, max]. For an unsigned
// type, from_chars takes no sign, leading space or prefix, and a value past 64 bits sets ec. So
// "", " 5", "+5", "5s" and "99999999999999999999" all yield nullopt. Example: ("300", 0, 604800)
// gives 300, while ("0", 1, 1024) gives nullopt.
std::optional<std::uint64_t> parse_number(const std::string& text, std::uint64_t min,
                                          std::uint64_t max) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// Each option takes one value; its setter reports whether the value was acceptable.
struct Option {
    // Matched exactly against the name part of an argument; each name appears in the table once.
    const char* name;
    // A false return makes parse_command_line stop with an "invalid value" error and discard the
    // Config, so a partial write by a failing setter does not matter.
    std::function<bool(Config&, const std::string&)> set;
};

// Builds a setter for a size_t field inside one of Config's member structs. The first pointer
// picks the struct and the second the field; c.*group.*field groups as (c.*group).*field. Example:
// count(&Config::limits, &Limits::max_rooms_per_socket, 1, 100000) refuses "0" and turns "10" into
// c.limits.max_rooms_per_socket = 10.
template <class T>
std::function<bool(Config&, const std::string&)> count(T Config::*group, std::size_t T::*field,
                                                       std::uint64_t min, std::uint64_t max) {
    return [=](Config& c, const std::string& v) {
        auto n = parse_number(v, min, max);
        if (!n) return false;
        c.*group.*field = static_cast<std::size_t>(*n);
        return true;
    };
}

// Setter for a duration held directly in Config, in whole seconds from min up to one week (604800
// s). The idle timeout passes min 2, the Redis timeout 1 and the drain timeout 0.
std::function<bool(Config&, const std::string&)> seconds(std::chrono::seconds Config::*field,
                                                         std::uint64_t min) {
    return [=](Config& c, const std::string& v) {
        auto n = parse_number(v, min, 7 * 24 * 3600);
        if (!n) return false;
        c.*field = std::chrono::seconds(*n);
        return true;
    };
}

// Like seconds() but for a Retention duration, with the range fixed at 0 to one week.
std::function<bool(Config&, const std::string&)> retention_seconds(
    std::chrono::seconds Retention::*field) {
    return [=](Config& c, const std::string& v) {
        auto n = parse_number(v, 0, 7 * 24 * 3600);
        if (!n) return false;
        c.retention.*field = std::chrono::seconds(*n);
        return true;
    };
}

// Setter for a per-second token bucket with n from 1 to 1000000: the refill is n a second and the
// burst is n times burst_factor. Example: --address-joins-per-second 50 with factor 5 gives
// Rate{50, 250}, the default in Limits.
std::function<bool(Config&, const std::string&)> rate(Rate Limits::*field, double burst_factor) {
    return [=](Config& c, const std::string& v) {
        auto n = parse_number(v, 1, 1000000);
        if (!n) return false;
        c.limits.*field = Rate{static_cast<double>(*n), static_cast<double>(*n) * burst_factor};
        return true;
    };
}

// Like count() but for a size_t field of Config itself rather than of a nested struct.
std::function<bool(Config&, const std::string&)> config_count(std::size_t Config::*field,
                                                              std::uint64_t min,
                                                              std::uint64_t max) {
    return [=](Config& c, const std::string& v) {
        auto n = parse_number(v, min, max);
        if (!n) return false;
        c.*field = static_cast<std::size_t>(*n);
        return true;
    };
}

// Setter for a rate given per minute: the refill is n/60 tokens a second, and the burst is a third
// of n but never under 10. Example: 30 gives Rate{0.5, 10}, the default; 60 gives Rate{1, 20}; 6
// gives Rate{0.1, 10}.
std::function<bool(Config&, const std::string&)> per_minute(Rate Limits::*field) {
    return [=](Config& c, const std::string& v) {
        auto n = parse_number(v, 1, 1000000);
        if (!n) return false;
        c.limits.*field = Rate{static_cast<double>(*n) / 60, std::max(10.0, *n / 3.0)};
        return true;
    };
}

// Declared ahead of options() because the --trusted-proxy setter calls it, and it is defined after
// the table.
bool is_ip_address(const std::string& text);

// The table is a function-local static, so it is built once on the first call and reused by every
// later parse. C++11 and later make that first initialisation thread-safe.
const std::vector<Option>& options() {
    constexpr std::uint64_t big = std::numeric_limits<std::uint32_t>::max();
    static const std::vector<Option> table = {
        {"--listen",
         [](Config& c, const std::string& v) {
             // Host and port are set only when the whole value parses.
             auto hp = parse_listen(v);
             if (!hp) return false;
             c.host = hp->first;
             c.port = hp->second;
             return true;
         }},
        {"--threads",
         [](Config& c, const std::string& v) {
             // Accepts 1 to 1024. Leaving --threads out keeps Config's default of 0 (one per
             // core), which this setter does not accept.
             auto n = parse_number(v, 1, 1024);
             if (!n) return false;
             c.threads = static_cast<std::size_t>(*n);
             return true;
         }},
        {"--tls-cert", [](Config& c, const std::string& v) { return !(c.tls_cert = v).empty(); }},
        {"--tls-key", [](Config& c, const std::string& v) { return !(c.tls_key = v).empty(); }},
        {"--keep-seconds", retention_seconds(&Retention::keep_for)},
        {"--keep-per-room", count(&Config::retention, &Retention::keep_per_room, 0, 100000)},
        {"--keep-bytes", count(&Config::retention, &Retention::keep_total_bytes, 0, 1ull << 40)},
        {"--keep-room-bytes",
         count(&Config::retention, &Retention::keep_room_bytes, 0, 1ull << 40)},
        {"--keep-sender-bytes",
         count(&Config::retention, &Retention::keep_sender_bytes, 0, 1ull << 40)},
        {"--ledger-seconds", retention_seconds(&Retention::ledger_for)},
        {"--ledger-size", count(&Config::retention, &Retention::ledger_size, 0, 1000000)},
        {"--max-frame-bytes", count(&Config::limits, &Limits::max_frame_bytes, 1024, 1ull << 32)},
        {"--max-room-length", count(&Config::limits, &Limits::max_room_length, 12, 4096)},
        {"--max-rooms", count(&Config::limits, &Limits::max_rooms_per_socket, 1, 100000)},
        {"--queue-bytes", count(&Config::limits, &Limits::max_queue_bytes, 1024, 1ull << 40)},
        {"--queue-frames", count(&Config::limits, &Limits::max_queue_frames, 1, big)},
        {"--max-total-queue-bytes",
         count(&Config::limits, &Limits::max_total_queue_bytes, 1024, 1ull << 42)},
        {"--write-timeout",
         [](Config& c, const std::string& v) {
             // Unlike seconds(), the range here is 1 s to one day, and the value goes into limits
             // rather than into Config itself.
             auto n = parse_number(v, 1, 24 * 3600);
             if (!n) return false;
             c.limits.write_timeout = std::chrono::seconds(*n);
             return true;
         }},
        {"--max-connections", count(&Config::limits, &Limits::max_connections, 1, big)},
        {"--max-sockets-per-address",
         count(&Config::limits, &Limits::max_sockets_per_address, 1, big)},
        {"--address-joins-per-second", rate(&Limits::address_joins, 5)},
        {"--address-packets-per-second", rate(&Limits::address_packets, 10)},
        {"--address-announcements-per-minute", per_minute(&Limits::address_announcements)},
        {"--address-requests-per-minute", per_minute(&Limits::address_requests)},
        {"--max-held-bytes-per-address",
         count(&Config::limits, &Limits::max_held_bytes_per_address, 1024, 1ull << 40)},
        {"--ipv6-prefix-length",
         [](Config& c, const std::string& v) {
             // The range is 1 to 128 bits; 0, which would put every IPv6 address in one prefix, is
             // refused.
             auto n = parse_number(v, 1, 128);
             if (!n) return false;
             c.limits.ipv6_prefix_length = static_cast<unsigned>(*n);
             return true;
         }},
        {"--trusted-proxy",
         [](Config& c, const std::string& v) {
             // Only a literal IPv4 or IPv6 address passes. Unlike the other options, a repeated
             // --trusted-proxy appends rather than overwrites.
             if (!is_ip_address(v)) return false;
             c.trusted_proxies.push_back(v);
             return true;
         }},
        {"--socket-joins-per-second", rate(&Limits::socket_joins, 5)},
        {"--max-presence-bytes",
         count(&Config::limits, &Limits::max_presence_bytes, 1024, 1ull << 32)},
        {"--announcements-per-minute", per_minute(&Limits::announcements)},
        {"--requests-per-minute", per_minute(&Limits::requests)},
        {"--max-held-bytes", count(&Config::limits, &Limits::max_held_bytes, 0, 1ull << 40)},
        {"--min-message-rate", count(&Config::limits, &Limits::min_message_rate, 0, 1ull << 32)},
        {"--idle-timeout", seconds(&Config::idle_timeout, 2)},
        {"--redis-timeout", seconds(&Config::redis_timeout, 1)},
        {"--redis-queue-bytes", config_count(&Config::redis_queue_bytes, 1u << 20, 1ull << 40)},
        {"--drain-timeout", seconds(&Config::drain_timeout, 0)},
        {"--redis",
         [](Config& c, const std::string& v) {
             if (v.empty()) {  // as an empty setting in a service file: in memory
                 // An empty redis_host is what selects in-memory state. The last --redis given
                 // wins, so a later one with a URL turns Redis back on.
                 c.redis_host.clear();
                 return true;
             }
             auto hp = parse_redis_url(v);
             if (!hp) return false;
             c.redis_host = hp->first;
             c.redis_port = hp->second;
             return true;
         }},
    };
    return table;
}

bool is_ip_address(const std::string& text) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

}  // namespace

std::optional<std::pair<std::string, std::uint16_t>> parse_listen(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;  // a bare IPv6 address needs brackets
    }
    if (host.empty()) host = "0.0.0.0";
    auto port = parse_number(text.substr(colon + 1), 0, 65535);
    if (!port) return std::nullopt;
    return std::pair{host, static_cast<std::uint16_t>(*port)};
}

std::optional<std::pair<std::string, std::uint16_t>> parse_redis_url(const std::string& text) {
    constexpr std::string_view scheme = "redis://";
    if (!text.starts_with(scheme)) return std::nullopt;
    std::string rest = text.substr(scheme.size());
    if (rest.ends_with('/')) rest.pop_back();
    if (rest.find_first_of("/@?#") != std::string::npos) return std::nullopt;
    std::string host = rest;
    std::uint16_t port = 6379;
    const auto bracket = rest.rfind(']');
    const auto colon = rest.rfind(':');
    // A colon counts as the port separator only when it comes after the last ']'. Example: in
    // "[::1]" the last colon is at 3 and ']' at 4, so no port is read and 6379 stays. In
    // "[::1]:6380" the colon at 5 follows ']' at 4, giving port 6380 and host "[::1]".
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        auto n = parse_number(rest.substr(colon + 1), 1, 65535);
        if (!n) return std::nullopt;
        port = static_cast<std::uint16_t>(*n);
        host = rest.substr(0, colon);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;  // a bare IPv6 address needs brackets
    }
    if (host.empty()) return std::nullopt;
    return std::pair{host, port};
}

// Reads the arguments left to right and returns at the first error, help or version request.
// --help and --version win only if they are reached before an error: "--threads 0 --help" gives
// the error.
CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        if (name == "--help" || name == "-h") return {CommandLine::Action::help, {}, {}};
        if (name == "--version") return {CommandLine::Action::version, {}, {}};
        // The only flag without a value, so it is handled before the table lookup, which expects
        // every option to take a value.
        if (name == "--reuse-port") {
            out.config.reuse_port = true;
            continue;
        }

        std::optional<std::string> value;
        // Splits at the first '=', so the value may itself hold '=' or be empty; "--redis=" sets
        // an empty value and so selects in-memory state. An argument that does not start with "--"
        // is looked up whole.
        if (auto eq = name.find('='); eq != std::string::npos && name.starts_with("--")) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const Option* option = nullptr;
        for (const auto& o : options()) {
            if (name == o.name) option = &o;
        }
        if (!option) {
            return {CommandLine::Action::error, {}, "unknown option " + name + " (see --help)"};
        }
        // Without '=', the next argument is the value whatever it looks like, so "--listen
        // --threads" hands "--threads" to the listen setter, which fails.
        if (!value) {
            if (i + 1 >= args.size()) {
                return {CommandLine::Action::error, {}, name + " needs a value"};
            }
            value = args[++i];
        }
        if (!option->set(out.config, *value)) {
            return {CommandLine::Action::error, {}, "invalid value for " + name + ": " + *value};
        }
    }
    // Checked after all arguments, so the two may come in either order; setting only one of them
    // is an error.
    if (out.config.tls_cert.empty() != out.config.tls_key.empty()) {
        return {CommandLine::Action::error, {}, "--tls-cert and --tls-key go together"};
    }
    return out;
}

std::string help_text() {
    // The defaults quoted here are literal text, not read from Config, so they agree with
    // config.hpp only while both are edited together. For example, 29360128 is 28 << 20 and
    // 268435456 is 256 << 20.
    return R"(Usage: keldorix-relay [options]

Forwards KELDORIX packets between the members of a room over WebSocket (any
path) and answers HTTP on the same port: GET /health, /api/stats, /api/ledger.
It logs no addresses, nicks or contents. SIGTERM or SIGINT closes every socket
gracefully and exits 0.

Network:
  --listen HOST:PORT       address to listen on (default 127.0.0.1:8080;
                           "[::1]:8080" for IPv6, port 0 picks a free port,
                           which is printed on the first line of output)
  --tls-cert FILE          PEM certificate chain: serve wss:// and https://
  --tls-key FILE           PEM private key for --tls-cert
  --idle-timeout SECONDS   close a WebSocket that sends nothing, not even a
                           pong, for this long; a ping goes out at half of it
                           (default 60)
  --drain-timeout SECONDS  on SIGTERM, how long to wait for sockets to close
                           before exiting anyway (default 5)
  --reuse-port             let several relay processes listen on the same
                           port (SO_REUSEPORT); the kernel spreads new
                           connections among them
  --threads N              threads serving sockets, each new socket going to
                           the next; members on different threads share
                           rooms as if on one (default: one per CPU core)

Cluster:
  --redis URL              share rooms, kept packets, the ledger, the counts
                           and presence with every relay using the same
                           Redis, e.g. redis://127.0.0.1:6379 (one Redis
                           server, not Redis Cluster); /api/stats and
                           /api/ledger are then up to a second old. A lost
                           Redis is reconnected to; meanwhile local members
                           keep talking among themselves. Without it, or with
                           an empty URL, all state is in this process's memory
  --redis-timeout SECONDS  a Redis that answers nothing this long while a
                           command waits counts as lost, as if its connection
                           had dropped; a busy one that keeps answering does
                           not (default 5)
  --redis-queue-bytes N    bytes on their way to Redis and not yet answered;
                           past it the publishers are not read until Redis has
                           taken them, as for a slow receiver (default 33554432)

Retention (conversation rooms; the presence room "__presence__" keeps nothing):
  --keep-seconds N         keep relayed packets this long and send them again
                           on every join, marked replayed (default 300)
  --keep-per-room N        at most this many kept packets per room (default 50)
  --keep-bytes N           total bytes of kept packets (default 268435456);
                           past it the oldest packets of the room holding the
                           most go first, so no client evicts another's
  --keep-room-bytes N      one room's share: past it that room's oldest go
                           (default 67108864)
  --keep-sender-bytes N    one socket's share: past it its packets are still
                           relayed but no more are kept (default 67108864)
  --ledger-seconds N       keep public ledger entries this long (default 900)
  --ledger-size N          at most this many ledger entries (default 1000)

Limits:
  --max-frame-bytes N      largest WebSocket message accepted; a bigger one
                           closes that socket (default 29360128, which admits
                           a 10 MB file packet)
  --max-room-length N      longest room name (default 64)
  --max-rooms N            rooms one socket may join; a join past it is
                           refused with a "join_refused" frame (default 64)
  --queue-bytes N          unsent bytes a client may fall behind; past it the
                           relay stops reading from it and from the senders
                           of what it waits for, until it catches up; TCP
                           then slows those senders (default 67108864)
  --queue-frames N         the same bound in frames (default 4096)
  --write-timeout SECONDS  close a client that has unsent frames and takes
                           none of them for this long (default 30)
  --max-total-queue-bytes N
                           unsent bytes over all clients, a frame counted
                           once per receiver; past it no publisher is read
                           until the total falls again (default 1073741824)
  --max-connections N      sockets served at once; more are closed at once
                           (default 50000)

Per client: a client is an IP address (IPv6: a prefix of it), or, behind a
trusted proxy, the address the proxy names. Its limits hold over all its
sockets and outlive its last one until they have filled up again, so
reconnecting renews none of them.
  --trusted-proxy ADDRESS  a reverse proxy (repeat for several): on its
                           connections the client is the address of a PROXY
                           protocol v2 header, or else the last address in
                           X-Forwarded-For that is no trusted proxy; those
                           headers from any other peer are not read
  --ipv6-prefix-length N   IPv6 clients are counted per prefix of N bits
                           (default 64: a /64 is one subscriber)
  --max-sockets-per-address N
                           open sockets of one client; more are closed at once
                           (default 256)
  --address-joins-per-second N
                           joins of one client; bursts of five times that
                           pass; more are refused with reason "address_limit"
                           (default 50)
  --address-packets-per-second N
                           conversation packets of one client filed in the
                           ledger and kept for later joiners, bursts of ten
                           times that; more are relayed, not filed or kept
                           (default 20)
  --address-announcements-per-minute N
                           changed presence announcements of one client passed
                           on (default 30, bursts of 10); more are dropped
  --address-requests-per-minute N
                           connection requests of one client (default 30,
                           bursts of 10); more are dropped
  --max-held-bytes-per-address N
                           bytes of one client's messages still arriving; past
                           it the socket adding to them is closed (default
                           67108864)
  --socket-joins-per-second N
                           joins from one socket, bursts of five times; more
                           are refused with reason "rate" (default 20)

Presence room ("__presence__"): only packets with pType "presence" (an
announcement) or "conn_request" pass. The relay keeps each socket's latest
announcement, gives it to every later joiner, and sends it on only when it
changed (the time stamp "ts" aside); a request goes only to the sockets whose
announced avatarHint equals its targetHash.
  --max-presence-bytes N   largest presence message; bigger ones are dropped
                           (default 32768)
  --announcements-per-minute N
                           announcements one socket may send; more are
                           dropped (default 30, bursts of 10)
  --requests-per-minute N  connection requests one socket may send; more are
                           dropped (default 30, bursts of 10)

Rooms: only members publish; a packet to a room the socket has not joined is
dropped. {"type":"leave","chatHash":ROOM} leaves a room. A refused join is
answered {"type":"join_refused","chatHash":ROOM,"reason":R} with R one of
room_limit, bad_name, rate, address_limit. The public ledger shows the first
12 hex digits of SHA-256 over a room's name, never the name. Addresses are
only counted in memory, never logged.
  --max-held-bytes N       bytes of messages still arriving, over all sockets;
                           past it the socket whose message adds to them is
                           closed (default 536870912; see also
                           --max-held-bytes-per-address)
  --min-message-rate N     a message that has begun must keep coming at N
                           bytes a second or more, over each half of the idle
                           timeout, or its socket is closed (default 1024)

  --help                   show this text
  --version                show the version
)";
}

}  // namespace keldorix::relay
