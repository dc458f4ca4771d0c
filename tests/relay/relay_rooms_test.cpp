// Rooms and packet delivery over real sockets: who hears what, and what is kept.
#include <gtest/gtest.h>

#include <map>

#include "relay_harness.hpp"

namespace keldorix::relay::testing {
namespace {

// The conversation room most tests share; tests that check isolation also use a second name beside
// it.
constexpr const char* room = "0123456789abcdef";

// The fixture owns a fresh relay process per test, so peers, online counts, kept packets, stats
// and the ledger all start empty in every test.
class RelayRooms : public ::testing::Test {
  protected:
    // gtest destroys the test body's clients before TearDown runs, so the relay is stopped with no
    // sockets of the test still open.
    void TearDown() override { EXPECT_EQ(relay.terminate(), 0) << "SIGTERM must drain, exit 0"; }

    // Sends the join and waits for that client's next joined frame. Failures are non-fatal, so the
    // test goes on and its own field checks report what is wrong.
    ordered_json join(WsClient& c, const std::string& r, const std::string& nick) {
        EXPECT_TRUE(c.join(r, nick));
        auto joined = c.next_of_type("joined");
        EXPECT_TRUE(joined) << nick << " got no joined for " << r;
        // With no joined frame the caller gets an empty object, and its later field checks fail
        // instead of the test stopping here.
        return joined.value_or(ordered_json{});
    }

    // Keeps only the frames of type packet, in their order; a frame with no type field counts as
    // not a packet.
    static std::vector<ordered_json> packets(const std::vector<ordered_json>& frames) {
        std::vector<ordered_json> out;
        for (const auto& f : frames) {
            if (f.value("type", "") == "packet") out.push_back(f);
        }
        return out;
    }

    RelayProcess relay;
};

TEST_F(RelayRooms, JoinAnswersWithCountsAndTellsTheOthers) {
    // bob asks for a different path, so the upgrade must not depend on the path.
    WsClient anna(relay.port()), bob(relay.port(), {.path = "/any/path/upgrades"});

    const auto first = join(anna, room, "anna");
    EXPECT_EQ(first["chatHash"], room);
    // peers counts members of this room, and anna is still its only member.
    EXPECT_EQ(first["peers"], 1);
    EXPECT_EQ(first["online"], 2);  // both sockets are open

    const auto second = join(bob, room, "bob");
    EXPECT_EQ(second["peers"], 2);
    // anna learns of bob's join with his nick and the counts after it.
    const auto told = anna.next_of_type("peer_joined");
    ASSERT_TRUE(told);
    EXPECT_EQ((*told)["peers"], 2);
    EXPECT_EQ((*told)["nick"], "bob");
    EXPECT_EQ((*told)["online"], 2);

    // A repeated join is not a new member: counts stay, nobody is told again.
    const auto again = join(bob, room, "bob");
    EXPECT_EQ(again["peers"], 2);
    bob.sync();
    // If the repeated join had sent a second peer_joined, anna would find it here.
    EXPECT_TRUE(anna.sync().empty());
}

TEST_F(RelayRooms, PacketsReachTheOtherMembersUnchangedAndNeverTheSender) {
    WsClient anna(relay.port()), bob(relay.port()), carl(relay.port()), stranger(relay.port());
    join(anna, room, "anna");
    join(bob, room, "bob");
    join(carl, room, "carl");
    join(stranger, "fedcba9876543210", "stranger");
    anna.sync();
    bob.sync();

    const ordered_json payload = text_payload(std::string(96, 'e'), /*with_kem=*/true);
    ASSERT_TRUE(anna.packet(room, 7, payload));

    for (WsClient* receiver : {&bob, &carl}) {
        const auto got = receiver->next_of_type("packet");
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["chatHash"], room);
        EXPECT_EQ((*got)["seq"], 7);
        EXPECT_EQ((*got)["payload"], payload);  // same members, same order
        // Comparing the serialized text also checks key order and number formatting byte for byte.
        EXPECT_EQ((*got)["payload"].dump(), payload.dump());
        EXPECT_TRUE((*got)["online"].is_number());
        // Only packets kept and sent again at a join carry the replayed mark; a live packet
        // arrives without it.
        EXPECT_FALSE((*got)["payload"].contains("replayed"));
    }
    EXPECT_TRUE(packets(anna.sync()).empty()) << "the sender heard its own packet";
    EXPECT_TRUE(packets(stranger.sync()).empty()) << "another room heard it";

    // And the other way round; a millisecond clock as seq passes as it came.
    ASSERT_TRUE(bob.packet(room, 1712345678901, text_payload("ab")));
    const auto back = anna.next_of_type("packet");
    ASSERT_TRUE(back);
    // 1712345678901 is above 2^32 (4294967296), so the relay must carry seq as a 64-bit number and
    // not narrow it.
    EXPECT_EQ((*back)["seq"], 1712345678901);
}

TEST_F(RelayRooms, LateJoinerGetsKeptPacketsMarkedReplayed) {
    WsClient anna(relay.port()), bob(relay.port());
    join(anna, room, "anna");
    join(bob, room, "bob");
    for (int seq = 1; seq <= 3; ++seq) {
        // Each ct is 32 copies of one letter: seq 1 gives 'b', seq 2 'c', seq 3 'd'.
        ASSERT_TRUE(anna.packet(room, seq, text_payload(std::string(32, 'a' + seq))));
    }
    anna.sync();
    // bob has had all three live, so what carl gets below can only come from the kept copies.
    ASSERT_EQ(packets(bob.sync()).size(), 3u);

    WsClient carl(relay.port());
    // The join helper is not used here because it would consume the joined frame, and this test
    // checks where that frame falls among the others.
    carl.join(room, "carl");
    const auto frames = carl.sync();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0]["type"], "joined") << "joined comes before the kept packets";
    const auto replayed = packets(frames);
    ASSERT_EQ(replayed.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(replayed[i]["seq"], i + 1) << "oldest first";
        EXPECT_EQ(replayed[i]["chatHash"], room);
        EXPECT_EQ(replayed[i]["payload"]["replayed"], true);
        // The letter 'a'+i+1 matches the sender's 'a'+seq for seq i+1, so each ct arrived
        // unchanged.
        EXPECT_EQ(replayed[i]["payload"]["ct"], std::string(32, 'a' + i + 1));
    }

    // Every join sends them again, but never a member's own packets back to it.
    bob.join(room, "bob");
    // None of the kept packets are bob's, so he gets all three again.
    EXPECT_EQ(packets(bob.sync()).size(), 3u);
    anna.join(room, "anna");
    // All three kept packets are anna's own, so her join brings back none.
    EXPECT_TRUE(packets(anna.sync()).empty());
}

TEST_F(RelayRooms, PresenceRoomIsFannedOutAndNeverKept) {
    const std::string presence = "__presence__";
    WsClient anna(relay.port()), bob(relay.port());
    join(anna, presence, "anna");
    join(bob, presence, "bob");
    anna.sync();

    const ordered_json announce{{"pType", "presence"},
                                {"nick", "anna"},
                                {"bundle", R"({"ecdh":"04ab"})"},
                                {"avatarHint", "0011223344556677"},
                                {"ts", 1712345678901}};
    ASSERT_TRUE(anna.packet(presence, 1712345678901, announce));
    const auto got = bob.next_of_type("packet");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["chatHash"], presence);
    EXPECT_EQ((*got)["payload"], announce);
    EXPECT_TRUE(packets(anna.sync()).empty());

    // A later joiner gets who is online now, as it was sent: not a replay.
    WsClient carl(relay.port());
    carl.join(presence, "carl");
    // The snapshot equals announce exactly, so the relay added no replayed mark to it.
    const auto snapshot = packets(carl.sync());
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0]["payload"], announce);

    // The presence packet reached bob and carl, yet it was neither counted in stats nor written to
    // the ledger.
    const auto stats = json::parse(http_get(relay.port(), "/api/stats").body);
    EXPECT_EQ(stats["messages"], 0);
    EXPECT_TRUE(json::parse(http_get(relay.port(), "/api/ledger").body)["entries"].empty());
}

TEST_F(RelayRooms, PeerLeftCarriesTheNickGivenAtJoin) {
    WsClient anna(relay.port());
    join(anna, room, "anna");
    join(anna, "__presence__", "anna");
    {
        WsClient bob(relay.port());
        join(bob, room, "bob");
        join(bob, "__presence__", "Bob-the-2nd");  // each room remembers its own nick
        anna.sync();
    }  // bob's socket closes

    // The two peer_left frames are keyed by room, so the test accepts them in either order.
    std::map<std::string, ordered_json> left;
    for (int i = 0; i < 2; ++i) {
        auto msg = anna.next_of_type("peer_left");
        ASSERT_TRUE(msg);
        left[(*msg)["chatHash"].get<std::string>()] = *msg;
    }
    EXPECT_EQ(left[room]["nick"], "bob");
    EXPECT_EQ(left[room]["peers"], 1);
    EXPECT_EQ(left["__presence__"]["nick"], "Bob-the-2nd");
    EXPECT_EQ(left["__presence__"]["online"], 1);
}

// A room name is no key to it: packets from a socket that has not joined are
// dropped, in conversation rooms and in the presence room alike.
TEST_F(RelayRooms, OnlyMembersPublish) {
    WsClient anna(relay.port()), outsider(relay.port());
    join(anna, room, "anna");
    join(anna, "__presence__", "anna");
    anna.sync();
    ASSERT_TRUE(outsider.packet(room, 5, text_payload("cd")));
    ASSERT_TRUE(outsider.packet("__presence__", 6,
                                {{"pType", "presence"}, {"nick", "x"}, {"bundle", "{}"}}));
    outsider.sync();
    EXPECT_TRUE(packets(anna.sync()).empty());
    // A client that never joined any room hears none of the outsider's packets either.
    EXPECT_TRUE(packets(WsClient(relay.port()).sync()).empty());
    WsClient late(relay.port());
    late.join(room, "late");
    // A new member sees no kept packet, so the outsider's packet was not stored.
    EXPECT_TRUE(packets(late.sync()).empty()) << "an outsider's packet was kept";
    EXPECT_TRUE(json::parse(http_get(relay.port(), "/api/ledger").body)["entries"].empty());

    // Once joined, the same socket publishes; after leaving, it no longer does.
    join(outsider, room, "in");
    ASSERT_TRUE(outsider.packet(room, 7, text_payload("cd")));
    auto got = anna.next_of_type("packet");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["seq"], 7);
    ASSERT_TRUE(outsider.send({{"type", "leave"}, {"chatHash", room}}));
    auto left = anna.next_of_type("peer_left");
    ASSERT_TRUE(left);
    EXPECT_EQ((*left)["nick"], "in");
    // After the leave is confirmed, its packets are dropped again.
    ASSERT_TRUE(outsider.packet(room, 8, text_payload("cd")));
    outsider.sync();
    EXPECT_TRUE(packets(anna.sync()).empty());
}

}  // namespace
}  // namespace keldorix::relay::testing
