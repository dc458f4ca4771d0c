// Relay settings: read once from the command line, read-only afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keldorix::relay {

struct Limits {
    // A 10 MB file becomes a packet text of about 28 million characters; the frame
    // limit admits that with room for the envelope and nothing far beyond.
    std::size_t max_frame_bytes = 28u << 20;
    std::size_t max_room_length = 64;
    std::size_t max_nick_length = 64;
    std::size_t max_rooms_per_socket = 64;
    // A client whose unsent frames pass either bound is cut off.
    std::size_t max_queue_bytes = 64u << 20;
    std::size_t max_queue_frames = 4096;
    std::size_t max_connections = 50000;
    // Bytes of messages still arriving, over all sockets. Past it, a socket holding
    // more than 1 MiB of an unfinished message is closed.
    std::size_t max_held_bytes = 512u << 20;
};

struct Retention {
    std::chrono::seconds keep_for{300};
    std::size_t keep_per_room = 50;
    std::size_t keep_total_bytes = 256u << 20;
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

}  // namespace keldorix::relay
