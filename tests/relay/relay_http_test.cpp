// The HTTP side as the page reads it: health, stats, ledger, CORS on every answer.
#include <gtest/gtest.h>

#include "relay_harness.hpp"

namespace keldorix::relay::testing {
namespace {

// Each test gets its own fixture instance and so its own relay process. TearDown then requires
// that stopping it returns exit status 0, so a test whose checks passed still fails if the relay
// crashed or hung meanwhile.
class RelayHttp : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(relay.terminate(), 0); }
    RelayProcess relay;
};

TEST_F(RelayHttp, RoutesAnswerJsonWithCors) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        // An empty string switches the loop to checking that the body is empty rather than looking
        // for a fragment; the HEAD case relies on this.
        const char* body_has;  // "" for no body
    };
    const Case cases[] = {
        {"GET", "/health", 200, R"({"ok":true})"},
        {"GET", "/health?t=1", 200, R"({"ok":true})"},
        {"GET", "/api/stats", 200, R"("uptime_s")"},
        {"GET", "/api/ledger", 200, R"("entries":[])"},
        // A relay URL with a path: the page appends the route to it.
        {"GET", "/relay/api/stats", 200, R"("online")"},
        {"HEAD", "/health", 200, ""},
        {"GET", "/", 404, R"("ok":false)"},
        {"GET", "/api/statsx", 404, R"("ok":false)"},
        {"POST", "/api/stats", 405, R"("ok":false)"},
    };
    // Each case, including the 404 and 405 answers, must carry the CORS wildcard, so a page can
    // read errors as well as successes.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const auto reply = http_request(relay.port(), c.method, c.target);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
        // Only "" has a terminator as its first character, so this picks the empty-body branch for
        // HEAD and the fragment branch for every other case.
        if (*c.body_has) {
            EXPECT_EQ(reply.header("Content-Type"), "application/json");
            EXPECT_NE(reply.body.find(c.body_has), std::string::npos) << reply.body;
            // Finding the fragment is not enough: the whole body must also parse as JSON.
            EXPECT_TRUE(json::accept(reply.body));
        } else {
            EXPECT_TRUE(reply.body.empty());
        }
    }
}

TEST_F(RelayHttp, PreflightIsAllowed) {
    // A browser preflight: both Access-Control-Request headers are sent, and the answer must be
    // 204 with GET allowed and the requested header list echoed back exactly.
    const auto reply = http_request(relay.port(), "OPTIONS", "/api/ledger",
                                    {{"Access-Control-Request-Method", "GET"},
                                     {"Access-Control-Request-Headers", "content-type"}});
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
    EXPECT_NE(reply.header("Access-Control-Allow-Methods").find("GET"), std::string::npos);
    EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "content-type");
}

TEST_F(RelayHttp, StatsCountSocketsPacketsAndRooms) {
    // Both sockets join one conversation and the presence room. The two next_of_type calls drain
    // both joined answers so they cannot be taken for later frames.
    WsClient anna(relay.port()), bob(relay.port());
    for (WsClient* c : {&anna, &bob}) {
        c->join("00000000000000aa", "x");
        c->join("__presence__", "x");
        c->next_of_type("joined");
        c->next_of_type("joined");
    }
    anna.join("00000000000000bb", "anna");  // a room seen without packets still counts
    ASSERT_TRUE(anna.next_of_type("joined"));
    // seq 0, 1 and 2 make three conversation packets. The single presence packet after them must
    // not raise the messages count.
    for (int seq = 0; seq < 3; ++seq) anna.packet("00000000000000aa", seq, text_payload("00"));
    anna.packet("__presence__", 1, {{"pType", "presence"}, {"nick", "anna"}, {"bundle", "{}"}});
    anna.join("00000000000000aa", "anna");  // answered once the packets are handled
    ASSERT_TRUE(anna.next_of_type("joined"));

    // Expected totals traced: online 2 (sockets, not joins), messages 3 (the aa packets only),
    // chats 2 (aa with packets plus bb with none, presence excluded).
    const auto stats = json::parse(http_get(relay.port(), "/api/stats").body);
    EXPECT_EQ(stats["ok"], true);
    EXPECT_EQ(stats["online"], 2);
    EXPECT_EQ(stats["messages"], 3) << "conversation packets only";
    EXPECT_EQ(stats["chats"], 2) << "presence is not a conversation";
    EXPECT_GE(stats["uptime_s"], 0);
}

// The ledger shows a digest of the room, never digits of the name: 12 digits of the
// name left 4 to guess, and a room found by joining 65,536 candidates.
TEST_F(RelayHttp, LedgerShowsADigestOfTheRoomNewestFirst) {
    const std::string room = "0123456789abcdef";
    WsClient anna(relay.port());
    // Wall-clock epoch milliseconds taken before anything is sent, a lower bound for every ledger
    // timestamp.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    anna.join(room, "anna");
    anna.next_of_type("joined");
    std::vector<std::size_t> sizes;
    for (int seq = 1; seq <= 3; ++seq) {
        // Payloads of 64, 128 and 192 characters give each entry a different size, so the bytes
        // check also tells the entries' order apart.
        const ordered_json message{{"type", "packet"},
                                   {"chatHash", room},
                                   {"seq", seq},
                                   {"payload", text_payload(std::string(seq * 64, 'f'))}};
        // The ledger's bytes must equal the length of the whole dumped frame, not just the
        // payload. ordered_json keeps the key order this length is measured with.
        sizes.push_back(message.dump().size());
        anna.send(message);
    }
    anna.sync();  // answered after the packets: they have been handled

    const auto ledger = json::parse(http_get(relay.port(), "/api/ledger").body);
    EXPECT_EQ(ledger["ok"], true);
    const auto& entries = ledger["entries"];
    ASSERT_EQ(entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& e = entries[i];
        // SHA-256 of "0123456789abcdef" begins 9f9f5111f7b2.
        EXPECT_EQ(e["chatHash"], "9f9f5111f7b2\u2026");
        // Entry i holds seq 3 - i, so entries[0] is seq 3 and is matched against sizes[2].
        EXPECT_EQ(e["seq"], 3 - static_cast<int>(i)) << "newest first";
        EXPECT_EQ(e["bytes"], sizes[2 - i]);
        EXPECT_GE(e["timestamp"].get<std::int64_t>(), before);
    }
    // GE rather than GT because three packets can be stamped within one millisecond.
    EXPECT_GE(entries[0]["timestamp"], entries[2]["timestamp"]);
}

}  // namespace
}  // namespace keldorix::relay::testing
