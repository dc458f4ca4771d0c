// Per-address limits as the relay is deployed: behind a trusted reverse proxy (the
// PROXY protocol or X-Forwarded-For gives the client's address, and nothing from
// anyone else does), with IPv6 counted per /64, budgets that outlive a client's
// last socket, and rates that bound what one client pushes into the ledger and the
// presence room. Clients are told apart by the loopback address they come from.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "relay_harness.hpp"

namespace keldorix::relay::testing {
namespace {

constexpr const char* room = "0123456789abcdef";

// Whether a WebSocket with these options is served (a refused one is closed before
// or right after its handshake, so it cannot join).
bool served(std::uint16_t port, WsClient::Options options) {
    try {
        WsClient client(port, std::move(options));
        client.join("served-probe", "probe");
        const auto answer = client.next_of_type("joined", 3s);
        return answer.has_value();
    } catch (const std::exception&) {
        return false;
    }
}

WsClient::Options via_proxy_header(const std::string& client) {
    const bool v6 = client.find(':') != std::string::npos;
    return {.before = proxy_v2_header(client, 40000, v6 ? "2001:db8::443" : "192.0.2.1", 443)};
}

WsClient::Options via_forwarded_for(const std::string& chain, const std::string& source) {
    return {.source = source, .headers = {{"X-Forwarded-For", chain}}};
}

// Holds `count` sockets open with the given options; false when one is refused.
bool hold(std::vector<std::unique_ptr<WsClient>>& held, std::uint16_t port, int count,
          const WsClient::Options& options) {
    for (int i = 0; i < count; ++i) {
        try {
            held.push_back(std::make_unique<WsClient>(port, options));
        } catch (const std::exception&) {
            return false;
        }
        held.back()->sync();
    }
    return true;
}

TEST(RelayAddresses, ATrustedProxyNamesTheClientAndNobodyElseDoes) {
    RelayProcess relay({"--trusted-proxy", "127.0.0.1", "--trusted-proxy", "::1",
                        "--max-sockets-per-address", "2"});
    std::vector<std::unique_ptr<WsClient>> held;

    // Two clients behind the proxy each get their own two sockets.
    ASSERT_TRUE(hold(held, relay.port(), 2, via_proxy_header("203.0.113.1")));
    EXPECT_FALSE(served(relay.port(), via_proxy_header("203.0.113.1")));
    ASSERT_TRUE(hold(held, relay.port(), 2, via_proxy_header("203.0.113.2")));
    // The same through X-Forwarded-For: the address the proxy appended, the last one.
    ASSERT_TRUE(
        hold(held, relay.port(), 2, via_forwarded_for("10.9.9.9, 198.51.100.7", "127.0.0.1")));
    EXPECT_FALSE(served(relay.port(), via_forwarded_for("198.51.100.7", "127.0.0.1")));

    // From a peer that is no trusted proxy the header is no one's word: it counts
    // as itself, whatever it claims.
    ASSERT_TRUE(hold(held, relay.port(), 2, via_forwarded_for("198.51.100.20", "127.0.0.2")));
    EXPECT_FALSE(served(relay.port(), via_forwarded_for("198.51.100.21", "127.0.0.2")));
    EXPECT_FALSE(served(
        relay.port(),
        {.source = "127.0.0.3", .before = proxy_v2_header("203.0.113.9", 1, "127.0.0.3", 2)}))
        << "a PROXY header from an untrusted peer was taken";
    EXPECT_TRUE(served(relay.port(), {.source = "127.0.0.3"}));
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayAddresses, IPv6CountsPerPrefix) {
    struct Case {
        const char* prefix;
        bool same_64_shares;
    };
    for (const Case c : {Case{"64", true}, Case{"128", false}}) {
        SCOPED_TRACE(c.prefix);
        RelayProcess relay({"--trusted-proxy", "127.0.0.1", "--max-sockets-per-address", "2",
                            "--ipv6-prefix-length", c.prefix});
        std::vector<std::unique_ptr<WsClient>> held;
        ASSERT_TRUE(hold(held, relay.port(), 1, via_proxy_header("2001:db8:1:2::1")));
        ASSERT_TRUE(hold(held, relay.port(), 1, via_proxy_header("2001:db8:1:2:aaaa::2")));
        EXPECT_EQ(served(relay.port(), via_proxy_header("2001:db8:1:2::3")), !c.same_64_shares);
        EXPECT_TRUE(served(relay.port(), via_proxy_header("2001:db8:1:3::1")));
        EXPECT_EQ(relay.terminate(), 0);
    }
}

TEST(RelayAddresses, ReconnectingDoesNotRenewTheJoinBudget) {
    RelayProcess relay({"--address-joins-per-second", "1", "--socket-joins-per-second", "1000"});
    int joined = 0, refused = 0;
    // Bursts of five a second pass; thirty joins over six sockets in a moment do not.
    for (int socket = 0; socket < 6; ++socket) {
        {
            WsClient client(relay.port());
            for (int i = 0; i < 5; ++i) client.join("room-" + std::to_string(socket * 5 + i), "x");
            for (int i = 0; i < 5; ++i) {
                const auto answer = client.next(5s);
                ASSERT_TRUE(answer);
                ((*answer)["type"] == "joined" ? joined : refused)++;
            }
        }
        // The next socket comes once the relay has seen this one go.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (json::parse(http_get(relay.port(), "/api/stats").body)["online"] != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_LE(joined, 5 + 3) << "each new socket had a fresh budget";
    EXPECT_GE(refused, 30 - 8);
    EXPECT_EQ(relay.terminate(), 0);
}

// One client sending as fast as it can is relayed, but files no more than its
// rate in the ledger: everyone else's entries stay.
TEST(RelayAddresses, OneClientCannotEmptyTheLedger) {
    RelayProcess relay;
    WsClient honest(relay.port(), {.source = "127.0.0.2"}),
        peer(relay.port(), {.source = "127.0.0.2"});
    honest.join(room, "honest");
    peer.join(room, "peer");
    peer.sync();
    honest.sync();
    for (int seq = 900001; seq <= 900003; ++seq) {
        ASSERT_TRUE(honest.packet(room, seq, text_payload("0a")));
    }
    honest.sync();

    WsClient flood(relay.port()), accomplice(relay.port());
    flood.join("00000000000000ee", "flood");
    accomplice.join("00000000000000ee", "accomplice");
    accomplice.sync();
    flood.sync();
    std::string burst;
    for (int seq = 1; seq <= 1000; ++seq) {
        burst += client_frame(ordered_json{
            {"type", "packet"},
            {"chatHash", "00000000000000ee"},
            {"seq", seq},
            {"payload",
             text_payload("0b")}}.dump());
    }
    ASSERT_TRUE(flood.send_raw(burst));
    int relayed = 0;
    while (relayed < 1000 && accomplice.next_of_type("packet", 10s)) ++relayed;
    EXPECT_EQ(relayed, 1000) << "past its rate a client's packets are still relayed";

    std::set<int> seqs;
    const json ledger = json::parse(http_get(relay.port(), "/api/ledger").body);
    for (const auto& entry : ledger["entries"]) {
        seqs.insert(entry["seq"].get<int>());
    }
    for (int seq = 900001; seq <= 900003; ++seq) {
        EXPECT_TRUE(seqs.contains(seq)) << "another client's entry " << seq << " was pushed out ("
                                        << seqs.size() << " entries)";
    }
    EXPECT_EQ(relay.terminate(), 0);
}

// Reconnecting gives a socket a fresh budget of its own, not the client: one client
// cannot send every online user more changed announcements than its rate.
TEST(RelayAddresses, ReconnectingDoesNotRenewThePresenceRate) {
    RelayProcess relay;
    WsClient watcher(relay.port(), {.source = "127.0.0.2"});
    watcher.join("__presence__", "watcher");
    watcher.sync();
    const Identity id = identity_of("flood");
    for (int socket = 0; socket < 20; ++socket) {
        WsClient flood(relay.port());
        flood.join("__presence__", "flood");
        for (int i = 0; i < 10; ++i) {
            flood.packet("__presence__", i,
                         {{"pType", "presence"},
                          {"nick", "flood" + std::to_string(socket * 10 + i)},
                          {"bundle", json{{"ecdh", id.key}}.dump()},
                          {"avatarHint", id.hint},
                          {"ts", i}});
        }
        flood.sync();
    }
    int announcements = 0;
    for (const auto& frame : watcher.sync()) {
        if (frame["type"] == "packet" && frame["payload"]["pType"] == "presence") ++announcements;
    }
    EXPECT_LE(announcements, 20) << "every reconnection had a fresh budget";
    EXPECT_GT(announcements, 0);
    EXPECT_EQ(relay.terminate(), 0);
}

}  // namespace
}  // namespace keldorix::relay::testing
