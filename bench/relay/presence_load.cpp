// Presence traffic at N users online: every user joins "__presence__" and announces
// itself (about 2.7 KB, as the page does: key bundle with its ML-KEM key), then sends
// one connection request to the next user, then announces again unchanged as a page
// does every 10 s. Reports, per round, the bytes the relay wrote to all users
// (WebSocket payloads) and the relay's CPU time.
//   presence_load --relay BINARY [--users N] [--rounds R] [-- extra relay options]
#include <openssl/sha.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "relay_child.hpp"

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using keldorix::bench::proc_cpu_seconds;
using keldorix::bench::RelayChild;

namespace {

std::string hex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// User i's P-256 key as the page announces it (65 bytes in hex; made up, since the
// relay checks only its digest), and its address: the first 8 bytes of SHA-256
// over the key's bytes, which is what the relay routes requests by.
std::string key_of(std::size_t i) {
    unsigned char key[65] = {0x04};
    for (std::size_t b = 0; b < 8; ++b) key[1 + b] = static_cast<unsigned char>(i >> (8 * b));
    return hex(key, sizeof key);
}

std::string hint_of(std::size_t i) {
    unsigned char key[65] = {0x04};
    for (std::size_t b = 0; b < 8; ++b) key[1 + b] = static_cast<unsigned char>(i >> (8 * b));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(key, sizeof key, digest);
    return hex(digest, 8);
}

struct Totals {
    std::uint64_t bytes = 0, frames = 0, joined = 0, closed = 0;
    Clock::time_point last_frame = Clock::now();
};

class User : public std::enable_shared_from_this<User> {
  public:
    User(net::io_context& ioc, Totals& totals, std::size_t id)
        : ws_(ioc), totals_(totals), id_(id) {}

    void start(tcp::endpoint ep) {
        beast::get_lowest_layer(ws_).async_connect(
            ep, [self = shared_from_this()](beast::error_code ec) {
                if (ec) return self->fail();
                self->ws_.read_message_max(64u << 20);
                self->ws_.async_handshake("127.0.0.1", "/", [self](beast::error_code ec) {
                    if (ec) return self->fail();
                    self->read();
                    self->send(
                        json{{"type", "join"}, {"chatHash", "__presence__"}, {"nick", self->nick()}}
                            .dump());
                });
            });
    }
    std::string nick() const { return "user" + std::to_string(id_); }
    void announce(std::int64_t ts) {
        // The page's bundle: P-256 key, nick and ML-KEM-768 public key, as JSON text.
        const json bundle{
            {"ecdh", key_of(id_)}, {"nick", nick()}, {"mlkem", std::string(2368, 'c')}};
        send(json{{"type", "join"}, {"chatHash", "__presence__"}, {"nick", nick()}}.dump());
        send(json{{"type", "packet"},
                  {"chatHash", "__presence__"},
                  {"seq", ts},
                  {"payload",
                   {{"pType", "presence"},
                    {"nick", nick()},
                    {"bundle", bundle.dump()},
                    {"avatarHint", hint_of(id_)},
                    {"ts", ts}}}}
                 .dump());
    }
    void request(std::size_t target, std::int64_t ts) {
        const json bundle{
            {"ecdh", key_of(id_)}, {"nick", nick()}, {"mlkem", std::string(2368, 'c')}};
        send(json{{"type", "packet"},
                  {"chatHash", "__presence__"},
                  {"seq", ts},
                  {"payload",
                   {{"pType", "conn_request"},
                    {"nick", nick()},
                    {"bundle", bundle.dump()},
                    {"avatarHint", hint_of(id_)},
                    {"targetHash", hint_of(target)},
                    {"ts", ts}}}}
                 .dump());
    }

  private:
    void send(std::string text) {
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) write();
    }
    void write() {
        ws_.async_write(net::buffer(queue_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->fail();
                            self->queue_.erase(self->queue_.begin());
                            if (!self->queue_.empty()) self->write();
                        });
    }
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            if (ec) return self->fail();
            auto& t = self->totals_;
            t.bytes += n;
            ++t.frames;
            t.last_frame = Clock::now();
            if (!self->joined_) {
                self->joined_ = true;
                ++t.joined;
            }
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }
    void fail() {
        if (!failed_) ++totals_.closed;
        failed_ = true;
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::vector<std::string> queue_;
    Totals& totals_;
    std::size_t id_;
    bool joined_ = false, failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::string binary;
    std::size_t users = 1000, rounds = 3;  // arrive, request, re-announce
    std::vector<std::string> extra;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--relay" && i + 1 < argc)
            binary = argv[++i];
        else if (a == "--users" && i + 1 < argc)
            users = std::stoul(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::stoul(argv[++i]);
        else if (a == "--") {
            extra.assign(argv + i + 1, argv + argc);
            break;
        } else {
            std::cerr << "usage: presence_load --relay BINARY [--users N] [--rounds R] [-- relay "
                         "options]\n";
            return 2;
        }
    }
    RelayChild relay(binary, extra);
    net::io_context ioc;
    Totals totals;
    std::vector<std::shared_ptr<User>> all;
    const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), relay.port);
    for (std::size_t i = 0; i < users; ++i) {
        all.push_back(std::make_shared<User>(ioc, totals, i));
        all.back()->start(ep);
    }
    // Runs the loop until nothing has arrived for `quiet`.
    const auto settle = [&](std::chrono::milliseconds quiet) {
        totals.last_frame = Clock::now();
        while (Clock::now() - totals.last_frame < quiet) ioc.run_for(std::chrono::milliseconds(50));
    };
    while (totals.joined + totals.closed < users) ioc.run_for(std::chrono::milliseconds(50));
    settle(std::chrono::milliseconds(1000));

    // Round 1: everyone announces (all arrive at once); round 2: one request each;
    // further rounds: everyone announces again unchanged, as a page does every 10 s.
    for (std::size_t r = 1; r <= rounds; ++r) {
        const auto bytes0 = totals.bytes, frames0 = totals.frames;
        const double cpu0 = proc_cpu_seconds(relay.pid);
        const auto t0 = Clock::now();
        if (r == 2) {
            for (std::size_t i = 0; i < users; ++i) all[i]->request((i + 1) % users, 1);
        } else {
            for (auto& u : all) u->announce(static_cast<std::int64_t>(r));
        }
        settle(std::chrono::milliseconds(2000));
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count() - 2.0;
        std::printf(
            "%-28s relay wrote %9.1f MB in %8llu frames; relay CPU %6.2f s; quiet after %5.1f s\n",
            r == 1   ? "round 1, all announce:"
            : r == 2 ? "round 2, a request each:"
                     : "next round, re-announce:",
            (totals.bytes - bytes0) / 1e6, static_cast<unsigned long long>(totals.frames - frames0),
            proc_cpu_seconds(relay.pid) - cpu0, seconds);
    }
    std::printf("users %zu: %llu sockets closed by the relay\n", users,
                static_cast<unsigned long long>(totals.closed));
    return 0;
}
