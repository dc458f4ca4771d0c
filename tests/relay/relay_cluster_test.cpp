// Two relay processes sharing one Redis (started here, on a free loopback port, with
// nothing saved): rooms, kept packets, the ledger, the counts and presence cross
// between them, and a Redis that goes away and comes back is lived through.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "relay_harness.hpp"

namespace keldorix::relay::testing {
namespace {

namespace fs = std::filesystem;

std::uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::string find_redis_server() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "redis-server";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Polls `done` until it holds: the relays' counts follow a one-second heartbeat.
// redis-server on a loopback port, in a temporary directory, saving nothing.
class RedisServer {
  public:
    explicit RedisServer(std::string binary)
        : binary_(std::move(binary)),
          dir_(fs::temp_directory_path() / ("keldorix-redis-" + std::to_string(getpid()))),
          port_(free_port()) {
        fs::create_directories(dir_);
        start();
    }
    ~RedisServer() {
        stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
    std::uint16_t port() const { return port_; }

    void start() {
        const std::string port = std::to_string(port_);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(binary_.c_str(), binary_.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1",
                  "--save", "", "--appendonly", "no", "--dir", dir_.c_str(), nullptr);
            _exit(127);
        }
        if (!eventually([this] { return answers_ping(); }, 10s)) {
            throw std::runtime_error("redis-server did not start on port " + port);
        }
    }

    // Stopped and let go on again: a Redis that keeps its connections open and
    // answers nothing meanwhile (a partition, a paused VM).
    void pause() { kill(pid_, SIGSTOP); }
    void resume() { kill(pid_, SIGCONT); }

    void stop() {
        if (pid_ <= 0) return;
        resume();
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Redis's own peak memory (INFO memory), in bytes.
    long used_memory_peak() {
        const auto info = query({"INFO", "memory"});
        if (info.empty()) return 0;
        const auto at = info[0].find("used_memory_peak:");
        return at == std::string::npos ? 0 : std::stol(info[0].substr(at + 17));
    }

    // A command's answer as the strings in it (an array's elements, or the one string).
    std::vector<std::string> query(const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        std::vector<std::size_t> lengths;
        for (const auto& a : args) {
            argv.push_back(a.c_str());
            lengths.push_back(a.size());
        }
        std::vector<std::string> out;
        redisContext* c = redisConnect("127.0.0.1", port_);
        if (!c || c->err) {
            if (c) redisFree(c);
            return out;
        }
        auto* reply = static_cast<redisReply*>(
            redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lengths.data()));
        if (reply && reply->type == REDIS_REPLY_ARRAY) {
            for (std::size_t i = 0; i < reply->elements; ++i) {
                const redisReply* e = reply->element[i];
                out.push_back(e->type == REDIS_REPLY_INTEGER ? std::to_string(e->integer)
                              : e->str                       ? std::string(e->str, e->len)
                                                             : std::string());
            }
        } else if (reply && reply->str) {
            out.emplace_back(reply->str, reply->len);
        }
        if (reply) freeReplyObject(reply);
        redisFree(c);
        return out;
    }

  private:
    bool answers_ping() {
        timeval timeout{1, 0};
        redisContext* c = redisConnectWithTimeout("127.0.0.1", port_, timeout);
        bool ok = false;
        if (c && !c->err) {
            auto* reply = static_cast<redisReply*>(redisCommand(c, "PING"));
            ok = reply && reply->type == REDIS_REPLY_STATUS;
            if (reply) freeReplyObject(reply);
        }
        if (c) redisFree(c);
        return ok;
    }

    std::string binary_;
    fs::path dir_;
    std::uint16_t port_;
    pid_t pid_ = -1;
};

json stats_of(const RelayProcess& relay) {
    auto body = json::parse(http_get(relay.port(), "/api/stats").body);
    body.erase("uptime_s");
    return body;
}

json ledger_of(const RelayProcess& relay) {
    return json::parse(http_get(relay.port(), "/api/ledger").body)["entries"];
}

// Skips frames of other types and packets of other rooms.
std::optional<ordered_json> next_packet(WsClient& c, const std::string& room,
                                        std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return std::nullopt;
        auto f = c.next_of_type("packet", left);
        if (!f || (*f)["chatHash"] == room) return f;
    }
}

class RelayCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string binary = find_redis_server();
        if (binary.empty()) {
            FAIL() << "redis-server is not installed (scripts/bootstrap installs it); the "
                      "cluster tests need it";
        }
        redis = std::make_unique<RedisServer>(binary);
        auto args = relay_args();
        args.insert(args.end(), {"--redis", redis->url()});
        a = std::make_unique<RelayProcess>(args);
        b = std::make_unique<RelayProcess>(args);
        // Both relays are connected once each counts the other's socket.
        WsClient probe_a(a->port()), probe_b(b->port());
        ASSERT_TRUE(eventually([&] {
            return stats_of(*a)["online"] == 2 && stats_of(*b)["online"] == 2;
        })) << stats_of(*a)
            << " / " << stats_of(*b);
    }

    virtual std::vector<std::string> relay_args() const { return {}; }

    // Subscriptions to sharded channels, over all clients of the Redis.
    int subscriptions() {
        auto args = redis->query({"PUBSUB", "SHARDCHANNELS"});
        if (args.empty()) return 0;
        args.insert(args.begin(), {"PUBSUB", "SHARDNUMSUB"});
        int total = 0;
        const auto counts = redis->query(args);
        for (std::size_t i = 1; i < counts.size(); i += 2) total += std::stoi(counts[i]);
        return total;
    }

    // Both members in `room`, one on each relay, with each relay's subscription to
    // the room in place (a join is answered before it is), each having heard of the
    // other.
    void meet(WsClient& on_a, WsClient& on_b, const std::string& room) {
        const int before = subscriptions();
        ASSERT_TRUE(on_b.join(room, "bob"));
        ASSERT_TRUE(on_b.next_of_type("joined"));
        ASSERT_TRUE(eventually([&] { return subscriptions() == before + 1; }));
        ASSERT_TRUE(on_a.join(room, "anna"));
        ASSERT_TRUE(on_a.next_of_type("joined"));
        ASSERT_TRUE(eventually([&] { return subscriptions() == before + 2; }));
        auto heard = on_b.next_of_type("peer_joined");
        ASSERT_TRUE(heard);
        EXPECT_EQ((*heard)["nick"], "anna");
    }

    std::unique_ptr<RedisServer> redis;
    std::unique_ptr<RelayProcess> a, b;
};

TEST_F(RelayCluster, MembersOnDifferentProcessesConverse) {
    WsClient anna(a->port()), bob(b->port()), bystander(b->port());
    meet(anna, bob, "room-one");
    ASSERT_TRUE(bystander.join("room-two", "carl"));
    bystander.sync();
    // Sharded channels (Redis 7 has them), named by digests: no room name in clear.
    // A relay subscribes after it has answered the join, so the count is waited for.
    std::vector<std::string> channels;
    EXPECT_TRUE(eventually([&] {
        channels = redis->query({"PUBSUB", "SHARDCHANNELS"});
        return channels.size() >= 2;
    })) << channels.size()
        << " channels";
    for (const auto& channel : channels) EXPECT_EQ(channel.find("room-"), std::string::npos);

    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(anna.packet("room-one", i, text_payload("from anna " + std::to_string(i))));
        ASSERT_TRUE(bob.packet("room-one", 100 + i, text_payload("from bob")));
    }
    for (int i = 1; i <= 3; ++i) {  // in order per sender, each once
        auto at_bob = next_packet(bob, "room-one");
        ASSERT_TRUE(at_bob);
        EXPECT_EQ((*at_bob)["seq"], i);
        EXPECT_EQ((*at_bob)["payload"]["ct"], "from anna " + std::to_string(i));
        auto at_anna = next_packet(anna, "room-one");
        ASSERT_TRUE(at_anna);
        EXPECT_EQ((*at_anna)["seq"], 100 + i);
    }
    for (auto* c : {&anna, &bob}) {
        for (const auto& f : c->sync()) EXPECT_NE(f["type"], "packet") << f.dump();
    }
    for (const auto& f : bystander.sync()) EXPECT_NE(f["type"], "packet") << f.dump();

    bob.send({{"type", "leave"}, {"chatHash", "room-one"}});
    auto left = anna.next_of_type("peer_left");
    ASSERT_TRUE(left);
    EXPECT_EQ((*left)["nick"], "bob");
}

TEST_F(RelayCluster, LateJoinerOnTheOtherProcessGetsKeptPacketsAndCountsAgree) {
    {
        WsClient anna(a->port());
        ASSERT_TRUE(anna.join("kept-room", "anna"));
        ASSERT_TRUE(anna.next_of_type("joined"));
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(anna.packet("kept-room", i, text_payload("kept " + std::to_string(i))));
        }
        anna.sync();
    }
    WsClient carl(b->port());
    ASSERT_TRUE(carl.join("kept-room", "carl"));
    for (int i = 1; i <= 3; ++i) {
        auto f = next_packet(carl, "kept-room");
        ASSERT_TRUE(f) << "kept packet " << i;
        EXPECT_EQ((*f)["seq"], i);
        EXPECT_EQ((*f)["payload"]["replayed"], true);
        EXPECT_EQ((*f)["payload"]["ct"], "kept " + std::to_string(i));
    }

    // Two sockets online (carl, and the one asking), three packets in one room.
    WsClient on_a(a->port());
    // Chats: kept-room and the room anna's sync() joined.
    const json expected = {{"ok", true}, {"online", 2}, {"messages", 3}, {"chats", 2}};
    EXPECT_TRUE(eventually([&] { return stats_of(*a) == expected && stats_of(*b) == expected; }))
        << stats_of(*a) << " / " << stats_of(*b);
    EXPECT_TRUE(eventually([&] {
        const auto ledger = ledger_of(*a);
        return ledger.size() == 3 && ledger == ledger_of(*b);
    })) << ledger_of(*a)
        << " / " << ledger_of(*b);
    const auto ledger = ledger_of(*a);
    ASSERT_EQ(ledger.size(), 3u);
    EXPECT_EQ(ledger[0]["seq"], 3);  // newest first
    EXPECT_EQ(ledger[2]["seq"], 1);
    const auto keys = redis->query({"KEYS", "*"});
    EXPECT_FALSE(keys.empty());
    for (const auto& key : keys) EXPECT_EQ(key.find("kept-room"), std::string::npos) << key;
}

// Members joining while packets flow, on the sender's process and on the other (the
// first there to open the room): each gets every packet from some point on, kept or
// live, once and in order.
TEST_F(RelayCluster, JoinersMidStreamGetEveryPacketOnceKeptOrLive) {
    WsClient anna(a->port());
    ASSERT_TRUE(anna.join("stream", "anna"));
    ASSERT_TRUE(anna.next_of_type("joined"));
    std::vector<std::unique_ptr<WsClient>> joiners;
    int seq = 0;
    for (auto* relay : {b.get(), a.get(), b.get()}) {
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(anna.packet("stream", ++seq, text_payload("s")));
        joiners.push_back(std::make_unique<WsClient>(relay->port()));
        ASSERT_TRUE(joiners.back()->join("stream", "j" + std::to_string(joiners.size())));
    }
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(anna.packet("stream", ++seq, text_payload("s")));

    for (std::size_t j = 0; j < joiners.size(); ++j) {
        std::vector<int> got;
        while (got.empty() || got.back() < seq) {
            auto f = next_packet(*joiners[j], "stream");
            ASSERT_TRUE(f) << "joiner " << j << " stopped after " << got.size() << " packets";
            got.push_back((*f)["seq"]);
        }
        EXPECT_EQ(got.back(), seq) << "joiner " << j;
        for (std::size_t k = 1; k < got.size(); ++k) {
            EXPECT_EQ(got[k], got[k - 1] + 1) << "joiner " << j << " at " << k << ": " << json(got);
        }
        for (const auto& f : joiners[j]->sync()) EXPECT_NE(f["type"], "packet") << f.dump();
    }
}

class RelayClusterKeepingTwo : public RelayCluster {
    std::vector<std::string> relay_args() const override { return {"--keep-per-room", "2"}; }
};

TEST_F(RelayClusterKeepingTwo, KeptPacketsAreBoundedPerRoomAndNotSentBackToTheirSender) {
    WsClient anna(a->port());
    ASSERT_TRUE(anna.join("bounded", "anna"));
    ASSERT_TRUE(anna.next_of_type("joined"));
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(anna.packet("bounded", i, text_payload("p")));
    anna.sync();
    // Kept in Redis (counted in the same step), not only read by anna's relay.
    ASSERT_TRUE(eventually([&] { return stats_of(*b)["messages"] == 4; })) << stats_of(*b);

    WsClient bob(b->port());
    ASSERT_TRUE(bob.join("bounded", "bob"));
    for (int want : {3, 4}) {
        auto f = next_packet(bob, "bounded");
        ASSERT_TRUE(f);
        EXPECT_EQ((*f)["seq"], want);
        EXPECT_EQ((*f)["payload"]["replayed"], true);
    }
    // A join again replays the room to bob, and never anna's own packets to her.
    ASSERT_TRUE(anna.join("bounded", "anna"));
    ASSERT_TRUE(bob.join("bounded", "bob"));
    ASSERT_TRUE(next_packet(bob, "bounded"));
    ASSERT_TRUE(next_packet(bob, "bounded"));
    for (const auto& f : anna.sync()) EXPECT_NE(f["type"], "packet") << f.dump();
}

TEST_F(RelayCluster, PresenceAndConnectionRequestsCross) {
    const std::string presence = "__presence__";
    const Identity anna_id = identity_of("anna"), bob_id = identity_of("bob");
    const auto announcement = [](const std::string& nick, const Identity& id) {
        return ordered_json{{"pType", "presence"},
                            {"nick", nick},
                            {"bundle", json{{"ecdh", id.key}}.dump()},
                            {"avatarHint", id.hint},
                            {"ts", 1}};
    };
    WsClient anna(a->port());
    ASSERT_TRUE(anna.join(presence, "anna"));
    ASSERT_TRUE(anna.next_of_type("joined"));
    ASSERT_TRUE(anna.packet(presence, 1, announcement("anna", anna_id)));
    anna.sync();

    // Bob's process had no presence room when anna announced: it asks for it.
    WsClient bob(b->port()), carl(b->port());
    for (auto* c : {&bob, &carl}) {
        ASSERT_TRUE(c->join(presence, c == &bob ? "bob" : "carl"));
        ASSERT_TRUE(c->next_of_type("joined"));
    }
    auto heard = next_packet(bob, presence);
    ASSERT_TRUE(heard);
    EXPECT_EQ((*heard)["payload"]["nick"], "anna");

    ASSERT_TRUE(bob.packet(presence, 1, announcement("bob", bob_id)));
    auto at_anna = next_packet(anna, presence);
    ASSERT_TRUE(at_anna);
    EXPECT_EQ((*at_anna)["payload"]["nick"], "bob");

    const ordered_json request = {{"pType", "conn_request"},
                                  {"nick", "bob"},
                                  {"bundle", json{{"ecdh", bob_id.key}}.dump()},
                                  {"avatarHint", bob_id.hint},
                                  {"targetHash", anna_id.hint},
                                  {"ts", 2}};
    ASSERT_TRUE(bob.packet(presence, 2, request));
    auto asked = next_packet(anna, presence);
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["payload"]["pType"], "conn_request");
    for (const auto& f : carl.sync()) {
        if (f["type"] == "packet") {
            EXPECT_NE(f["payload"]["pType"], "conn_request");
        }
    }
}

// Sockets on one process joining and leaving the presence room over and over: each
// time the room opens there, that process asks the others for everyone's
// announcements. Each other process answers once per interval however often it is
// asked, and a newcomer still hears everyone.
TEST_F(RelayCluster, PresenceQueriesAreAnsweredOncePerInterval) {
    const std::string presence = "__presence__";
    constexpr int users = 20;
    std::vector<std::unique_ptr<WsClient>> online;
    std::size_t announced_bytes = 0;
    for (int i = 0; i < users; ++i) {
        const std::string nick = "user" + std::to_string(i);
        const Identity id = identity_of(nick);
        const ordered_json announcement = {
            {"pType", "presence"},
            {"nick", nick},
            {"bundle", json{{"ecdh", id.key}, {"padding", std::string(1500, 'p')}}.dump()},
            {"avatarHint", id.hint},
            {"ts", 1}};
        announced_bytes += announcement.dump().size();
        // From addresses of their own: one client's presence rate is not the point.
        online.push_back(std::make_unique<WsClient>(
            a->port(), WsClient::Options{.source = "127.0.3." + std::to_string(i + 1)}));
        ASSERT_TRUE(online.back()->join(presence, nick));
        ASSERT_TRUE(online.back()->packet(presence, 1, announcement));
    }
    for (auto& c : online) c->sync();

    const auto redis_input = [&] {
        const auto info = redis->query({"INFO", "stats"});
        const auto at = info.empty() ? std::string::npos : info[0].find("total_net_input_bytes:");
        return at == std::string::npos ? 0L : std::stol(info[0].substr(at + 22));
    };
    const long before = redis_input();
    const auto started = std::chrono::steady_clock::now();
    constexpr int rounds = 30;
    for (int i = 0; i < rounds; ++i) {
        WsClient passing(b->port(), {.source = "127.0.4." + std::to_string(i + 1)});
        ASSERT_TRUE(passing.join(presence, "passing"));
        ASSERT_TRUE(passing.next_of_type("joined"));
        std::this_thread::sleep_for(30ms);
    }
    WsClient newcomer(b->port());
    ASSERT_TRUE(newcomer.join(presence, "newcomer"));
    std::set<std::string> heard;
    while (heard.size() < users) {
        auto f = next_packet(newcomer, presence, 5s);
        if (!f) break;
        heard.insert((*f)["payload"]["nick"].get<std::string>());
    }
    EXPECT_EQ(heard.size(), static_cast<std::size_t>(users)) << "the newcomer missed someone";
    std::this_thread::sleep_for(1500ms);
    // One answer a second at most (and one held back to the end of its second), each
    // a little more than the announcements themselves: not one answer per join.
    const long grown = redis_input() - before;
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(grown, static_cast<long>((seconds + 2) * 1.5 * announced_bytes))
        << "Redis took " << grown << " bytes in " << seconds << " s for " << rounds + 1
        << " joins; one answer is about " << announced_bytes;
}

TEST_F(RelayCluster, RedisStoppedAndStartedMidConversation) {
    WsClient anna(a->port()), bob(b->port()), anna_friend(a->port());
    meet(anna, bob, "talk");
    ASSERT_TRUE(anna_friend.join("talk", "dora"));
    ASSERT_TRUE(anna_friend.next_of_type("joined"));
    ASSERT_TRUE(anna.packet("talk", 1, text_payload("before")));
    ASSERT_TRUE(next_packet(bob, "talk"));
    ASSERT_TRUE(next_packet(anna_friend, "talk"));

    redis->stop();
    // Local members keep talking while Redis is away.
    for (int i = 2; i <= 4; ++i) {
        ASSERT_TRUE(anna.packet("talk", i, text_payload("during")));
        auto f = next_packet(anna_friend, "talk");
        ASSERT_TRUE(f);
        EXPECT_EQ((*f)["seq"], i);
    }

    redis->start();
    // Cross-process traffic resumes once both relays have reconnected and subscribed
    // again; until then packets stay local, so keep sending until one arrives.
    int seq = 10;
    EXPECT_TRUE(eventually(
        [&] {
            anna.packet("talk", ++seq, text_payload("after"));
            return next_packet(bob, "talk", 300ms).has_value();
        },
        30s));
    bool back_at_anna = false;
    for (int i = 0; i < 100 && !back_at_anna; ++i) {
        bob.packet("talk", 1000 + i, text_payload("reply"));
        back_at_anna = next_packet(anna, "talk", 300ms).has_value();
    }
    EXPECT_TRUE(back_at_anna);

    for (auto* relay : {a.get(), b.get()}) {
        ASSERT_EQ(relay->terminate(), 0);
        const std::string& log = relay->output();
        const auto count = [&log](const std::string& text) {
            std::size_t n = 0;
            for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
                ++n;
            }
            return n;
        };
        EXPECT_EQ(count("redis connection lost"), 1u) << log;
        EXPECT_EQ(count("redis connection back"), 1u) << log;
        EXPECT_EQ(log.find("talk"), std::string::npos) << log;
    }
}

// Entries read back from Redis are checked before they go into /api/ledger: one
// written there by anyone else cannot add members to the answer.
TEST_F(RelayCluster, LedgerEntriesFromRedisAreCheckedBeforeTheyAreServed) {
    WsClient anna(a->port());
    ASSERT_TRUE(anna.join("ledger-room", "anna"));
    ASSERT_TRUE(anna.next_of_type("joined"));
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string ms = std::to_string(now_ms);
    for (const std::string& crafted :
         {ms + R"( 10 1,"injected":true abcdef012345…)", ms + R"( 10 2 abc"},"x":{"y":"…)",
          ms + " ten 3 abcdef012345…", ms + " 10 4 not-a-digest"}) {
        redis->query({"LPUSH", "keldorix:ledger", crafted});
    }
    ASSERT_TRUE(anna.packet("ledger-room", 7, text_payload("aa")));
    anna.sync();
    json entries;
    ASSERT_TRUE(eventually([&] {
        entries = ledger_of(*b);
        return std::any_of(entries.begin(), entries.end(),
                           [](const json& e) { return e["seq"] == 7; });
    })) << entries;
    for (const auto& entry : entries) {
        std::set<std::string> members;
        for (const auto& [key, _] : entry.items()) members.insert(key);
        EXPECT_EQ(members, (std::set<std::string>{"bytes", "chatHash", "seq", "timestamp"}))
            << entry;
        EXPECT_TRUE(entry["seq"].is_number()) << entry;
        EXPECT_TRUE(entry["bytes"].is_number()) << entry;
        EXPECT_EQ(entry["chatHash"].get<std::string>().size(), 12u + 3) << entry;
    }
    EXPECT_EQ(entries.size(), 1u) << entries;
}

// SIGTERM ends a relay on Redis cleanly (an AddressSanitizer build reports any
// use of what the shutdown has freed, and exits non-zero).
TEST_F(RelayCluster, SigtermEndsEveryProcessCleanly) {
    WsClient anna(a->port()), bob(b->port());
    meet(anna, bob, "bye-room");
    ASSERT_TRUE(anna.packet("bye-room", 1, text_payload("aa")));
    ASSERT_TRUE(next_packet(bob, "bye-room"));
    EXPECT_EQ(a->terminate(), 0);
    EXPECT_EQ(b->terminate(), 0);
}

class RelayClusterQuickDeadline : public RelayCluster {
    std::vector<std::string> relay_args() const override { return {"--redis-timeout", "2"}; }
};

// A Redis that stops answering, its connections still open, is counted as lost once
// a reply is overdue: the relays say so once, and deliver among their own members
// meanwhile, to members who join meanwhile too.
TEST_F(RelayClusterQuickDeadline, SilentRedisIsNoticedAndLocalMembersGoOnTalking) {
    WsClient anna(a->port()), bob(b->port());
    meet(anna, bob, "silent-room");
    redis->pause();
    WsClient dora(a->port());
    ASSERT_TRUE(dora.join("silent-room", "dora"));
    ASSERT_TRUE(dora.next_of_type("joined", 10s));
    int got = 0;
    for (int seq = 1; seq <= 80; ++seq) {
        ASSERT_TRUE(anna.packet("silent-room", seq, text_payload("0a")));
        std::this_thread::sleep_for(50ms);
    }
    while (got < 80 && next_packet(dora, "silent-room", 10s)) ++got;
    EXPECT_EQ(got, 80) << "a member who joined while Redis was silent";
    redis->resume();
    ASSERT_EQ(a->terminate(), 0);
    const std::string& log = a->output();
    std::size_t lost = 0;
    for (auto at = log.find("redis"); at != std::string::npos; at = log.find("redis", at + 1)) {
        if (log.compare(at, 16, "redis not answer") == 0 ||
            log.compare(at, 21, "redis connection lost") == 0) {
            ++lost;
        }
    }
    EXPECT_EQ(lost, 1u) << log;
}

// A client sending as fast as it can is slowed to what Redis takes, like a slow
// receiver slows it: the relay holds a bounded queue towards Redis.
TEST_F(RelayCluster, APublisherIsSlowedToWhatRedisTakes) {
    RawClient flood(a->port());
    ASSERT_TRUE(flood.send({{"type", "join"}, {"chatHash", "flood-room"}, {"nick", "flood"}}));
    const long before = a->peak_memory_kib();
    std::string burst;
    for (int seq = 1; seq <= 32; ++seq) {
        burst += client_frame(ordered_json{{"type", "packet"},
                                           {"chatHash", "flood-room"},
                                           {"seq", seq},
                                           {"payload", text_payload(std::string(64 * 1024, 'e'))}}
                                  .dump());
    }
    // 64 KiB packets for eight seconds, as fast as the socket takes them.
    ASSERT_TRUE(flood.send_until(burst, std::chrono::steady_clock::now() + 8s));
    const long grown_mib = (a->peak_memory_kib() - before) / 1024;
    EXPECT_LT(grown_mib, 400 + sanitizer_quarantine_mib)
        << "the queue towards Redis grew without bound";
    EXPECT_TRUE(a->running());
}

// Two people sending files at once from one process to members on the other, while
// small packets cross beside them, and the receiving process stalls for a moment (a
// loaded machine): what waits for it in Redis must stay under the limit at which
// Redis drops a subscriber (32 MiB by default), or everything published meanwhile
// is lost. Every packet arrives, whole and in order.
TEST_F(RelayCluster, FilePacketsCrossWithoutDroppingTheSubscriber) {
    WsClient one(a->port(), {.source = "127.0.5.1"}), two(a->port(), {.source = "127.0.5.2"});
    WsClient chatter(a->port(), {.source = "127.0.5.3"}), bob(b->port()), listener(b->port());
    meet(one, bob, "files");
    ASSERT_TRUE(two.join("files", "two"));
    ASSERT_TRUE(two.next_of_type("joined"));
    meet(chatter, listener, "chat");

    constexpr int small = 200;
    int sent = 0;
    const auto chat = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ++sent;
            ASSERT_TRUE(
                chatter.packet("chat", sent, text_payload("small " + std::to_string(sent))));
        }
    };
    chat(small / 4);
    chatter.sync();
    ASSERT_EQ(::kill(b->pid(), SIGSTOP), 0);
    const std::string first(25u << 20, 'f'), second(25u << 20, 's');
    std::thread sending_first([&] { EXPECT_TRUE(one.packet("files", 1, text_payload(first))); });
    std::thread sending_second([&] { EXPECT_TRUE(two.packet("files", 2, text_payload(second))); });
    chat(small / 4);
    sending_first.join();
    sending_second.join();
    chat(small / 4);
    for (auto* c : {&one, &two, &chatter}) c->sync();
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::kill(b->pid(), SIGCONT), 0);
    chat(small / 4);

    int next = 1;
    while (next <= small) {
        auto f = next_packet(listener, "chat", 15s);
        if (!f) break;
        EXPECT_EQ((*f)["seq"], next) << "out of order";
        ++next;
    }
    EXPECT_EQ(next - 1, small) << "small packets lost while the files crossed";
    std::set<int> files;
    for (int i = 0; i < 2; ++i) {
        auto f = next_packet(bob, "files", 20s);
        ASSERT_TRUE(f) << "file packet " << i + 1 << " never arrived";
        const int seq = (*f)["seq"];
        files.insert(seq);
        EXPECT_EQ((*f)["payload"]["ct"], seq == 1 ? first : second);
    }
    EXPECT_EQ(files, (std::set<int>{1, 2}));
}

// Joins repeated in one write to a room of large kept packets, by a socket that
// never reads: the kept packets are read out of Redis a part at a time, as the
// joiner takes them, and its next join waits until it has.
TEST_F(RelayCluster, RepeatedJoinsToLargeKeptPacketsHoldLittle) {
    {
        WsClient filler(a->port());
        ASSERT_TRUE(filler.join("kept-files", "filler"));
        ASSERT_TRUE(filler.next_of_type("joined"));
        for (int seq = 1; seq <= 4; ++seq) {
            ASSERT_TRUE(filler.packet("kept-files", seq, text_payload(std::string(4u << 20, 'k'))));
        }
        filler.sync();
    }
    const long before = b->peak_memory_kib();
    const long redis_before = redis->used_memory_peak() >> 20;
    WsClient joiner(b->port(), {.reading = false});
    std::string joins;
    for (int i = 0; i < 40; ++i) {
        joins += client_frame(
            ordered_json{{"type", "join"}, {"chatHash", "kept-files"}, {"nick", "j"}}.dump());
    }
    ASSERT_TRUE(joiner.send_raw(joins));
    std::this_thread::sleep_for(4s);
    const long grown_mib = (b->peak_memory_kib() - before) / 1024;
    EXPECT_LT(grown_mib, 100) << "every join read the room's kept packets out of Redis at once";
    EXPECT_LT((redis->used_memory_peak() >> 20) - redis_before, 100)
        << "Redis held every join's answer at once";
    // Redis answers at once all the while.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(redis->query({"PING"}).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// Several processes on one machine share one port when each asks for it.
TEST(RelayReusePort, SecondProcessListensOnTheSamePort) {
    RelayProcess first({"--reuse-port"});
    const std::string same = "127.0.0.1:" + std::to_string(first.port());
    EXPECT_THROW(RelayProcess({"--listen", same}), std::runtime_error);
    RelayProcess second({"--reuse-port", "--listen", same});
    EXPECT_EQ(second.port(), first.port());
    EXPECT_EQ(http_get(second.port(), "/health").status, 200);
}

}  // namespace
}  // namespace keldorix::relay::testing
