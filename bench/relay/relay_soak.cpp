// Soak and chaos run for keldorix-relay (see bench/README.md): two relay processes on
// one Redis, honest pairs conversing through them, hostile clients running the
// attacks of the relay's security reviews, and faults: Redis paused, Redis killed and
// started again (empty), one relay stopped and started again. At the end it prints,
// for the honest pairs, the packets lost and duplicated (apart, those sent inside a
// fall-back window), the peak resident memory of each relay and of Redis, and every
// sanitizer report the relays wrote (run it on an AddressSanitizer build).
//
//   relay_soak --relay BUILD/relay/keldorix-relay [--minutes 10] [--pairs 12]
//              [--out DIR] [--redis-server redis-server]
//
// Exits 1 when an honest packet was lost or duplicated outside the windows, or a
// sanitizer reported anything.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Command-line settings; main fills them from flag/value pairs, and every field except relay has a
// default, so only --relay is required.
struct Options {
    std::string relay;
    std::string redis_server = "redis-server";
    int minutes = 10;
    int pairs = 12;
    fs::path out = fs::temp_directory_path() / "keldorix-relay-soak";
};

// Taken once when the program starts, before main runs; every time printed by say and every send
// time and window bound is in seconds since this point, so they can be compared directly.
const Clock::time_point started = Clock::now();
double seconds_since_start(Clock::time_point t = Clock::now()) {
    return std::chrono::duration<double>(t - started).count();
}

// Log lines can come from the honest threads, the attack thread and main at once; the
// function-local mutex keeps each line whole, and the flush makes the log readable while the run
// is still going.
void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::printf("[%7.1f s] %s\n", seconds_since_start(), line.c_str());
    std::fflush(stdout);
}

// ---------------------------------------------------------------- processes

std::uint16_t free_port() {
    // Binds to port 0 on loopback (the address struct is zeroed), so the kernel picks an unused
    // port, reads it back with getsockname, then releases it for a child process to listen on.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A child process with its standard output and error in files of its own.
struct Child {
    std::vector<std::string> argv;
    fs::path out, err;
    pid_t pid = -1;
    // Peak resident memory in KiB. VmHWM belongs to one process and starts again at zero after a
    // restart, so the maximum is kept here across every pid this Child has had.
    long peak_kib = 0;  // over every life of it

    // In the forked child, stdout and stderr are redirected to the two files before exec. O_APPEND
    // lets a restarted process add to the same logs, so sanitizer output from every life stays in
    // one file. If execvp fails, the child exits with 127.
    void start() {
        pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    // Reads VmHWM from /proc for the current pid. Does nothing while no process is running (pid is
    // -1 after stop), so it is harmless to call from the sampling loop during a restart.
    void sample() {
        if (pid <= 0) return;
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmHWM:"))
                peak_kib = std::max(peak_kib, std::stol(line.substr(6)));
        }
    }
    // `signal`, then wait for it to end; its exit code (-1 when a signal ended it).
    int stop(int signal = SIGTERM, std::chrono::seconds grace = 20s) {
        // Samples once more before the signal, because the /proc entry disappears as soon as the
        // process is reaped.
        if (pid <= 0) return -1;
        sample();
        ::kill(pid, signal);
        const auto deadline = Clock::now() + grace;
        int status = 0;
        // Polls with WNOHANG every 20 ms rather than blocking, so a process that ignores the
        // signal can be killed with SIGKILL once the grace period runs out.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        pid = -1;
        // Only a normal exit gives a code. Death by a signal, including the SIGKILL used by Redis
        // faults and after the grace period, returns -1, and main treats that as a failure for the
        // relays.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Returns the whole file as a string. It uses no member, so main calls it on one Child to read
    // another relay's log.
    std::string text(const fs::path& file) const {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// A single TCP connect attempt; success means something is listening on the port.
bool port_answers(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Retries every 50 ms until the port accepts a connection or `limit` passes. After a start or
// restart, this is how main knows a child process is ready.
bool wait_for_port(std::uint16_t port, std::chrono::seconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    while (!port_answers(port)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// ---------------------------------------------------------------- a small blocking client

std::string client_frame(std::string_view text, unsigned char opcode = 0x1, bool last = true) {
    // Builds one client-to-server WebSocket frame. The FIN bit and opcode go in the first byte,
    // the mask bit is always set, and the length uses 7, 16 or 64 bits. Example: a 200-byte text
    // gives 0x81, 0xFE, 0x00, 0xC8, four mask bytes, then 200 masked bytes, for 208 bytes in all.
    std::string frame(1, static_cast<char>((last ? 0x80 : 0) | opcode));
    const std::size_t n = text.size();
    if (n < 126) {
        frame += static_cast<char>(0x80 | n);
    } else if (n <= 0xffff) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((n >> shift) & 0xff);
    }
    // Client frames must be masked. A fixed key is enough here, since each payload byte is XORed
    // with mask[i % 4].
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    const std::size_t at = frame.size();
    frame += text;
    for (std::size_t i = 0; i < n; ++i) frame[at + i] ^= mask[i % 4];
    return frame;
}

// One WebSocket over a blocking socket, from a chosen loopback address. Frames from
// the relay are taken apart only as far as the counting needs.
class Socket {
  public:
    // Binds the socket to `source` before connecting. Each honest client therefore reaches the
    // relay from its own 127.0.1.x address, while every hostile client shares 127.0.0.1. A
    // non-zero `receive_buffer` sets SO_RCVBUF before the connection is made.
    Socket(std::uint16_t port, const std::string& source, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        const std::string request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        // If connect or the request fails, open_ stays false, and callers such as Honest::run
        // treat the Socket as dead and build a new one.
        if (!raw(request)) return;
        std::string answer;
        char c = 0;
        // Reads the handshake reply one byte at a time, stopping at the blank line. Any frame
        // bytes the relay sends straight after the 101 response are therefore left in the socket
        // for read() to parse. Each byte waits at most 5 s.
        while (!answer.ends_with("\r\n\r\n") && wait_readable(5s) && ::recv(fd_, &c, 1, 0) == 1) {
            answer += c;
        }
        open_ = answer.starts_with("HTTP/1.1 101");
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool open() const { return open_; }
    // Loops until every byte has gone out, since send can accept only part of a large frame.
    // MSG_NOSIGNAL turns a reset peer into an error instead of SIGPIPE. On failure the assignment
    // marks the socket closed and returns false.
    bool raw(std::string_view bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return open_ = false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool send(const json& message) { return raw(client_frame(message.dump())); }
    bool join(const std::string& room, const std::string& nick) {
        return send({{"type", "join"}, {"chatHash", room}, {"nick", nick}});
    }
    // Whole text messages that arrived within `wait` (and whatever followed at once).
    std::vector<std::string> read(std::chrono::milliseconds wait) {
        std::vector<std::string> out;
        char chunk[65536];
        bool first = true;
        // Only the first poll waits the full `wait`; later polls use zero. The call therefore
        // returns as soon as the relay pauses, after taking whatever was already queued.
        while (open_ && wait_readable(first ? wait : 0ms)) {
            first = false;
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // Zero means the peer closed the connection and a negative value is an error; both
            // mark the socket closed so the owner reconnects.
            if (n <= 0) {
                open_ = false;
                break;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
            take_frames(out);
        }
        return out;
    }
    // Bytes read and dropped, at most `limit`.
    std::size_t drain(std::size_t limit, std::chrono::milliseconds wait) {
        std::size_t total = 0;
        char chunk[65536];
        while (open_ && total < limit && wait_readable(wait)) {
            // The recv size is capped at what is left of `limit`, so the total never goes past it.
            const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, limit - total), 0);
            if (n <= 0) {
                open_ = false;
                break;
            }
            total += static_cast<std::size_t>(n);
        }
        return total;
    }

  private:
    bool wait_readable(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
    }
    // Parses as many complete frames from buffer_ as it holds and leaves a partial frame for the
    // next recv. Server frames carry no mask, so the payload follows the length straight away.
    // Example: bytes 0x81 0x7E 0x01 0x00 give a 256-byte text frame with a 4-byte header, which is
    // taken only once 260 bytes are buffered.
    void take_frames(std::vector<std::string>& out) {
        for (;;) {
            if (buffer_.size() < 2) return;
            const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
            std::size_t header = 2, size = b[1] & 0x7f;
            if (size == 126) {
                if (buffer_.size() < 4) return;
                size = (std::size_t(b[2]) << 8) | b[3];
                header = 4;
            } else if (size == 127) {
                if (buffer_.size() < 10) return;
                size = 0;
                for (int i = 2; i < 10; ++i) size = (size << 8) | b[i];
                header = 10;
            }
            if (buffer_.size() < header + size) return;
            // Only text frames (opcode 1) are returned. A close frame (opcode 8) marks the socket
            // closed. Anything else, such as pongs and continuation frames, is removed from the
            // buffer without a trace.
            if ((b[0] & 0x0f) == 0x1) out.push_back(buffer_.substr(header, size));
            if ((b[0] & 0x0f) == 0x8) open_ = false;
            buffer_.erase(0, header + size);
        }
    }

    int fd_ = -1;
    bool open_ = false;
    std::string buffer_;
};

// ---------------------------------------------------------------- the run

struct Window {
    std::string what;
    // from and to are closed bounds, compared against a packet's send time in main's tally.
    double from, to;  // seconds since the start
};

// Shared by every honest thread and by main, always under `mutex`. A direction key is "pair:side"
// of the sender, so the sender's key (direction_out) and the receiver's key (direction_in) name
// the same entry.
struct Tally {
    std::mutex mutex;
    // Per direction ("pair:from"), the send time of every packet sent, by number.
    std::map<std::string, std::map<int, double>> sent;
    // Per direction, how often each number arrived live and replayed.
    std::map<std::string, std::map<int, std::pair<int, int>>> received;
    std::vector<Window> windows;
    std::set<std::string> cross;  // directions between the two relays
};

class Honest {
  public:
    // Side 0 and side 1 of a pair compute the same room name: the 16 hex digits of (pair + 1)
    // times a fixed constant. The source address is 127.0.1.(2 + 2·pair + side); for example pair
    // 3, side 1 gets 127.0.1.9. `port` is a reference to a port held by main and is read again at
    // every reconnect.
    Honest(Tally& tally, int pair, int side, std::uint16_t& port, bool files)
        : tally_(tally), pair_(pair), side_(side), port_(port), files_(files) {
        source_ = "127.0.1." + std::to_string(2 + pair * 2 + side);
        char name[17];
        std::snprintf(name, sizeof name, "%016llx",
                      static_cast<unsigned long long>(pair + 1) * 0x9e3779b97f4a7c15ull);
        room_ = name;
    }
    // The direction this client receives on is the other side's outgoing direction. For pair 4 on
    // side 0, that is "4:1".
    std::string direction_in() const {
        return std::to_string(pair_) + ":" + std::to_string(1 - side_);
    }
    std::string direction_out() const {
        return std::to_string(pair_) + ":" + std::to_string(side_);
    }

    void run(const std::atomic<bool>& sending, const std::atomic<bool>& running) {
        // Seeded from the client's own index, so each client's send timing repeats from run to run
        // but differs from the others'.
        std::mt19937 random(static_cast<unsigned>(pair_ * 2 + side_));
        auto next_send = Clock::now() + std::chrono::milliseconds(random() % 500);
        // Files start later for higher pairs (60 s, plus 7 s per pair), so the 10 MiB sends do not
        // all fall at the same moment.
        auto next_file = Clock::now() + std::chrono::seconds(60 + pair_ * 7);
        while (running) {
            // Reconnects when there is no socket or the relay closed it, for example during a
            // relay b restart. A failed attempt waits 1 s. The join is sent again after every
            // reconnect because a new connection is in no room.
            if (!socket_ || !socket_->open()) {
                socket_.reset();
                socket_ = std::make_unique<Socket>(port_, source_);
                if (!socket_->open()) {
                    std::this_thread::sleep_for(1s);
                    continue;
                }
                socket_->join(room_, "honest" + std::to_string(pair_ * 2 + side_));
            }
            // The 50 ms read also paces this loop, so it does not spin while waiting for the next
            // send time.
            for (const auto& text : socket_->read(50ms)) take(text);
            if (sending && Clock::now() >= next_send) {
                // Text packets go out every 400–599 ms. A file takes a text packet's turn, at most
                // once every 150 s, and only on clients created with files enabled.
                next_send = Clock::now() + 400ms + std::chrono::milliseconds(random() % 200);
                const bool file = files_ && Clock::now() >= next_file;
                if (file) next_file = Clock::now() + 150s;
                send(file);
            }
        }
    }

  private:
    void send(bool file) {
        // The number is used even if the send fails. A failed packet then leaves a gap in `sent`
        // and is never counted as lost.
        const int n = ++seq_;
        json payload{{"iv", "00112233445566778899aabb"},
                     {"ct", file ? std::string(10u << 20, 'f') : std::string(64, 'c')},
                     {"type", file ? "file" : "text"},
                     {"from", side_},
                     {"n", n}};
        // The time is read before the send, so a large frame's send time is the moment it started,
        // which is what the fault windows are compared with.
        const double at = seconds_since_start();
        if (!socket_->send(
                {{"type", "packet"}, {"chatHash", room_}, {"seq", n}, {"payload", payload}})) {
            return;  // not sent: a page would keep it for copying by hand
        }
        std::lock_guard lock(tally_.mutex);
        tally_.sent[direction_out()][n] = at;
    }
    void take(const std::string& text) {
        // Parsed without exceptions: text that is not JSON becomes a discarded value, fails the
        // object check and is ignored. So are other message types and payloads without "n", such
        // as the relay's own notices.
        const json frame = json::parse(text, nullptr, false);
        if (!frame.is_object() || frame.value("type", "") != "packet") return;
        const json& payload = frame["payload"];
        if (!payload.is_object() || !payload.contains("n")) return;
        // A packet marked "replayed" is counted in the second slot and a live one in the first, so
        // main can tell a duplicate from a packet that arrived live and then again as a replay.
        const bool replayed = payload.value("replayed", false);
        std::lock_guard lock(tally_.mutex);
        auto& counts = tally_.received[direction_in()][payload["n"].get<int>()];
        (replayed ? counts.second : counts.first)++;
    }

    Tally& tally_;
    int pair_, side_;
    std::uint16_t& port_;
    bool files_;
    std::string source_, room_;
    std::unique_ptr<Socket> socket_;
    int seq_ = 0;
};

// ---------------------------------------------------------------- hostile clients

using Attack = std::function<void(std::uint16_t a, std::uint16_t b)>;
const std::string hostile = "127.0.0.1";

// A packet message whose ciphertext is `ct_bytes` of filler, with no "n" in its payload, so honest
// clients in other rooms would ignore it anyway.
json packet(const std::string& room, int seq, std::size_t ct_bytes) {
    return {{"type", "packet"},
            {"chatHash", room},
            {"seq", seq},
            {"payload",
             {{"iv", "00112233445566778899aabb"},
              {"ct", std::string(ct_bytes, 'e')},
              {"type", "text"}}}};
}

// Each attack receives the ports of relay a and relay b, and opens its sockets when it runs. All
// sockets are closed by their destructors when the lambda returns. The last attack is the only one
// that uses `redis_port`, which the lambda captures.
std::vector<std::pair<const char*, Attack>> attacks(int redis_port) {
    return {
        {"a reader stops, pings, and reads again behind large packets",
         [](std::uint16_t a, std::uint16_t) {
             // The reader joins but never reads before its ping. Its pong then has to queue behind
             // an 8 MiB and a 20 MiB packet before the reader drains up to 64 MiB.
             Socket sender(a, hostile), reader(a, hostile);
             sender.join("hostile-pong-room", "s");
             reader.join("hostile-pong-room", "r");
             sender.read(200ms);
             sender.send(packet("hostile-pong-room", 1, 8u << 20));
             reader.raw(client_frame("ping", 0x9));
             sender.send(packet("hostile-pong-room", 2, 20u << 20));
             std::this_thread::sleep_for(500ms);
             reader.drain(64u << 20, 2s);
         }},
        {"forty joins in one write to a room of large kept packets, never read",
         [](std::uint16_t a, std::uint16_t b) {
             // Four 2 MiB packets go into a room on relay a. Forty joins to that room then arrive
             // in one write to relay b from a socket that never reads.
             Socket filler(a, hostile);
             filler.join("hostile-kept-room", "f");
             for (int i = 0; i < 4; ++i) filler.send(packet("hostile-kept-room", i, 2u << 20));
             filler.read(500ms);
             Socket joiner(b, hostile);
             std::string joins;
             for (int i = 0; i < 40; ++i) {
                 joins += client_frame(json{
                     {"type", "join"},
                     {"chatHash", "hostile-kept-room"},
                     {"nick", "j"}}.dump());
             }
             joiner.raw(joins);
             std::this_thread::sleep_for(5s);
         }},
        {"64 KiB packets as fast as the relay takes them",
         [](std::uint16_t a, std::uint16_t b) {
             // The flood sends on relay a and the sink reads on relay b, so each 64 KiB packet
             // crosses through Redis. The sink drains up to 1 MiB between sends without waiting,
             // and the loop ends after 8 s or when the flood socket fails.
             Socket flood(a, hostile), sink(b, hostile);
             flood.join("hostile-flood-room", "f");
             sink.join("hostile-flood-room", "s");
             std::this_thread::sleep_for(300ms);
             const std::string frame =
                 client_frame(packet("hostile-flood-room", 1, 64 * 1024).dump());
             const auto until = Clock::now() + 8s;
             while (Clock::now() < until && flood.raw(frame)) sink.drain(1u << 20, 0ms);
         }},
        {"joiners that never read, in a large kept room and the presence room",
         [](std::uint16_t a, std::uint16_t) {
             // Six sockets join both rooms and never read, then stay open for 15 s before their
             // destructors close them.
             std::vector<std::unique_ptr<Socket>> stuck;
             for (int i = 0; i < 6; ++i) {
                 stuck.push_back(std::make_unique<Socket>(a, hostile));
                 stuck.back()->join("__presence__", "stuck");
                 stuck.back()->join("hostile-kept-room", "stuck");
             }
             std::this_thread::sleep_for(15s);
         }},
        {"joining and leaving the presence room over and over",
         [](std::uint16_t, std::uint16_t b) {
             // Thirty connections in turn, each joining the presence room on relay b, reading for
             // 30 ms and closing at the end of the loop body.
             for (int i = 0; i < 30; ++i) {
                 Socket s(b, hostile);
                 s.join("__presence__", "q");
                 s.read(30ms);
             }
         }},
        {"unfinished messages, and one trickled a byte at a time",
         [](std::uint16_t a, std::uint16_t) {
             // Each of the 20 sockets sends the first fragment (FIN clear) of a text message of
             // about 300 KiB that is never finished.
             std::vector<std::unique_ptr<Socket>> holders;
             const std::string head =
                 R"({"type":"packet","chatHash":"hostile","seq":1,"payload":{"ct":")";
             for (int i = 0; i < 20; ++i) {
                 holders.push_back(std::make_unique<Socket>(a, hostile));
                 holders.back()->raw(client_frame(head + std::string(300 * 1024, 'u'), 0x1, false));
             }
             for (int i = 0; i < 10; ++i) {
                 // Continuation frames (opcode 0) of one byte, still without FIN, sent at 1 s
                 // intervals on the first socket only.
                 holders.front()->raw(client_frame("x", 0x0, false));
                 std::this_thread::sleep_for(1s);
             }
         }},
        {"reconnections, each with a burst of changed announcements, and a forged hint",
         [](std::uint16_t a, std::uint16_t) {
             // Twenty connections, each sending ten presence packets with a different nick every
             // time, for 200 different announcements in all.
             for (int s = 0; s < 20; ++s) {
                 Socket flood(a, hostile);
                 flood.join("__presence__", "flood");
                 for (int i = 0; i < 10; ++i) {
                     flood.send({{"type", "packet"},
                                 {"chatHash", "__presence__"},
                                 {"seq", i},
                                 {"payload",
                                  {{"pType", "presence"},
                                   {"nick", "flood" + std::to_string(s * 10 + i)},
                                   {"bundle", R"({"ecdh":"04)" + std::string(128, 'a') + R"("})"},
                                   {"avatarHint", "0123456789abcdef"},
                                   {"ts", i}}}});
                 }
                 flood.read(20ms);
             }
         }},
        {"a thousand tiny packets, and five sockets filling the kept store",
         [](std::uint16_t a, std::uint16_t b) {
             // All 1000 frames are joined into one string and written with a single raw call, so
             // the relay receives them together.
             Socket flood(a, hostile);
             flood.join("hostile-ledger", "f");
             std::string burst;
             for (int i = 0; i < 1000; ++i)
                 burst += client_frame(packet("hostile-ledger", i, 8).dump());
             flood.raw(burst);
             std::vector<std::unique_ptr<Socket>> sockets;
             for (int s = 0; s < 5; ++s) {
                 // Sockets alternate between the relays, starting with b (s = 0 gives b). Each
                 // socket puts one 512 KiB packet into each of four rooms, for 20 rooms and 10 MiB
                 // in total.
                 sockets.push_back(std::make_unique<Socket>(s % 2 ? a : b, hostile));
                 for (int r = 0; r < 4; ++r) {
                     const std::string room = "hostile-keep-" + std::to_string(s * 4 + r);
                     sockets.back()->join(room, "k");
                     sockets.back()->send(packet(room, r, 512 * 1024));
                 }
             }
             std::this_thread::sleep_for(2s);
         }},
        {"two large packets across the processes at once",
         [](std::uint16_t a, std::uint16_t b) {
             // Two senders on relay a and one reader on relay b. The extra thread makes both 25
             // MiB sends run at once. The reader then drains up to 60 MiB, stopping after 3 s with
             // nothing to read.
             Socket one(a, hostile), two(a, hostile), reader(b, hostile);
             for (Socket* s : {&one, &two, &reader}) s->join("hostile-files", "x");
             std::this_thread::sleep_for(500ms);
             std::thread first([&] { one.send(packet("hostile-files", 1, 25u << 20)); });
             two.send(packet("hostile-files", 2, 25u << 20));
             first.join();
             reader.drain(60u << 20, 3s);
         }},
        {"crafted ledger entries written into Redis",
         [redis_port](std::uint16_t, std::uint16_t) {
             // Talks to Redis directly with a hand-built command in the Redis protocol. The bulk
             // length is taken from entry.size(), which counts bytes, so it stays right even with
             // the multibyte character in the entry.
             const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
             sockaddr_in to{};
             to.sin_family = AF_INET;
             to.sin_port = htons(static_cast<std::uint16_t>(redis_port));
             to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                 const std::string entry = std::to_string(std::time(nullptr) * 1000) +
                                           R"( 10 1,"injected":true abcdef012345…)";
                 const std::string command = "*3\r\n$5\r\nLPUSH\r\n$15\r\nkeldorix:ledger\r\n$" +
                                             std::to_string(entry.size()) + "\r\n" + entry + "\r\n";
                 ::send(fd, command.data(), command.size(), MSG_NOSIGNAL);
                 // Reads and ignores up to 64 bytes of Redis's reply, so the command is handled
                 // before the socket is closed.
                 char answer[64];
                 ::recv(fd, answer, sizeof answer, 0);
             }
             ::close(fd);
         }},
    };
}

// Collects lines that AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer start their
// reports with. Only those first lines are kept, not the stack traces that follow.
std::vector<std::string> sanitizer_reports(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
            line.find("ERROR: LeakSanitizer") != std::string::npos ||
            line.find("runtime error:") != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Reads flags as name/value pairs. A lone last argument is ignored, and any unknown name ends
    // the run with exit code 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--relay")
            o.relay = value;
        else if (name == "--redis-server")
            o.redis_server = value;
        else if (name == "--minutes")
            o.minutes = std::stoi(value);
        else if (name == "--pairs")
            o.pairs = std::stoi(value);
        else if (name == "--out")
            o.out = value;
        else {
            std::cerr << "unknown option " << name << "\n";
            return 2;
        }
    }
    if (o.relay.empty()) {
        std::cerr << "usage: relay_soak --relay BINARY [--minutes N] [--pairs N] [--out DIR] "
                     "[--redis-server PATH]\n";
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Starts each run from an empty output directory, since children append to their log files.
    fs::remove_all(o.out);
    fs::create_directories(o.out);

    const std::uint16_t redis_port = free_port();
    // Redis runs with saving and the append-only file turned off, so after each kill it starts
    // again empty. The same argv is used for every restart.
    Child redis{{o.redis_server, "--port", std::to_string(redis_port), "--bind", "127.0.0.1",
                 "--save", "", "--appendonly", "no", "--dir", o.out.string()},
                o.out / "redis.out",
                o.out / "redis.err"};
    redis.start();
    if (!wait_for_port(redis_port)) {
        std::cerr << "redis-server did not start\n";
        return 1;
    }
    const std::string url = "redis://127.0.0.1:" + std::to_string(redis_port);
    std::uint16_t port_a = free_port(), port_b = free_port();
    // Both relays get the same Redis URL and two threads each. Each relay writes to its own pair
    // of log files under the output directory.
    const auto relay = [&](const char* name, std::uint16_t port) {
        return Child{{o.relay, "--listen", "127.0.0.1:" + std::to_string(port), "--redis", url,
                      "--threads", "2"},
                     o.out / (std::string(name) + ".out"),
                     o.out / (std::string(name) + ".err")};
    };
    // port_a and port_b do not change after this, and honest clients hold references to them.
    Child a = relay("relay-a", port_a), b = relay("relay-b", port_b);
    a.start();
    b.start();
    if (!wait_for_port(port_a) || !wait_for_port(port_b)) {
        std::cerr << "a relay did not start; see " << o.out << "\n";
        return 1;
    }
    say("redis on " + std::to_string(redis_port) + ", relays on " + std::to_string(port_a) +
        " and " + std::to_string(port_b));

    Tally tally;
    std::atomic<bool> sending = true, running = true;
    std::vector<std::unique_ptr<Honest>> honest;
    for (int p = 0; p < o.pairs; ++p) {
        // A third of the pairs on the first relay, a third on the second (the one
        // that is restarted), a third across the two.
        const int kind = p % 3;
        // kind 0 puts both sides on relay a, kind 1 both on b, and kind 2 side 0 on a and side 1
        // on b. For example, pair 5 (kind 2) crosses between the relays.
        const bool across = kind == 2;
        auto& first = kind == 1 ? port_b : port_a;
        auto& second = kind == 0 ? port_a : port_b;
        // Files go only from side 0 of pairs with p % 4 == 0 and from side 1 of pairs with p % 4
        // == 2.
        honest.push_back(std::make_unique<Honest>(tally, p, 0, first, p % 4 == 0));
        honest.push_back(std::make_unique<Honest>(tally, p, 1, second, p % 4 == 2));
        if (across) {
            // Both directions of an across pair go through Redis; the loss tally uses this set to
            // decide which windows apply.
            tally.cross.insert(std::to_string(p) + ":0");
            tally.cross.insert(std::to_string(p) + ":1");
        }
    }
    std::vector<std::thread> threads;
    // Each thread takes a raw pointer from its unique_ptr. The vector keeps every Honest alive
    // until after the threads are joined.
    for (auto& h : honest) threads.emplace_back([&, h = h.get()] { h->run(sending, running); });

    // Hostile clients: each attack in turn, over and over.
    std::atomic<int> attacks_run = 0;
    threads.emplace_back([&] {
        const auto list = attacks(redis_port);
        // `running` is checked only between attacks, so shutdown waits for the current attack to
        // finish, up to about 15 s. An attack that throws is logged and left out of attacks_run,
        // and the next attack follows.
        for (std::size_t i = 0; running; i = (i + 1) % list.size()) {
            try {
                list[i].second(port_a, port_b);
                ++attacks_run;
            } catch (const std::exception& e) {
                say(std::string("attack failed: ") + e.what());
            }
            std::this_thread::sleep_for(1s);
        }
    });

    // Faults, every two minutes: Redis paused, Redis killed and started again, the
    // second relay stopped and started again. Each opens a fall-back window that
    // lasts until the relays have reconnected, and a little beyond. A Redis fault's
    // window opens a second before it: what Redis holds for a subscriber when it
    // stops or dies is gone (pub/sub keeps nothing), and on this shared machine a
    // packet can spend that long between its sender and Redis's answer.
    const auto window = [&](const std::string& what, double from, double to) {
        // Windows can be added while other threads read the tally, so they are added under the
        // tally's mutex.
        std::lock_guard lock(tally.mutex);
        tally.windows.push_back({what, from, to});
    };
    const auto end = started + std::chrono::minutes(o.minutes);
    const auto sample = [&] {
        a.sample();
        b.sample();
        redis.sample();
    };
    // Sleeps in 200 ms steps, sampling memory at each step, and stops early at the end of the run.
    // A zero or negative duration returns at once.
    const auto sleep_sampling = [&](std::chrono::seconds s) {
        const auto until = Clock::now() + s;
        while (Clock::now() < until && Clock::now() < end) {
            sample();
            std::this_thread::sleep_for(200ms);
        }
    };
    int cycle = 0;
    // One cycle lasts at least 118 s (25 + 8 + 25 + 3 + 25 + 2 + 30) plus restart waits, so a
    // cycle starts only when 120 s remain.
    while (Clock::now() + 120s <= end) {
        ++cycle;
        sleep_sampling(25s);
        double t = seconds_since_start();
        say("cycle " + std::to_string(cycle) + ": redis paused for 8 s");
        ::kill(redis.pid, SIGSTOP);
        sleep_sampling(8s);
        ::kill(redis.pid, SIGCONT);
        // Example: a pause that starts at 300.0 s and ends at 308.0 s opens a window from 299.0 s
        // to 318.0 s.
        window("redis paused", t - 1, seconds_since_start() + 10);
        sleep_sampling(25s);

        t = seconds_since_start();
        say("cycle " + std::to_string(cycle) + ": redis killed, started again 3 s later");
        // The stop returns only after Redis is reaped, so the restart cannot race the old process
        // for the port.
        redis.stop(SIGKILL);
        sleep_sampling(3s);
        redis.start();
        wait_for_port(redis_port);
        window("redis killed", t - 1, seconds_since_start() + 10);
        sleep_sampling(25s);

        t = seconds_since_start();
        say("cycle " + std::to_string(cycle) + ": relay b stopped, started again 2 s later");
        // A relay b exit other than 0 is only logged here. The final exit code is what decides
        // pass or fail.
        const int code = b.stop(SIGTERM);
        if (code != 0) say("relay b exited with " + std::to_string(code));
        sleep_sampling(2s);
        b.start();
        wait_for_port(port_b);
        // This window opens at the stop itself, not a second before, and stays open 5 s after
        // relay b answers again.
        window("relay b restarted", t, seconds_since_start() + 5);
        sleep_sampling(30s);
    }
    // Runs out whatever time is left after the last full cycle, so the honest traffic lasts the
    // whole run.
    sleep_sampling(std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()));
    say("sending stops; waiting for the last packets");
    // Clients stop sending but keep reading for 20 s, so packets still in flight are counted
    // before the threads are told to finish.
    sending = false;
    sleep_sampling(20s);
    running = false;
    for (auto& t : threads) t.join();
    sample();
    // The relays are stopped only after every client thread has ended. code_b is the exit of relay
    // b's last life.
    const int code_a = a.stop(SIGTERM), code_b = b.stop(SIGTERM);
    redis.stop(SIGTERM);

    // Honest packets: lost or duplicated, inside a fall-back window or not.
    std::size_t sent = 0, lost_inside = 0, lost_outside = 0, duplicated = 0, resent = 0;
    std::map<std::string, std::size_t> lost_by_window;
    for (const auto& [direction, packets] : tally.sent) {
        const bool across = tally.cross.contains(direction);
        // A packet counts as lost only if it never arrived, live or replayed. One that arrived
        // live more than once counts as duplicated. One that arrived both live and replayed is
        // counted separately and does not fail the run.
        for (const auto& [n, at] : packets) {
            ++sent;
            // operator[] inserts a zero pair for a number that never arrived, which reads the same
            // as an explicit zero count.
            const auto counts = tally.received[direction][n];
            if (counts.first > 1) ++duplicated;
            if (counts.first >= 1 && counts.second > 0) ++resent;
            if (counts.first + counts.second > 0) continue;
            const Window* in = nullptr;
            for (const auto& w : tally.windows) {
                // Redis's faults touch only the packets that cross between relays.
                const bool applies = w.what.starts_with("relay") || across;
                // If several windows cover the send time, the last one in the list is the one
                // credited in lost_by_window.
                if (applies && at >= w.from && at <= w.to) in = &w;
            }
            if (in) {
                ++lost_inside;
                ++lost_by_window[in->what];
            } else {
                ++lost_outside;
                say("lost outside a window: " + direction + " #" + std::to_string(n) + " sent at " +
                    std::to_string(at));
            }
        }
    }
    std::vector<std::string> reports;
    // Only the relays' error logs are searched. Redis's output is not checked for sanitizer
    // reports.
    for (const char* name : {"relay-a.err", "relay-b.err"}) {
        for (auto& line : sanitizer_reports(a.text(o.out / name)))
            reports.push_back(std::string(name) + ": " + line);
    }
    json report{{"minutes", o.minutes},
                {"pairs", o.pairs},
                {"attacks_run", attacks_run.load()},
                {"fault_cycles", cycle},
                {"honest_packets_sent", sent},
                {"lost_outside_windows", lost_outside},
                {"lost_inside_windows", lost_inside},
                {"lost_by_window", lost_by_window},
                {"duplicated", duplicated},
                {"received_live_and_again_replayed", resent},
                {"peak_rss_kib",
                 {{"relay_a", a.peak_kib}, {"relay_b", b.peak_kib}, {"redis", redis.peak_kib}}},
                {"exit_codes", {{"relay_a", code_a}, {"relay_b_last", code_b}}},
                {"sanitizer_reports", reports}};
    std::cout << report.dump(2) << std::endl;
    // Besides losses outside windows, duplicates and sanitizer reports, a non-zero exit from
    // either relay's final stop also fails the run. That includes -1 when a relay had to be killed
    // after the grace period.
    return lost_outside == 0 && duplicated == 0 && reports.empty() && code_a == 0 && code_b == 0
               ? 0
               : 1;
}
