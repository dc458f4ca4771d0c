// Bad input, oversized frames, floods and slow readers: each is dropped or its
// socket closed, and the relay goes on serving everyone else.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "relay_harness.hpp"

namespace keldorix::relay::testing {
namespace {

constexpr const char* room = "0123456789abcdef";

// Two well-behaved members whose exchange proves the relay still serves.
struct Pair {
    explicit Pair(std::uint16_t port) : anna(port), bob(port) {
        anna.join(room, "anna");
        bob.join(room, "bob");
        anna.next_of_type("joined");
        bob.next_of_type("joined");
        anna.sync();
    }
    void expect_exchange(int seq) {
        ASSERT_TRUE(anna.packet(room, seq, text_payload("0a")));
        const auto got = bob.next_of_type("packet");
        ASSERT_TRUE(got) << "relay stopped delivering";
        EXPECT_EQ((*got)["seq"], seq);
    }
    WsClient anna, bob;
};

std::string nested(std::size_t depth) {
    return R"({"type":"packet","chatHash":"r","seq":1,"payload":{"x":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
}

TEST(RelayRobustness, BadMessagesAreDroppedOrCloseOnlyTheirSocket) {
    RelayProcess relay;
    Pair pair(relay.port());
    struct Case {
        const char* name;
        std::string text;
        bool closes;           // the relay ends this socket rather than ignoring the message
        bool refused = false;  // answered with join_refused (bad_name) instead of nothing
    };
    const std::string long_room(10 * 1024, 'a');
    const std::vector<Case> cases = {
        {"not JSON", "{this is not json", false},
        {"empty text", "", false},
        {"JSON array", R"([{"type":"join","chatHash":"r"}])", false},
        {"JSON string", R"("join")", false},
        {"type missing", R"({"chatHash":"r","nick":"x"})", false},
        {"type a number", R"({"type":1,"chatHash":"r"})", false},
        {"unknown type", R"({"type":"subscribe","chatHash":"r"})", false},
        {"leave of a room not joined", R"({"type":"leave","chatHash":"r"})", false},
        {"chatHash a number", R"({"type":"join","chatHash":12345,"nick":"x"})", false},
        {"chatHash missing", R"({"type":"packet","seq":1,"payload":{}})", false},
        {"10 KB room name", R"({"type":"join","chatHash":")" + long_room + R"(","nick":"x"})",
         false, true},
        {"room with a space", R"({"type":"join","chatHash":"a b","nick":"x"})", false, true},
        {"empty room", R"({"type":"join","chatHash":"","nick":"x"})", false, true},
        {"nick a number", R"({"type":"join","chatHash":"r","nick":7})", false},
        {"nick of 1 KB",
         R"({"type":"join","chatHash":"r","nick":")" + std::string(1024, 'n') + R"("})", false},
        {"seq a string", R"({"type":"packet","chatHash":"r","seq":"1","payload":{}})", false},
        {"seq missing", R"({"type":"packet","chatHash":"r","payload":{}})", false},
        {"payload a string", R"({"type":"packet","chatHash":"r","seq":1,"payload":"x"})", false},
        {"payload an array", R"({"type":"packet","chatHash":"r","seq":1,"payload":[]})", false},
        {"payload nested 100,000 deep", nested(100000), false},
        {"text frame with invalid UTF-8",
         "{\"type\":\"join\",\"chatHash\":\"r\",\"nick\":\"\xff\xfe\"}", true},
    };
    WsClient watcher(relay.port());  // joined to "r": must hear nothing from the bad input
    watcher.join("r", "watcher");
    watcher.next_of_type("joined");

    int seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsClient sender(relay.port());
        ASSERT_TRUE(sender.send_text(c.text));
        if (c.closes) {
            EXPECT_TRUE(sender.wait_closed());
        } else if (c.refused) {
            const auto answer = sender.sync();
            ASSERT_EQ(answer.size(), 1u);
            EXPECT_EQ(answer[0]["type"], "join_refused");
            EXPECT_EQ(answer[0]["reason"], "bad_name");
        } else {
            // Still connected and served, and nothing came back for the bad input.
            EXPECT_TRUE(sender.sync().empty()) << "bad input got an answer";
        }
        EXPECT_TRUE(watcher.sync().empty());
        pair.expect_exchange(++seq);
    }
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayRobustness, TenMegabyteFilePacketPassesAndAnOversizedFrameClosesItsSocket) {
    RelayProcess relay;
    Pair pair(relay.port());

    // A 10,485,760-byte file: base64, padded to 32 bytes, plus tag, in hex.
    const std::size_t base64 = (10'485'760 + 2) / 3 * 4;
    const std::size_t ct_hex = ((base64 + 200) / 32 * 32 + 32 + 16) * 2;
    ordered_json payload = text_payload(std::string(ct_hex, '7'), true);
    payload["type"] = "file";
    ordered_json message{{"type", "packet"}, {"chatHash", room}, {"seq", 9}, {"payload", payload}};
    const std::string text = message.dump();
    ASSERT_GT(text.size(), 27'900'000u);

    ASSERT_TRUE(pair.anna.send_text(text));
    const auto got = pair.bob.next_of_type("packet", 30s);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["payload"]["ct"].get_ref<const std::string&>().size(), ct_hex);
    EXPECT_EQ((*got)["payload"]["type"], "file");

    WsClient big(relay.port());
    const std::string too_big(29u << 20, 'x');
    big.send_text(R"({"type":"packet","chatHash":"r","seq":1,"payload":{"ct":")" + too_big +
                  "\"}}");
    EXPECT_TRUE(big.wait_closed(30s));
    // The close frame (1009) may be lost to a reset while the client is still sending.
    if (auto code = big.close_code()) {
        EXPECT_EQ(*code, 1009);
    }
    pair.expect_exchange(10);
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayRobustness, LargeMessagesArrivingAtOnceShareOneMemoryBudget) {
    RelayProcess relay({"--max-held-bytes", std::to_string(2u << 20)});
    Pair pair(relay.port());
    // Two uploads stop half-way, 1.5 MiB in each: together past the 2 MiB budget.
    const std::string head =
        std::string(R"({"type":"packet","chatHash":")") + room + R"(","seq":77,"payload":{"ct":")";
    WsClient first(relay.port()), second(relay.port());
    first.join(room, "first");
    second.join(room, "second");
    first.sync();
    second.sync();
    ASSERT_TRUE(first.send_fragment(head + std::string(1536 * 1024, 'a'), false));
    std::this_thread::sleep_for(200ms);
    second.send_fragment(head + std::string(1536 * 1024, 'b'), false);

    // Exactly one is closed; which one depends on which the relay read first.
    const bool first_closed = first.wait_closed(3s);
    const bool second_closed = second.wait_closed(first_closed ? 500ms : 3s);
    ASSERT_NE(first_closed, second_closed);
    WsClient& survivor = first_closed ? second : first;

    // The survivor finishes its message, and it is delivered whole.
    ASSERT_TRUE(survivor.send_fragment(R"("}})", true));
    const auto got = pair.bob.next_of_type("packet", 10s);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["seq"], 77);
    EXPECT_EQ((*got)["payload"]["ct"].get_ref<const std::string&>().size(), 1536u * 1024);
    pair.expect_exchange(1);
    EXPECT_EQ(relay.terminate(), 0);
}

// Every unfinished message counts against that budget, however small: past it, a
// socket whose message adds to it is closed.
TEST(RelayRobustness, UnfinishedMessagesOfAnySizeShareTheBudget) {
    RelayProcess relay({"--max-held-bytes", std::to_string(2u << 20)});
    Pair pair(relay.port());
    const std::string head =
        std::string(R"({"type":"packet","chatHash":")") + room + R"(","seq":5,"payload":{"ct":")";
    // Twelve messages of 300 KiB stop half-way: 3.5 MiB, and at most six of them fit.
    std::vector<std::unique_ptr<WsClient>> holders;
    for (int i = 0; i < 12; ++i) {
        holders.push_back(std::make_unique<WsClient>(relay.port()));
        // The write fails when the relay has closed the socket under it.
        holders.back()->send_fragment(head + std::string(300 * 1024, 'h'), false);
    }
    const auto closed = [&] {
        return std::count_if(holders.begin(), holders.end(),
                             [](const auto& h) { return h->wait_closed(0ms); });
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (closed() < 6 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(closed(), 6) << "unfinished messages held past the budget";
    EXPECT_LT(closed(), 12);
    pair.expect_exchange(1);
    EXPECT_EQ(relay.terminate(), 0);
}

// A message that has begun must keep coming: a byte now and then neither keeps it
// nor its socket alive, though the socket answers every ping.
TEST(RelayRobustness, UnfinishedMessageTrickledAByteAtATimeIsClosed) {
    RelayProcess relay({"--idle-timeout", "4"});
    WsClient trickler(relay.port());
    trickler.join(room, "t");
    trickler.sync();
    ASSERT_TRUE(trickler.send_fragment(
        std::string(R"({"type":"packet","chatHash":")") + room + R"(","seq":5,"payload":{"ct":")",
        false));
    bool closed = false;
    for (int i = 0; i < 16 && !closed; ++i) {  // four idle timeouts
        trickler.send_fragment("x", false);
        closed = trickler.wait_closed(1s);
    }
    EXPECT_TRUE(closed) << "a trickle kept the unfinished message open";
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayRobustness, JoinFloodIsBoundedPerSocketAndEveryRefusalAnswered) {
    RelayProcess relay({"--max-rooms", "16", "--socket-joins-per-second", "100000",
                        "--address-joins-per-second", "100000"});
    Pair pair(relay.port());
    WsClient flood(relay.port());
    for (int i = 0; i < 1000; ++i) flood.join("flood-" + std::to_string(i), "f");
    flood.join("flood-0", "f");  // a room it is in: answered, and the last answer
    int joined = 0, refused = 0;
    for (;;) {
        auto f = flood.next(10s);
        ASSERT_TRUE(f) << "after " << joined << " joined, " << refused << " refused";
        if ((*f)["type"] == "join_refused") {
            EXPECT_EQ((*f)["reason"], "room_limit");
            ++refused;
        } else if ((*f)["type"] == "joined") {
            if (++joined == 17) break;
        }
    }
    EXPECT_EQ(joined, 16 + 1);
    EXPECT_EQ(refused, 1000 - 16);
    pair.expect_exchange(1);

    const auto stats = json::parse(http_get(relay.port(), "/api/stats").body);
    EXPECT_EQ(stats["online"], 3);
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayRobustness, ReaderThatStopsIsClosedAfterTheWriteTimeoutWhileOthersAreServed) {
    RelayProcess relay({"--queue-bytes", "1048576", "--write-timeout", "2"});
    Pair pair(relay.port());
    WsClient stalled(relay.port(), {.reading = false});
    stalled.join(room, "stalled");
    pair.bob.next_of_type("peer_joined");
    // Another conversation goes on while the stalled reader holds up this room.
    WsClient carl(relay.port()), dana(relay.port());
    carl.join("fedcba9876543210", "carl");
    dana.join("fedcba9876543210", "dana");
    carl.sync();
    dana.sync();

    // 48 MB in 16 KB packets: far past what the socket buffers and a 1 MB queue hold.
    // Anna is slowed, not cut; bob, who reads, gets every packet in order.
    constexpr int count = 3000, window = 50;
    const auto payload = text_payload(std::string(16 * 1024, 'b'));
    int received = 0, exchanged = 0;
    bool stalled_left = false;
    for (int seq = 1; seq <= count; ++seq) {
        ASSERT_TRUE(pair.anna.packet(room, seq, payload));
        if (seq % window != 0) continue;
        while (received < seq) {
            auto f = pair.bob.next(30s);
            ASSERT_TRUE(f) << "bob stopped receiving after " << received;
            if ((*f)["type"] == "packet") {
                ASSERT_EQ((*f)["seq"], ++received) << "lost or reordered";
            } else if ((*f)["type"] == "peer_left") {
                EXPECT_EQ((*f)["nick"], "stalled");
                stalled_left = true;
            }
        }
        if (!stalled_left && exchanged < 5) {
            ASSERT_TRUE(carl.packet("fedcba9876543210", ++exchanged, text_payload("0a")));
            const auto got = dana.next_of_type("packet", 30s);
            ASSERT_TRUE(got) << "another room was held up by the stalled reader";
        }
    }
    if (!stalled_left) stalled_left = pair.bob.next_of_type("peer_left", 10s).has_value();
    EXPECT_TRUE(stalled_left) << "the stalled client was never closed";
    EXPECT_GT(exchanged, 0);
    stalled.start_reading();
    EXPECT_TRUE(stalled.wait_closed(10s));
    EXPECT_EQ(relay.terminate(), 0);
}

}  // namespace
}  // namespace keldorix::relay::testing
