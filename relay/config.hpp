// Relay settings: read once from the command line, read-only afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keldorix::relay {

// A token bucket's settings: `per_second` tokens come back, at most `burst` are held.
struct Rate {
    double per_second = 1;
    double burst = 1;
};

struct Limits {
    // A 10 MB file becomes a packet text of about 28 million characters; the frame
    // limit admits that with room for the envelope and nothing far beyond.
    std::size_t max_frame_bytes = 28u << 20;
    std::size_t max_room_length = 64;
    std::size_t max_nick_length = 64;
    std::size_t max_rooms_per_socket = 64;
    // A client whose unsent frames pass either bound is not read from, and the
    // publishers whose packets it waits for are not read either, until it catches up.
    std::size_t max_queue_bytes = 64u << 20;
    std::size_t max_queue_frames = 4096;
    // Unsent bytes over all clients (a frame counted once per receiver); past it every
    // publisher is paused until the total falls below it again.
    std::size_t max_total_queue_bytes = 1024u << 20;
    // A client with unsent frames that takes longer than this to take one is closed.
    std::chrono::seconds write_timeout{30};
    std::size_t max_connections = 50000;
    // What one client (an address; see session/address_book.hpp) may use over all
    // its sockets, and for a while after its last one has gone.
    std::size_t max_sockets_per_address = 256;
    Rate address_joins{50, 250};
    // Packets filed in the ledger and kept; past it a packet is relayed only.
    Rate address_packets{20, 200};
    // Changed presence announcements passed on, and connection requests.
    Rate address_announcements{0.5, 10};
    Rate address_requests{0.5, 10};
    // IPv6 clients are counted per prefix of this length (a /64 is one subscriber).
    unsigned ipv6_prefix_length = 64;
    Rate socket_joins{20, 100};
    // Presence room: an announcement or request is a few KB; a page announces every
    // 10 s and sends a request three times per connect.
    std::size_t max_presence_bytes = 32u << 10;
    Rate announcements{0.5, 10};
    Rate requests{0.5, 10};
    // Bytes of messages still arriving, over all sockets and per client. Past
    // either, the socket whose message adds to them is closed.
    std::size_t max_held_bytes = 512u << 20;
    std::size_t max_held_bytes_per_address = 64u << 20;
    // A message that has begun must keep coming at least this fast (bytes a second,
    // over each half of the idle time), or its socket is closed.
    std::size_t min_message_rate = 1024;
};

struct Retention {
    std::chrono::seconds keep_for{300};
    std::size_t keep_per_room = 50;
    std::size_t keep_total_bytes = 256u << 20;
    // Shares of that budget: past the room's share its own oldest go; a sender past
    // its share has no more kept; past the total the largest room's oldest go first.
    std::size_t keep_room_bytes = 64u << 20;
    std::size_t keep_sender_bytes = 64u << 20;
    std::chrono::seconds ledger_for{900};
    std::size_t ledger_size = 1000;
};

struct Config {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8080;
    std::string tls_cert;
    std::string tls_key;
    std::chrono::seconds idle_timeout{60};
    std::chrono::seconds drain_timeout{5};
    std::size_t threads = 0;  // threads serving sockets; 0: one per core
    // Several processes may listen on one port (SO_REUSEPORT); the kernel spreads
    // connections among them.
    bool reuse_port = false;
    // Reverse proxies whose PROXY header or X-Forwarded-For names the client.
    std::vector<std::string> trusted_proxies;
    // Shared state in Redis (--redis redis://HOST[:PORT]); empty: all in memory.
    std::string redis_host;
    std::uint16_t redis_port = 6379;
    // A Redis that leaves a command unanswered this long counts as lost.
    std::chrono::seconds redis_timeout{5};
    // Commands on their way to Redis and not yet answered, in bytes; past it,
    // publishers wait as for a slow receiver.
    std::size_t redis_queue_bytes = 32u << 20;
    Limits limits;
    Retention retention;
};

// What the command line asked for: run with a config, print help, or fail.
struct CommandLine {
    enum class Action { run, help, version, error };
    Action action = Action::run;
    Config config;
    std::string message;  // the error text when action == error
};

CommandLine parse_command_line(const std::vector<std::string>& args);
std::string help_text();

// "HOST:PORT", "[v6]:PORT" or ":PORT"; nullopt when it is none of these.
std::optional<std::pair<std::string, std::uint16_t>> parse_listen(const std::string& text);
// "redis://HOST[:PORT][/]" with an IP address or name; nullopt otherwise.
std::optional<std::pair<std::string, std::uint16_t>> parse_redis_url(const std::string& text);

}  // namespace keldorix::relay
