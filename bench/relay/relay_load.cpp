// Load generator for keldorix-relay (or any relay speaking its protocol): N WebSocket
// clients in M conversation rooms, each sending K packets; every packet must reach
// every other member of its room exactly once. Reports delivered packets per second,
// latency percentiles, the relays' CPU per delivered packet and memory per socket,
// and its own CPU per delivered packet, so that the generator's share is known.
// Exits 1 when any packet was lost, duplicated or misrouted, or a client failed.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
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
#include <string>
#include <thread>
#include <vector>

#include "io/read_ahead.hpp"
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

// Settings from the command line; main may rewrite rooms, threads, ports and relay_pids after
// parsing, then copies the whole struct into Run.
struct Options {
    std::size_t clients = 1000;
    // For example, 1000 clients give 500 rooms with two members each.
    std::size_t rooms = 0;  // 0: clients / 2 (two members per room, as in a conversation)
    std::size_t packets = 20;
    std::size_t payload_bytes = 256;
    // Split evenly over the shards: 1000 packets per second with 4 threads gives each shard 250.
    double rate = 0;         // packets per second over all clients; 0: as fast as they go
    std::string relay = "";  // binary to start; empty: use --port
    std::vector<std::uint16_t> ports;
    std::vector<pid_t> relay_pids;  // relays already running, for CPU and memory
    std::vector<pid_t> aux_pids;    // other processes whose CPU is reported apart (Redis)
    std::vector<std::string> relay_args;
    // Connections a shard may have in flight (started but neither joined nor failed): 256 over 4
    // threads is 64 each, and never less than 1.
    std::size_t connect_parallel = 256;
    std::size_t threads = 1;
    bool batch = false;  // unpaced: each client's packets go out in one write
    // Counted from the moment the last shard has queued all its packets.
    int settle_seconds = 60;
};

// Send times written into packets and arrival times come from this one clock in this one process,
// so latency is a plain subtraction.
const Clock::time_point epoch = Clock::now();
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
}

// Reads a line such as "VmRSS:   12345 kB": stol skips the spaces and stops at " kB", giving
// 12345; returns -1 when the file or the field is absent.
long proc_status_kib(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

long sum_status_kib(const std::vector<pid_t>& pids, const char* field) {
    long sum = 0;
    // A process that has gone or lacks the field adds 0, not -1.
    for (pid_t pid : pids) sum += std::max(0L, proc_status_kib(pid, field));
    return sum;
}

double sum_cpu_seconds(const std::vector<pid_t>& pids) {
    double sum = 0;
    for (pid_t pid : pids) sum += proc_cpu_seconds(pid);
    return sum;
}

double own_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);  // all threads of this process
    // User plus system time, seconds and microseconds, in seconds.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Room number to a 16-hex-digit chat hash: the product wraps modulo 2^64 and the constant is odd,
// so distinct rooms get distinct names; room 0 gives sixteen zeros.
std::string room_name(std::size_t room) {
    char name[17];
    std::snprintf(name, sizeof name, "%016llx",
                  static_cast<unsigned long long>(room) * 0x9e3779b97f4a7c15ull);
    return name;
}

// The number after `"key":` in text, searched from `from`; false when absent.
bool number_after(std::string_view text, std::string_view key, std::size_t from,
                  std::int64_t* out) {
    // The search starts at `from` (the payload's offset), so a same-named key earlier in the frame
    // is not picked up; from_chars needs the digits right after the key, which holds for compact
    // JSON such as "n":5.
    const std::size_t at = text.find(key, from);
    if (at == std::string_view::npos) return false;
    const char* begin = text.data() + at + key.size();
    const char* end = text.data() + text.size();
    // Also false when no number follows the key.
    return std::from_chars(begin, end, *out).ec == std::errc{};
}

// One client-to-server text frame (RFC 6455: final, masked) appended to out.
void append_client_frame(std::string& out, std::string_view text, std::uint32_t seed) {
    // First byte: FIN bit set and text opcode. The mask bit (0x80) is set on every length form
    // because client frames must be masked.
    out += static_cast<char>(0x81);
    const std::size_t n = text.size();
    if (n < 126) {
        out += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        // 127 means a 64-bit big-endian length follows.
        out += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    }
    const std::uint32_t key = seed * 2654435761u;  // any key will do; the relay unmasks
    const char mask[4] = {static_cast<char>(key >> 24), static_cast<char>(key >> 16),
                          static_cast<char>(key >> 8), static_cast<char>(key)};
    out.append(mask, 4);
    const std::size_t start = out.size();
    out += text;
    // Each payload byte is XORed with mask byte i % 4, as a client frame requires.
    for (std::size_t i = 0; i < n; ++i) out[start + i] ^= mask[i % 4];
}

// What the threads share: the plan, the counts that decide when the run is over,
// and the coordinator's executor that hears about it.
struct Run {
    // Shared by every shard thread; once threads run, they change only the atomics, and the
    // callbacks are posted to the coordinator rather than called.
    Options o;
    std::vector<tcp::endpoint> endpoints;
    // For example, 5 clients in 2 rooms: room 0 holds clients 0, 2 and 4, room 1 holds 1 and 3.
    std::vector<std::size_t> members;  // per room
    // Every packet must reach every other member: each client adds (members of its room - 1) ×
    // packets, so 1000 clients in pairs with 20 packets expect 20,000.
    std::size_t expected = 0;
    std::string ct;
    // joined reaching clients fires all_joined, delivered reaching expected fires finish, and
    // shards_sent reaching threads fires all_sent.
    std::atomic<std::size_t> joined{0}, failures{0}, delivered{0}, shards_sent{0};
    // first_send is set by the coordinator when sending starts; last_send keeps the latest time
    // any shard finished queueing.
    std::atomic<std::int64_t> first_send{0}, last_send{0};
    // Posted to the coordinator executor, so they run only on the coordinator thread, one at a
    // time with its timer.
    std::function<void()> all_joined, all_sent, finish;  // run on the coordinator
    net::any_io_executor coordinator;
};

class Shard;

// Kept alive by its shard's vector and by the shared_from_this captured in each pending handler.
class Client : public std::enable_shared_from_this<Client> {
  public:
    Client(net::io_context& ioc, Shard& shard, std::size_t id, std::size_t room)
        : ws_(keldorix::relay::ReadAhead(beast::tcp_stream(ioc), false)),
          shard_(shard),
          id_(id),
          room_(room) {}

    void start(const tcp::endpoint& ep);
    // Only one async_write may be in flight on the stream, so a write starts only when the queue
    // was empty, and each completion starts the next.
    void send(std::string text) {
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) write();
    }
    // Frames already encoded (append_client_frame), written to the TCP stream in one
    // call: once the join has gone out, nothing else writes on this socket.
    void send_frames(std::shared_ptr<std::string> frames) {
        // Bypasses the WebSocket layer and writes the encoded bytes straight to the transport,
        // which is why the frames must already be masked; capturing `frames` keeps the buffer
        // alive until the write completes.
        net::async_write(ws_.next_layer(), net::buffer(*frames),
                         [self = shared_from_this(), frames](beast::error_code ec, std::size_t) {
                             if (ec) self->failed("write", ec);
                         });
    }
    std::size_t id() const { return id_; }
    std::size_t room() const { return room_; }
    // One counter per slot (sender's index in the room × packets + packet number); a value above 1
    // means a duplicate.
    std::vector<std::uint8_t> seen;  // per packet of each other member of the room

  private:
    void write() {
        ws_.async_write(net::buffer(queue_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->failed("write", ec);
                            // Removed only after a successful write: the front string is the
                            // buffer that write used.
                            self->queue_.pop_front();
                            if (!self->queue_.empty()) self->write();
                        });
    }
    void read();
    void failed(const char* what, beast::error_code ec);

    // The relay's own read-ahead: a burst of frames costs one system call and is
    // handled in one go, so the generator spends less per delivery.
    websocket::stream<keldorix::relay::ReadAhead> ws_;
    // Emptied after each message, so every read starts at offset 0.
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    Shard& shard_;
    std::size_t id_, room_;
};

// The clients one thread serves, and what that thread counted.
class Shard {
  public:
    // Clients are dealt round-robin: with 3 threads, shard 1 gets clients 1, 4, 7 …, and client i
    // joins room i % rooms.
    Shard(Run& run, std::size_t index, std::size_t count) : run_(run), timer_(ioc) {
        const Options& o = run.o;
        for (std::size_t i = index; i < o.clients; i += count) {
            clients_.push_back(std::make_shared<Client>(ioc, *this, i, i % o.rooms));
            clients_.back()->seen.assign(run.members[i % o.rooms] * o.packets, 0);
        }
        latencies_.reserve(run.expected / count + o.packets);
        rate_ = o.rate / static_cast<double>(count);
        // The shard's share of the parallel connect budget, at least 1.
        parallel_ = std::max<std::size_t>(1, o.connect_parallel / count);
    }

    // Run by exactly one thread, so the shard's plain counters need no locks.
    net::io_context ioc{1};

    // Posted, so connect_more runs on the shard's own thread once ioc.run starts.
    void connect() {
        net::post(ioc, [this] { connect_more(); });
    }
    // Three modes: unpaced with --batch writes every client's packets as one pre-encoded buffer;
    // unpaced without it queues them message by message; a positive rate hands over to tick.
    void start_sending() {
        net::post(ioc, [this] {
            if (run_.o.rate <= 0 && run_.o.batch) {
                for (auto& c : clients_) {
                    auto frames = std::make_shared<std::string>();
                    // The seed rises with each frame, so every frame gets a different mask.
                    for (std::size_t n = 0; n < run_.o.packets; ++n) {
                        append_client_frame(*frames, packet_text(*c, n), ++mask_seed_);
                    }
                    c->send_frames(std::move(frames));
                }
                // Counts packets queued, not written.
                sent_ = run_.o.packets * clients_.size();
                return sending_done();
            }
            if (run_.o.rate <= 0) {
                for (std::size_t n = 0; n < run_.o.packets; ++n) {
                    // Packet-major order: every client's packet 0 is queued before any packet 1.
                    for (auto& c : clients_) c->send(packet_text(*c, n));
                }
                sent_ = run_.o.packets * clients_.size();
                return sending_done();
            }
            tick();
        });
    }

    // ----- events from this shard's clients
    void on_joined() {
        // A join frees a connect slot; fetch_add returns the old value, so only the call that
        // brings the total to `clients` posts all_joined.
        ++joined_;
        connect_more();
        if (run_.joined.fetch_add(1) + 1 == run_.o.clients)
            net::post(run_.coordinator, run_.all_joined);
    }
    // Parses by string search, not a JSON parser: everything after "payload": is the packet's own
    // content.
    void on_packet(Client& receiver, std::string_view text) {
        const auto now = now_ns();
        const std::size_t payload = text.find(R"("payload":)");
        if (payload == std::string_view::npos) return ++unreadable_, void();
        // Replayed packets are counted apart and never as deliveries; report treats any as a
        // failure.
        if (text.find(R"("replayed":true)", payload) != std::string_view::npos) {
            ++replayed_;
            return;
        }
        std::int64_t from = -1, n = -1, t = 0;
        if (!number_after(text, R"("from":)", payload, &from) ||
            !number_after(text, R"("n":)", payload, &n) ||
            !number_after(text, R"("t":)", payload, &t)) {
            return ++unreadable_, void();
        }
        const Options& o = run_.o;
        const auto sender = static_cast<std::size_t>(from);
        // find returns npos, which is larger than `payload`, when the name is absent, so a missing
        // name counts as the wrong room.
        const bool right_room = text.find(room_name(receiver.room())) < payload;
        // Misrouted when the sender is out of range, from another room (sender % rooms differs),
        // the receiver itself, or the packet number is out of range.
        if (!right_room || sender >= o.clients || sender % o.rooms != receiver.room() ||
            sender == receiver.id() || n < 0 || static_cast<std::size_t>(n) >= o.packets) {
            ++misrouted_;
            return;
        }
        // Index among the room's members, then packet number.
        const std::size_t slot = (sender / o.rooms) * o.packets + static_cast<std::size_t>(n);
        if (receiver.seen.size() <= slot) receiver.seen.resize(slot + 1, 0);
        // Post-increment: the first arrival reads 0 and counts; later ones count as duplicates.
        if (receiver.seen[slot]++) {
            ++duplicates_;
            return;
        }
        // Nanoseconds from the moment the packet text was built (not written) to this arrival.
        latencies_.push_back(now - t);
        last_delivery_ = now;
        // Only the delivery that reaches `expected` posts finish.
        if (run_.delivered.fetch_add(1) + 1 == run_.expected)
            net::post(run_.coordinator, run_.finish);
    }
    // A failure settles a connect slot like a join. Before all have joined, all_joined could never
    // fire, so the run ends.
    void on_failure() {
        ++failures_;
        run_.failures.fetch_add(1);
        if (run_.joined.load() < run_.o.clients) {
            std::cerr << "a client failed before all had joined; stopping\n";
            net::post(run_.coordinator, run_.finish);
        }
        connect_more();
    }
    // Any read error, a normal close included, ends that client's reads.
    void on_closed() { ++closed_; }

    // Read after the threads are done.
    std::vector<std::int64_t> latencies_;
    std::size_t duplicates_ = 0, replayed_ = 0, misrouted_ = 0, unreadable_ = 0, closed_ = 0;
    std::size_t failures_ = 0, sent_ = 0;
    std::int64_t last_delivery_ = 0;

  private:
    void connect_more() {
        // next_ - (joined_ + failures_) is the number of connections still pending; new ones start
        // while it is below parallel_.
        while (next_ < clients_.size() && next_ - (joined_ + failures_) < parallel_) {
            const std::size_t id = clients_[next_]->id();
            // Members of a room go round the relays, so pairs cross processes.
            const auto& ep = run_.endpoints[(id / run_.o.rooms) % run_.endpoints.size()];
            clients_[next_++]->start(ep);
        }
    }

    // Built by hand, which avoids a JSON library call per packet; t is this shard's clock when the
    // text is built.
    std::string packet_text(Client& c, std::size_t n) {
        // Key order as nlohmann writes objects (sorted), so a relay that re-serialises
        // the payload sends back the same text.
        std::string s;
        s.reserve(run_.ct.size() + 200);
        s += R"({"chatHash":")";
        s += room_name(c.room());
        s += R"(","payload":{"ct":")";
        s += run_.ct;
        s += R"(","from":)";
        s += std::to_string(c.id());
        s += R"(,"iv":"00112233445566778899aabb","n":)";
        s += std::to_string(n);
        s += R"(,"t":)";
        s += std::to_string(now_ns());
        // seq repeats the packet number n.
        s += R"(,"type":"text"},"seq":)";
        s += std::to_string(n);
        s += R"(,"type":"packet"})";
        return s;
    }

    // Paced: every millisecond, send as many packets as this shard's rate allows by now.
    void tick() {
        const double elapsed = (now_ns() - run_.first_send.load()) / 1e9;
        const std::size_t total = run_.o.packets * clients_.size();
        const std::size_t due =
            std::min<std::size_t>(total, static_cast<std::size_t>(elapsed * rate_) + 1);
        while (sent_ < due) {
            Client& c = *clients_[sent_ % clients_.size()];
            c.send(packet_text(c, sent_ / clients_.size()));
            ++sent_;
        }
        if (sent_ == total) return sending_done();
        // Re-armed every millisecond; when the wait ends with an error, for example because it was
        // cancelled, ticking stops.
        timer_.expires_after(std::chrono::milliseconds(1));
        timer_.async_wait([this](beast::error_code ec) {
            if (!ec) tick();
        });
    }

    // Raises last_send to this time unless another shard already stored a later one; on failure
    // compare_exchange_weak reloads `seen` and the loop checks again.
    void sending_done() {
        std::int64_t t = now_ns(), seen = run_.last_send.load();
        while (seen < t && !run_.last_send.compare_exchange_weak(seen, t)) {
        }
        // Only the last shard to finish posts all_sent.
        if (run_.shards_sent.fetch_add(1) + 1 == run_.o.threads) {
            net::post(run_.coordinator, run_.all_sent);
        }
    }

    Run& run_;
    net::steady_timer timer_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::size_t next_ = 0, joined_ = 0;
    std::size_t parallel_ = 1;
    double rate_ = 0;
    std::uint32_t mask_seed_ = 0x6b656c64;
};

// Connect, then tune the socket, then handshake; the join goes out only after the handshake, and
// reads start right after it.
void Client::start(const tcp::endpoint& ep) {
    beast::get_lowest_layer(ws_).async_connect(
        ep, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->failed("connect", ec);
            auto& socket = beast::get_lowest_layer(self->ws_).socket();
            // No Nagle delay, so small packets leave at once and latency is not inflated.
            socket.set_option(tcp::no_delay(true));
            socket.non_blocking(true);  // the read-ahead's reads must never block
            // Each message goes out as a single frame.
            self->ws_.auto_fragment(false);
            self->ws_.async_handshake("127.0.0.1", "/", [self](beast::error_code ec) {
                if (ec) return self->failed("handshake", ec);
                self->ws_.next_layer().frame_from_here();
                self->send(json{{"type", "join"},
                                {"chatHash", room_name(self->room_)},
                                {"nick", "load-" + std::to_string(self->id_)}}
                               .dump());
                self->read();
            });
        });
}

// Only messages that begin with these exact prefixes are counted; all others are dropped. On error
// it reports the close and stops reading.
void Client::read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->shard_.on_closed();
        const auto data = self->buffer_.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (text.starts_with(R"({"type":"joined")")) {
            self->shard_.on_joined();
        } else if (text.starts_with(R"({"type":"packet")")) {
            self->shard_.on_packet(*self, text);
        }
        self->buffer_.consume(self->buffer_.size());
        self->read();
    });
}

// The counter is shared by every client, so at most five messages are printed in all; every
// failure is still reported to the shard.
void Client::failed(const char* what, beast::error_code ec) {
    static std::atomic<int> shown{0};
    if (shown++ < 5) std::cerr << "client " << id_ << ": " << what << ": " << ec.message() << "\n";
    shard_.on_failure();
}

// Nearest rank: k = round(q × (n - 1)), so 1001 samples at q = 0.99 give k = 990; nth_element
// reorders v, and q = 1 gives the maximum.
double percentile(std::vector<std::int64_t>& v, double q) {
    if (v.empty()) return 0;
    const std::size_t k =
        std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k] / 1e6;  // ms
}

// Readings of the processes around the run.
struct Readings {
    long rss_start_kib = 0, rss_connected_kib = 0, peak_kib = 0;
    double relay_cpu_s = 0, aux_cpu_s = 0, load_cpu_s = 0;
};

// Prints the report; returns whether every packet arrived once, where it belonged.
bool report(const Run& run, const std::vector<std::unique_ptr<Shard>>& shards, const Readings& r) {
    const Options& o = run.o;
    std::vector<std::int64_t> lat;
    std::size_t duplicates = 0, replayed = 0, misrouted = 0, unreadable = 0, closed = 0, sent = 0;
    std::int64_t last_delivery = 0;
    for (const auto& s : shards) {
        lat.insert(lat.end(), s->latencies_.begin(), s->latencies_.end());
        duplicates += s->duplicates_;
        replayed += s->replayed_;
        misrouted += s->misrouted_;
        unreadable += s->unreadable_;
        closed += s->closed_;
        sent += s->sent_;
        last_delivery = std::max(last_delivery, s->last_delivery_);
    }
    const std::size_t delivered = run.delivered.load(), failures = run.failures.load();
    // From the first send to the last delivery seen by any shard, in seconds.
    const double window = last_delivery > 0 ? (last_delivery - run.first_send.load()) / 1e9 : 0;
    const double rate = window > 0 ? delivered / window : 0;
    const std::size_t lost = run.expected - delivered;
    const auto per_delivery = [&](double seconds) {
        // Microseconds per delivery to one decimal: 2 s over 1,000,000 deliveries gives 2.0.
        return delivered ? std::round(seconds * 1e7 / delivered) / 10 : 0.0;
    };
    // Relay figures appear only when the relay's process is known, whether started here or given
    // by --relay-pid.
    const bool measured = !o.relay_pids.empty() || !o.relay.empty();
    json out = {
        {"clients", o.clients},
        {"rooms", o.rooms},
        {"relays", run.endpoints.size()},
        {"generator_threads", o.threads},
        {"generator_batch_writes", o.batch && o.rate <= 0},
        {"packets_per_client", o.packets},
        {"payload_bytes", o.payload_bytes},
        {"target_rate", o.rate},
        {"sent", sent},
        {"expected_deliveries", run.expected},
        {"delivered", delivered},
        {"lost", lost},
        {"duplicates", duplicates},
        {"replayed", replayed},
        {"misrouted", misrouted},
        {"unreadable", unreadable},
        {"client_failures", failures},
        {"sockets_closed", closed},
        {"delivered_per_s", std::round(rate)},
        {"send_window_s", (run.last_send.load() - run.first_send.load()) / 1e9},
        {"delivery_window_s", window},
        {"latency_ms",
         {{"p50", percentile(lat, 0.50)},
          {"p90", percentile(lat, 0.90)},
          {"p99", percentile(lat, 0.99)},
          {"p999", percentile(lat, 0.999)},
          {"max", percentile(lat, 1.0)}}},
        {"load_generator_cpu_s", r.load_cpu_s},
        {"load_generator_cpu_us_per_delivery", per_delivery(r.load_cpu_s)},
    };
    if (measured) {
        out["relay_cpu_s"] = r.relay_cpu_s;
        out["relay_cpu_us_per_delivery"] = per_delivery(r.relay_cpu_s);
        // Cores' worth the relays got while delivering: on a shared machine, throughput
        // is this share divided by the CPU per delivery.
        out["relay_cpu_share"] = window > 0 ? std::round(r.relay_cpu_s / window * 100) / 100 : 0;
        out["relay_rss_start_kib"] = r.rss_start_kib;
        out["relay_rss_connected_kib"] = r.rss_connected_kib;
        // Memory growth from start to all connected, divided by the clients, to two decimals.
        out["relay_kib_per_socket"] =
            std::round((r.rss_connected_kib - r.rss_start_kib) * 100.0 / o.clients) / 100;
        out["relay_peak_kib"] = r.peak_kib;
    }
    if (!o.aux_pids.empty()) {
        out["aux_cpu_s"] = r.aux_cpu_s;
        out["aux_cpu_us_per_delivery"] = per_delivery(r.aux_cpu_s);
    }
    std::cout << out.dump(2) << "\n";
    // The exit status depends only on these counts; latency and throughput do not affect it.
    const bool clean = lost == 0 && duplicates == 0 && misrouted == 0 && unreadable == 0 &&
                       failures == 0 && replayed == 0;
    if (!clean) {
        std::cerr << "relay_load: FAILED: " << lost << " lost, " << duplicates << " duplicated, "
                  << misrouted << " misrouted, " << unreadable << " unreadable, " << replayed
                  << " replayed, " << failures << " client failures\n";
    }
    return clean;
}

const char* usage = R"(Usage: relay_load [options]
  --relay PATH          start this relay with --listen 127.0.0.1:0 (it prints the port
                        after a colon on its first line; a Node script with #! works)
  --relay-arg ARG       pass ARG to the relay (repeatable)
  --port N              use a relay already listening on 127.0.0.1:N instead; repeat
                        for several relays: the members of each room go round them
  --relay-pid PID       a running relay's process, for CPU and memory (repeatable;
                        figures are summed)
  --aux-pid PID         another process whose CPU is reported apart (e.g. Redis)
  --clients N           WebSocket clients (default 1000)
  --rooms M             rooms; clients are spread evenly (default clients/2)
  --packets K           packets each client sends (default 20)
  --payload-bytes B     size of the ciphertext field (default 256)
  --rate R              packets per second over all clients (default 0: unpaced)
  --threads T           generator threads, each serving every T-th client (default 1)
  --batch               unpaced: write each client's packets in one system call (frames
                        encoded here), so the generator spends less per packet
  --settle S            seconds to wait for stragglers after the last send (default 60)
Exits 1 when a packet was lost, duplicated, misrouted or replayed, or a client failed.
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
            o.ports.push_back(static_cast<std::uint16_t>(std::stoul(value())));
        else if (a == "--relay-pid")
            o.relay_pids.push_back(static_cast<pid_t>(std::stol(value())));
        else if (a == "--aux-pid")
            o.aux_pids.push_back(static_cast<pid_t>(std::stol(value())));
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
        else if (a == "--threads")
            o.threads = std::max<std::size_t>(1, std::stoul(value()));
        else if (a == "--batch")
            o.batch = true;
        else if (a == "--settle")
            o.settle_seconds = std::stoi(value());
        else {
            std::cout << usage;
            return a == "--help" ? 0 : 2;
        }
    }
    // Exactly one of --relay and --port: both missing or both given is an error.
    if (o.relay.empty() == o.ports.empty()) {
        std::cerr << "give either --relay PATH or --port N\n" << usage;
        return 2;
    }
    if (o.rooms == 0) o.rooms = std::max<std::size_t>(1, o.clients / 2);
    // No more threads than clients, so no shard is empty; 0 clients still leaves one thread.
    o.threads = std::min(o.threads, std::max<std::size_t>(1, o.clients));
    // A write to a socket the relay closed then returns an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<RelayChild> relay;
    if (!o.relay.empty()) {
        relay = std::make_unique<RelayChild>(o.relay, o.relay_args);
        // A started relay replaces any given ports and pids with its own.
        o.ports = {relay->port};
        o.relay_pids = {relay->pid};
    }

    Run run;
    run.o = o;
    for (auto port : o.ports) run.endpoints.emplace_back(net::ip::make_address("127.0.0.1"), port);
    run.members.assign(o.rooms, 0);
    for (std::size_t i = 0; i < o.clients; ++i) ++run.members[i % o.rooms];
    for (std::size_t i = 0; i < o.clients; ++i)
        run.expected += (run.members[i % o.rooms] - 1) * o.packets;
    run.ct = std::string(o.payload_bytes, 'a');

    net::io_context coordinator(1);
    // Keeps coordinator.run from returning while it waits for posts from the shards.
    auto guard = net::make_work_guard(coordinator);
    run.coordinator = coordinator.get_executor();
    std::vector<std::unique_ptr<Shard>> shards;
    for (std::size_t t = 0; t < o.threads; ++t)
        shards.push_back(std::make_unique<Shard>(run, t, o.threads));

    Readings r;
    r.rss_start_kib = sum_status_kib(o.relay_pids, "VmRSS:");
    const std::int64_t connect_start = now_ns();
    net::steady_timer timer(coordinator);
    bool finished = false;
    std::pair<int, double> stopped{-1, 0};
    std::thread stopper;

    // Drops the guard and stops every loop, so the threads and coordinator.run return.
    const auto stop_all = [&] {
        guard.reset();
        for (auto& s : shards) s->ioc.stop();
        coordinator.stop();
    };
    // Posted possibly several times (last delivery, a failure, the settle timer); the flag makes
    // every call after the first do nothing.
    run.finish = [&] {
        if (finished) return;
        finished = true;
        timer.cancel();
        r.load_cpu_s += own_cpu_seconds();
        r.relay_cpu_s += sum_cpu_seconds(o.relay_pids);
        r.aux_cpu_s += sum_cpu_seconds(o.aux_pids);
        r.peak_kib = sum_status_kib(o.relay_pids, "VmHWM:");
        // The relay is stopped on another thread because stop waits in waitpid; the shard loops
        // keep running meanwhile and answer the close frames.
        if (!relay) return stop_all();
        // Stop the relay while the clients still answer its close frames: the drain.
        stopper = std::thread([&] {
            stopped = relay->stop();
            net::post(coordinator, stop_all);
        });
    };
    // Runs once, when the last client has joined; memory is read here for the per-socket figure.
    run.all_joined = [&] {
        std::cout << "all " << o.clients << " clients joined " << o.rooms << " rooms in "
                  << (now_ns() - connect_start) / 1e9 << " s\n"
                  << std::flush;
        r.rss_connected_kib = sum_status_kib(o.relay_pids, "VmRSS:");
        // Let the peer_joined notices land before the clock starts.
        timer.expires_after(std::chrono::milliseconds(500));
        timer.async_wait([&](beast::error_code ec) {
            if (ec || finished) return;
            // Start readings, taken just before the first send.
            r.relay_cpu_s = -sum_cpu_seconds(o.relay_pids);
            r.aux_cpu_s = -sum_cpu_seconds(o.aux_pids);
            r.load_cpu_s = -own_cpu_seconds();
            // Set before any shard starts, so tick measures elapsed time from this moment.
            run.first_send = now_ns();
            for (auto& s : shards) s->start_sending();
        });
    };
    run.all_sent = [&] {
        // The same timer is reused; finish cancels it if the last delivery arrives first.
        timer.expires_after(std::chrono::seconds(o.settle_seconds));
        timer.async_wait([&](beast::error_code ec) {
            if (!ec) run.finish();  // what has not arrived by now is lost
        });
    };

    std::vector<std::thread> threads;
    for (auto& s : shards) {
        // connect is posted before run starts, so it is the first handler each shard thread runs.
        s->connect();
        threads.emplace_back([&ioc = s->ioc] { ioc.run(); });
    }
    // The main thread serves the coordinator until stop_all stops it.
    coordinator.run();
    for (auto& t : threads) t.join();
    if (stopper.joinable()) stopper.join();

    // Safe to read every shard now: their threads and the stopper thread have been joined.
    const bool clean = report(run, shards, r);
    if (relay) {
        std::cout << "relay exit code after SIGTERM: " << stopped.first << " (drained in "
                  << stopped.second << " s)\n";
    }
    return clean ? 0 : 1;
}
