// Load generator for keldorix-relay: N WebSocket clients in M conversation rooms,
// each sending K packets; every packet must reach every other member of its room
// exactly once. Reports delivered packets per second, latency percentiles and the
// relay's peak memory (VmHWM) when it starts the relay itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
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

struct Options {
    std::size_t clients = 1000;
    std::size_t rooms = 0;  // 0: clients / 2 (two members per room, as in a conversation)
    std::size_t packets = 20;
    std::size_t payload_bytes = 256;
    double rate = 0;         // packets per second over all clients; 0: as fast as they go
    std::string relay = "";  // binary to start; empty: use --port
    std::uint16_t port = 0;
    std::vector<std::string> relay_args;
    std::size_t connect_parallel = 256;
    int settle_seconds = 60;
};

const Clock::time_point epoch = Clock::now();
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
}

long proc_status_kib(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

class Bench;

class Client : public std::enable_shared_from_this<Client> {
  public:
    Client(net::io_context& ioc, Bench& bench, std::size_t id, std::size_t room)
        : ws_(ioc), bench_(bench), id_(id), room_(room) {}

    void start(const tcp::endpoint& ep);
    void send(std::string text) {
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) write();
    }
    std::size_t id() const { return id_; }
    std::size_t room() const { return room_; }
    std::size_t sent = 0;

  private:
    void write() {
        ws_.async_write(net::buffer(queue_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->failed("write", ec);
                            self->queue_.pop_front();
                            if (!self->queue_.empty()) self->write();
                        });
    }
    void read();
    void failed(const char* what, beast::error_code ec);

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    Bench& bench_;
    std::size_t id_, room_;
};

class Bench {
  public:
    Bench(net::io_context& ioc, Options options, std::uint16_t port)
        : ioc_(ioc),
          o_(std::move(options)),
          ep_(net::ip::make_address("127.0.0.1"), port),
          timer_(ioc) {
        if (o_.rooms == 0) o_.rooms = std::max<std::size_t>(1, o_.clients / 2);
        members_.assign(o_.rooms, 0);
        for (std::size_t i = 0; i < o_.clients; ++i) {
            clients_.push_back(std::make_shared<Client>(ioc, *this, i, i % o_.rooms));
            ++members_[i % o_.rooms];
        }
        seen_.resize(o_.clients);
        for (std::size_t i = 0; i < o_.clients; ++i)
            expected_ += (members_[i % o_.rooms] - 1) * o_.packets;
        ct_ = std::string(o_.payload_bytes, 'a');
    }

    static std::string room_name(std::size_t room) {
        char name[17];
        std::snprintf(name, sizeof name, "%016llx",
                      static_cast<unsigned long long>(room) * 0x9e3779b97f4a7c15ull);
        return name;
    }

    void run() { connect_more(); }

    // ----- events from clients
    // A join answered frees a slot for the next connection.
    void on_joined() {
        ++joined_;
        connect_more();
        if (joined_ == o_.clients) {
            std::cout << "all " << o_.clients << " clients joined " << o_.rooms << " rooms in "
                      << (now_ns() - connect_start_) / 1e9 << " s\n"
                      << std::flush;
            if (after_join) after_join();
            // Let the peer_joined notices land before the clock starts.
            timer_.expires_after(std::chrono::milliseconds(500));
            timer_.async_wait([this](beast::error_code) { start_sending(); });
        }
    }
    void on_packet(Client& receiver, std::string_view text) {
        const auto now = now_ns();
        json msg = json::parse(text, nullptr, false);
        if (!msg.is_object() || msg.value("type", "") != "packet") return;
        const auto& p = msg["payload"];
        if (p.value("replayed", false)) {
            ++replayed_;
            return;
        }
        const std::size_t from = p["from"], n = p["n"];
        if (from % o_.rooms != receiver.room() || from == receiver.id()) {
            ++misrouted_;
            return;
        }
        auto& seen = seen_[receiver.id()];
        const std::size_t slot = (from / o_.rooms) * o_.packets + n;  // index among room members
        if (seen.size() <= slot) seen.resize(slot + 1, 0);
        if (seen[slot]++) {
            ++duplicates_;
            return;
        }
        latencies_.push_back(now - p["t"].get<std::int64_t>());
        last_delivery_ = now;
        if (++delivered_ == expected_) finish();
    }
    void on_failure() {
        ++failures_;
        if (joined_ < o_.clients) {
            std::cerr << "a client failed before all had joined; stopping\n";
            finish();
        }
    }
    void on_closed() { ++closed_; }

    std::function<void()> after_join;
    std::function<void()> before_send;
    std::function<void()> on_done;

    void report(long relay_hwm_kib, long relay_rss_idle_kib, double relay_cpu_s,
                double load_cpu_s) const;

  private:
    void connect_more() {
        if (connect_start_ == 0) connect_start_ = now_ns();
        while (next_connect_ < clients_.size() &&
               next_connect_ - connected_started_done() < o_.connect_parallel) {
            clients_[next_connect_++]->start(ep_);
        }
    }
    std::size_t connected_started_done() const { return joined_ + failures_; }

    std::string packet_text(Client& c, std::size_t n) {
        json payload = {{"iv", "00112233445566778899aabb"},
                        {"ct", ct_},
                        {"type", "text"},
                        {"from", c.id()},
                        {"n", n},
                        {"t", now_ns()}};
        json msg = {{"type", "packet"},
                    {"chatHash", room_name(c.room())},
                    {"seq", n},
                    {"payload", std::move(payload)}};
        return msg.dump();
    }

    void start_sending() {
        if (before_send) before_send();
        first_send_ = now_ns();
        if (o_.rate <= 0) {
            for (std::size_t n = 0; n < o_.packets; ++n) {
                for (auto& c : clients_) c->send(packet_text(*c, n));
            }
            sent_ = o_.packets * o_.clients;
            sending_done();
            return;
        }
        tick();
    }

    // Paced: every millisecond, send as many packets as the rate allows by now.
    void tick() {
        const double elapsed = (now_ns() - first_send_) / 1e9;
        const std::size_t total = o_.packets * o_.clients;
        const std::size_t due =
            std::min<std::size_t>(total, static_cast<std::size_t>(elapsed * o_.rate) + 1);
        while (sent_ < due) {
            Client& c = *clients_[sent_ % o_.clients];
            c.send(packet_text(c, sent_ / o_.clients));
            ++sent_;
        }
        if (sent_ == total) return sending_done();
        timer_.expires_after(std::chrono::milliseconds(1));
        timer_.async_wait([this](beast::error_code) { tick(); });
    }

    void sending_done() {
        last_send_ = now_ns();
        timer_.expires_after(std::chrono::seconds(o_.settle_seconds));
        timer_.async_wait([this](beast::error_code ec) {
            if (!ec) finish();  // what has not arrived by now is lost
        });
    }

    void finish() {
        if (finished_) return;
        finished_ = true;
        timer_.cancel();
        if (on_done) on_done();
    }

    net::io_context& ioc_;
    Options o_;
    tcp::endpoint ep_;
    net::steady_timer timer_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::vector<std::size_t> members_;
    std::vector<std::vector<std::uint8_t>> seen_;
    std::vector<std::int64_t> latencies_;
    std::string ct_;
    std::size_t next_connect_ = 0, joined_ = 0, failures_ = 0, closed_ = 0;
    std::size_t expected_ = 0, delivered_ = 0, duplicates_ = 0, replayed_ = 0, misrouted_ = 0;
    std::size_t sent_ = 0;
    std::int64_t connect_start_ = 0, first_send_ = 0, last_send_ = 0, last_delivery_ = 0;
    bool finished_ = false;

    friend class Client;
};

void Client::start(const tcp::endpoint& ep) {
    beast::get_lowest_layer(ws_).async_connect(
        ep, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->failed("connect", ec);
            beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
            self->ws_.auto_fragment(false);
            self->ws_.async_handshake("127.0.0.1", "/", [self](beast::error_code ec) {
                if (ec) return self->failed("handshake", ec);
                self->send(json{{"type", "join"},
                                {"chatHash", Bench::room_name(self->room_)},
                                {"nick", "load-" + std::to_string(self->id_)}}
                               .dump());
                self->read();
            });
        });
}

void Client::read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->bench_.on_closed();
        const auto data = self->buffer_.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (text.starts_with(R"({"type":"joined")")) {
            self->bench_.on_joined();
        } else if (text.starts_with(R"({"type":"packet")")) {
            self->bench_.on_packet(*self, text);
        }
        self->buffer_.consume(self->buffer_.size());
        self->read();
    });
}

void Client::failed(const char* what, beast::error_code ec) {
    static int shown = 0;
    if (shown++ < 5) std::cerr << "client " << id_ << ": " << what << ": " << ec.message() << "\n";
    bench_.on_failure();
}

double percentile(std::vector<std::int64_t>& v, double q) {
    if (v.empty()) return 0;
    const std::size_t k =
        std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k] / 1e6;  // ms
}

void Bench::report(long relay_hwm_kib, long relay_rss_idle_kib, double relay_cpu_s,
                   double load_cpu_s) const {
    auto lat = latencies_;
    const double window = (last_delivery_ - first_send_) / 1e9;
    const double rate = window > 0 ? delivered_ / window : 0;
    const std::size_t lost = expected_ - delivered_;
    json r = {{"clients", o_.clients},
              {"rooms", o_.rooms},
              {"packets_per_client", o_.packets},
              {"payload_bytes", o_.payload_bytes},
              {"target_rate", o_.rate},
              {"sent", sent_},
              {"expected_deliveries", expected_},
              {"delivered", delivered_},
              {"lost", lost},
              {"duplicates", duplicates_},
              {"replayed", replayed_},
              {"misrouted", misrouted_},
              {"client_failures", failures_},
              {"sockets_closed", closed_},
              {"delivered_per_s", std::round(rate)},
              {"send_window_s", (last_send_ - first_send_) / 1e9},
              {"delivery_window_s", window},
              {"latency_ms",
               {{"p50", percentile(lat, 0.50)},
                {"p90", percentile(lat, 0.90)},
                {"p99", percentile(lat, 0.99)},
                {"p999", percentile(lat, 0.999)},
                {"max", percentile(lat, 1.0)}}},
              {"relay_cpu_s", relay_cpu_s},
              {"relay_cpu_us_per_delivery", delivered_ ? relay_cpu_s * 1e6 / delivered_ : 0},
              {"load_generator_cpu_s", load_cpu_s},
              {"relay_rss_connected_kib", relay_rss_idle_kib},
              {"relay_peak_kib", relay_hwm_kib}};
    std::cout << r.dump(2) << "\n";
}

const char* usage = R"(Usage: relay_load [options]
  --relay PATH          start this keldorix-relay (its peak memory is reported)
  --relay-arg ARG       pass ARG to the relay (repeatable)
  --port N              use a relay already listening on 127.0.0.1:N instead
  --clients N           WebSocket clients (default 1000)
  --rooms M             rooms; clients are spread evenly (default clients/2)
  --packets K           packets each client sends (default 20)
  --payload-bytes B     size of the ciphertext field (default 256)
  --rate R              packets per second over all clients (default 0: unpaced)
  --settle S            seconds to wait for stragglers after the last send (default 60)
)";

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--relay")
            o.relay = value();
        else if (a == "--relay-arg")
            o.relay_args.push_back(value());
        else if (a == "--port")
            o.port = static_cast<std::uint16_t>(std::stoul(value()));
        else if (a == "--clients")
            o.clients = std::stoul(value());
        else if (a == "--rooms")
            o.rooms = std::stoul(value());
        else if (a == "--packets")
            o.packets = std::stoul(value());
        else if (a == "--payload-bytes")
            o.payload_bytes = std::stoul(value());
        else if (a == "--rate")
            o.rate = std::stod(value());
        else if (a == "--settle")
            o.settle_seconds = std::stoi(value());
        else {
            std::cout << usage;
            return a == "--help" ? 0 : 2;
        }
    }
    if (o.relay.empty() == (o.port == 0)) {
        std::cerr << "give either --relay PATH or --port N\n" << usage;
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<RelayChild> relay;
    if (!o.relay.empty()) relay = std::make_unique<RelayChild>(o.relay, o.relay_args);
    const std::uint16_t port = relay ? relay->port : o.port;

    net::io_context ioc(1);
    Bench bench(ioc, o, port);
    long rss_connected = -1;
    bench.after_join = [&] {
        if (relay) rss_connected = proc_status_kib(relay->pid, "VmRSS:");
    };
    long hwm = -1;
    double relay_cpu = 0, load_cpu = 0;
    const auto own_cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec +
               (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    bench.before_send = [&] {
        if (relay) relay_cpu = -proc_cpu_seconds(relay->pid);
        load_cpu = -own_cpu();
    };
    std::pair<int, double> stopped{-1, 0};
    std::thread stopper;
    bench.on_done = [&] {
        load_cpu += own_cpu();
        if (!relay) return ioc.stop();
        relay_cpu += proc_cpu_seconds(relay->pid);
        hwm = proc_status_kib(relay->pid, "VmHWM:");
        // Stop the relay while the clients still answer its close frames: the drain.
        stopper = std::thread([&] {
            stopped = relay->stop();
            net::post(ioc, [&] { ioc.stop(); });
        });
    };
    bench.run();
    ioc.run();
    if (stopper.joinable()) stopper.join();

    bench.report(hwm, rss_connected, relay_cpu, load_cpu);
    if (relay) {
        std::cout << "relay exit code after SIGTERM: " << stopped.first << " (drained in "
                  << stopped.second << " s)\n";
    }
    return 0;
}
