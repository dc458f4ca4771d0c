// Cheap attacks by anyone who can open a socket: each is answered without ending
// the relay and without costing the other clients their packets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "relay_harness.hpp"

namespace keldorix::relay::testing {
namespace {

constexpr const char* room = "0123456789abcdef";

// Waits for a raw frame holding `needle` (frames the JSON reader here refuses,
// such as lone surrogates, are still valid JSON text for a page).
std::optional<std::string> next_containing(WsClient& c, const std::string& needle,
                                           std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto text = c.next_text(left);
        if (!text) return std::nullopt;
        if (text->find(needle) != std::string::npos) return text;
    }
}

std::string packet_text(const std::string& r, int seq, const std::string& payload) {
    return R"({"type":"packet","chatHash":")" + r + R"(","seq":)" + std::to_string(seq) +
           R"(,"payload":)" + payload + "}";
}

TEST(RelayHostile, ReplayedFlagBesideOddValuesIsRelayedKeptAndMarked) {
    RelayProcess relay;
    WsClient anna(relay.port()), bob(relay.port());
    anna.join(room, "anna");
    bob.join(room, "bob");
    anna.sync();
    bob.sync();
    struct Case {
        const char* payload;
        const char* kept;  // the payload a later joiner gets
    };
    // Valid JSON text that a strict tree parser refuses: a lone surrogate, a number
    // past double range, and the flag given twice.
    const Case cases[] = {
        {R"({"replayed":1,"x":"\ud800"})", R"({"replayed":true,"x":"\ud800"})"},
        {R"({"replayed":true,"n":1e999})", R"({"replayed":true,"n":1e999})"},
        {R"({"a":1,"replayed":"\udfff","b":[-0.0e-999],"replayed":false})",
         R"({"replayed":true,"a":1,"b":[-0.0e-999]})"},
    };
    int seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        ASSERT_TRUE(anna.send_text(packet_text(room, ++seq, c.payload)));
        const auto got = next_containing(bob, R"("seq":)" + std::to_string(seq));
        ASSERT_TRUE(got) << "not delivered; relay running: " << relay.running();
        EXPECT_NE(got->find(std::string(R"("payload":)") + c.payload + ","), std::string::npos)
            << "changed on the way: " << *got;
    }
    WsClient late(relay.port());
    late.join(room, "late");
    for (int i = 0; i < seq; ++i) {
        const auto got = next_containing(late, R"("seq":)" + std::to_string(i + 1));
        ASSERT_TRUE(got);
        EXPECT_NE(got->find(std::string(R"("payload":)") + cases[i].kept + "}"), std::string::npos)
            << *got;
    }
    EXPECT_TRUE(relay.running());
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayHostile, RefusedJoinsAreAnsweredWithTheReason) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int sockets;  // joining at once, from this one address
        int joins;    // each, of distinct rooms
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"past the rooms per socket", {"--max-rooms", "64"}, 1, 65, "room_limit"},
        {"past the socket's rate", {"--socket-joins-per-second", "1"}, 1, 30, "rate"},
        {"past the address's rate",
         {"--address-joins-per-second", "1", "--socket-joins-per-second", "1000"},
         3,
         10,
         "address_limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayProcess relay(c.options);
        std::vector<std::unique_ptr<WsClient>> clients;
        int refused = 0, joined = 0;
        for (int s = 0; s < c.sockets; ++s) {
            clients.push_back(std::make_unique<WsClient>(relay.port()));
            for (int j = 0; j < c.joins; ++j) {
                clients.back()->join("room-" + std::to_string(s) + "-" + std::to_string(j), "x");
            }
        }
        for (auto& client : clients) {
            for (int j = 0; j < c.joins; ++j) {
                auto f = client->next(10s);
                ASSERT_TRUE(f) << "a join went unanswered";
                if ((*f)["type"] == "joined") {
                    ++joined;
                } else {
                    ASSERT_EQ((*f)["type"], "join_refused");
                    EXPECT_EQ((*f)["reason"], c.reason);
                    EXPECT_TRUE((*f)["chatHash"].get<std::string>().starts_with("room-"));
                    ++refused;
                }
            }
        }
        EXPECT_GT(refused, 0);
        EXPECT_GT(joined, 0);
        EXPECT_EQ(relay.terminate(), 0);
    }
}

// 64 connection requests pre-join 64 rooms: the page's own conversation is then
// refused out loud, and once a pre-join is released, let in.
TEST(RelayHostile, PageFullOfPreJoinsIsToldAndCanMakeRoom) {
    RelayProcess relay;
    WsClient page(relay.port()), peer(relay.port());
    peer.join(room, "peer");
    for (int i = 0; i < 64; ++i) page.join("prejoin-" + std::to_string(i), "me");
    page.join(room, "me");
    const auto refused = page.next_of_type("join_refused", 10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["chatHash"], room);
    EXPECT_EQ((*refused)["reason"], "room_limit");

    page.send({{"type", "leave"}, {"chatHash", "prejoin-0"}});
    page.join(room, "me");
    const auto joined = page.next_of_type("joined", 10s);
    ASSERT_TRUE(joined);
    EXPECT_EQ((*joined)["chatHash"], room);
    ASSERT_TRUE(peer.packet(room, 1, text_payload("0a")));
    const auto got = page.next_of_type("packet");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["seq"], 1);
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayHostile, SocketsPerAddressAreBounded) {
    RelayProcess relay({"--max-sockets-per-address", "3"});
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<WsClient>(relay.port()));
    EXPECT_ANY_THROW(WsClient(relay.port())) << "a fourth socket was served";
    clients.pop_back();
    // Its slot comes back once the relay has seen that socket close.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::unique_ptr<WsClient> again;
    while (!again && std::chrono::steady_clock::now() < deadline) {
        try {
            again = std::make_unique<WsClient>(relay.port());
        } catch (const std::exception&) {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_TRUE(again);
    again->join(room, "x");
    EXPECT_TRUE(again->next_of_type("joined"));
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayHostile, JunkFromOneClientEvictsOnlyItsOwnKeptPackets) {
    RelayProcess relay({"--keep-bytes", std::to_string(4u << 20)});
    WsClient anna(relay.port()), bob(relay.port());
    anna.join(room, "anna");
    bob.join(room, "bob");
    bob.sync();
    ASSERT_TRUE(anna.packet(room, 1, text_payload("0a")));
    ASSERT_TRUE(bob.next_of_type("packet"));

    // 32 MB of junk over eight rooms of its own: eight times the whole budget.
    WsClient junk(relay.port());
    const auto payload = text_payload(std::string(1u << 20, 'j'));
    for (int r = 0; r < 8; ++r) junk.join("junk-" + std::to_string(r), "j");
    junk.sync();
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(junk.packet("junk-" + std::to_string(i % 8), i, payload));
    junk.sync();

    WsClient carl(relay.port());
    carl.join(room, "carl");
    int kept = 0;
    for (const auto& f : carl.sync()) {
        if (f["type"] == "packet") {
            EXPECT_EQ(f["seq"], 1);
            EXPECT_EQ(f["payload"]["replayed"], true);
            ++kept;
        }
    }
    EXPECT_EQ(kept, 1) << "anna's kept packet was evicted by another client's junk";
    EXPECT_EQ(relay.terminate(), 0);
}

// A burst larger than the readers' queues, or than the bound on all queued
// bytes, slows the sender (the relay stops reading it) instead of cutting
// readers that keep up.
TEST(RelayHostile, BurstToReadersThatKeepUpIsDeliveredWhole) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int count;
        std::size_t size;
        int readers;
    };
    const Case cases[] = {
        {"past one reader's queue", {}, 120, 1'000'000, 1},
        {"past the bound on all queues",
         {"--max-total-queue-bytes", std::to_string(3u << 20)},
         40,
         400'000,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayProcess relay(c.options);
        WsClient anna(relay.port());
        anna.join(room, "anna");
        std::vector<std::unique_ptr<WsClient>> readers;
        for (int i = 0; i < c.readers; ++i) {
            readers.push_back(std::make_unique<WsClient>(relay.port()));
            readers.back()->join(room, "reader" + std::to_string(i));
            readers.back()->sync();
        }
        anna.sync();
        const auto payload = text_payload(std::string(c.size, 'b'));
        std::thread sender([&] {
            for (int seq = 1; seq <= c.count; ++seq) {
                if (!anna.packet(room, seq, payload)) return;
            }
        });
        // The readers take their frames in turn, as a slow but steady client would.
        std::vector<int> received(c.readers, 0);
        bool progress = true;
        while (progress) {
            progress = false;
            for (int i = 0; i < c.readers; ++i) {
                if (received[i] == c.count) continue;
                auto f = readers[i]->next(60s);
                if (!f) continue;
                progress = true;
                if ((*f)["type"] == "packet") {
                    ASSERT_EQ((*f)["seq"], received[i] + 1) << "lost or reordered";
                    ++received[i];
                }
            }
        }
        sender.join();
        for (int i = 0; i < c.readers; ++i) {
            EXPECT_EQ(received[i], c.count) << "reader " << i;
            EXPECT_FALSE(readers[i]->wait_closed(0ms)) << "reader " << i;
        }
        EXPECT_EQ(relay.terminate(), 0);
    }
}

// Joiners that never read get a room's kept packets queued for them. That is their
// own backlog: no publisher waits for it, in the room or in any other (the presence
// room included), and it does not count towards the bound on all queues.
TEST(RelayHostile, KeptPacketsForJoinersThatDoNotReadHoldUpNoPublisher) {
    RelayProcess relay({"--queue-bytes", std::to_string(1u << 20), "--max-total-queue-bytes",
                        std::to_string(4u << 20), "--write-timeout", "120"});
    const std::string kept_room = "00000000000000ff";
    {
        WsClient filler(relay.port());
        filler.join(kept_room, "filler");
        filler.sync();
        for (int seq = 1; seq <= 6; ++seq) {
            ASSERT_TRUE(filler.packet(kept_room, seq, text_payload(std::string(1u << 20, 'k'))));
        }
        filler.sync();
    }
    // Six of them: 36 MiB queued, far past the bound on every queue together.
    std::vector<std::unique_ptr<WsClient>> stuck;
    for (int i = 0; i < 6; ++i) {
        stuck.push_back(
            std::make_unique<WsClient>(relay.port(), WsClient::Options{.reading = false}));
        stuck.back()->join("__presence__", "stuck");
        stuck.back()->join(kept_room, "stuck");
    }
    WsClient anna(relay.port()), bob(relay.port()), carl(relay.port());
    anna.join(room, "anna");
    bob.join(room, "bob");
    carl.join("__presence__", "carl");
    bob.sync();
    anna.sync();
    carl.sync();
    const Identity carl_id = identity_of("carl");
    ordered_json announcement{{"pType", "presence"},
                              {"nick", "carl"},
                              {"bundle", json{{"ecdh", carl_id.key}}.dump()},
                              {"avatarHint", carl_id.hint},
                              {"ts", 1}};
    for (int seq = 1; seq <= 3; ++seq) {
        ASSERT_TRUE(carl.packet("__presence__", seq, announcement));
        announcement["nick"] = "carl" + std::to_string(seq);
        ASSERT_TRUE(anna.packet(room, seq, text_payload("0a")));
        const auto got = bob.next_of_type("packet", 10s);
        ASSERT_TRUE(got) << "packet " << seq << " held up behind the joiners' kept packets";
        EXPECT_EQ((*got)["seq"], seq);
    }
    ASSERT_EQ(carl.sync().size(), 0u) << "the announcer was held up";
    EXPECT_EQ(relay.terminate(), 0);
}

}  // namespace
}  // namespace keldorix::relay::testing
