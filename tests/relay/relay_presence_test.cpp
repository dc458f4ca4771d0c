// The presence room with many users online: each announcement travels once, a
// request reaches only its addressee, and nothing big or untyped is fanned out.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "relay_harness.hpp"

namespace keldorix::relay::testing {
namespace {

const std::string presence = "__presence__";

std::string bundle_of(const Identity& identity) {
    return json{{"ecdh", identity.key}}.dump();
}

ordered_json announcement(const std::string& nick, const Identity& identity, std::int64_t ts) {
    return {{"pType", "presence"},
            {"nick", nick},
            {"bundle", bundle_of(identity)},
            {"avatarHint", identity.hint},
            {"ts", ts}};
}

ordered_json request(const std::string& nick, const std::string& target) {
    const Identity own = identity_of(nick);
    return {{"pType", "conn_request"}, {"nick", nick},         {"bundle", bundle_of(own)},
            {"avatarHint", own.hint},  {"targetHash", target}, {"ts", 1}};
}

std::vector<ordered_json> presence_packets(WsClient& c) {
    std::vector<ordered_json> out;
    for (auto& f : c.sync()) {
        if (f["type"] == "packet" && f["chatHash"] == presence) out.push_back(f["payload"]);
    }
    return out;
}

// A user online: joined to the presence room. What it sends is synced at once,
// so that other users' syncs come after it; what it received meanwhile is kept.
struct User {
    // `source`: the loopback address it comes from, a client of its own when it differs.
    User(std::uint16_t port, const std::string& nick, const std::string& source = "127.0.0.1")
        : socket(port, {.source = source}),
          nick(nick),
          identity(identity_of(nick)),
          hint(identity.hint) {
        socket.join(presence, nick);
        socket.next_of_type("joined");
    }
    void announce(std::int64_t ts) { send(announcement(nick, identity, ts)); }
    void send(const ordered_json& payload) {
        socket.packet(presence, 1, payload);
        for (auto& p : presence_packets(socket)) stash.push_back(std::move(p));
    }
    std::vector<ordered_json> received() {
        auto out = std::move(stash);
        stash.clear();
        for (auto& p : presence_packets(socket)) out.push_back(std::move(p));
        return out;
    }
    WsClient socket;
    std::string nick;
    Identity identity;
    std::string hint;
    std::vector<ordered_json> stash;
};

TEST(RelayPresence, JoinerGetsWhoIsOnlineAndRepeatsAreNotSentAgain) {
    RelayProcess relay;
    User anna(relay.port(), "anna");
    User bob(relay.port(), "bob");
    anna.announce(1);
    bob.announce(2);
    ASSERT_EQ(anna.received().size(), 1u);  // bob's
    ASSERT_EQ(bob.received().size(), 1u);   // anna's

    User carl(relay.port(), "carl");
    auto snapshot = carl.received();
    ASSERT_EQ(snapshot.size(), 2u);
    std::set<std::string> nicks{snapshot[0]["nick"], snapshot[1]["nick"]};
    EXPECT_EQ(nicks, (std::set<std::string>{"anna", "bob"}));
    // A page joins again every few seconds: only its first join gets the snapshot.
    carl.socket.join(presence, "carl");
    EXPECT_TRUE(carl.received().empty());

    // Announced again with only a new time stamp: the others have it already.
    anna.announce(3);
    EXPECT_TRUE(bob.received().empty());
    EXPECT_TRUE(carl.received().empty());
    // A changed announcement goes out, and is what a later joiner gets.
    anna.nick = "anna2";
    anna.announce(4);
    for (User* u : {&bob, &carl}) {
        auto got = u->received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], announcement("anna2", anna.identity, 4));
    }
    User dana(relay.port(), "dana");
    for (const auto& p : dana.received()) {
        if (p["avatarHint"] == anna.hint) {
            EXPECT_EQ(p["nick"], "anna2");
        }
    }
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayPresence, RequestReachesOnlyTheSocketAnnouncedUnderItsTarget) {
    RelayProcess relay;
    User anna(relay.port(), "anna");
    User bob(relay.port(), "bob");
    User carl(relay.port(), "carl");
    for (User* u : {&anna, &bob, &carl}) u->announce(1);
    for (User* u : {&anna, &bob, &carl}) u->received();

    carl.send(request("carl", bob.hint));
    carl.send(request("carl", "0123456789abcdef"));
    auto to_bob = bob.received();
    ASSERT_EQ(to_bob.size(), 1u);
    EXPECT_EQ(to_bob[0], request("carl", bob.hint));
    EXPECT_TRUE(anna.received().empty());
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayPresence, OversizedUntypedAndFloodingPresenceIsDropped) {
    RelayProcess relay({"--max-presence-bytes", "16384", "--announcements-per-minute", "1",
                        "--requests-per-minute", "1"});
    // Two clients: what is counted here is anna's socket's rate, not her client's.
    User anna(relay.port(), "anna");
    User bob(relay.port(), "bob", "127.0.0.2");
    bob.announce(1);
    anna.received();

    ordered_json big = announcement("anna", anna.identity, 1);
    big["bundle"] = std::string(20000, 'x');
    ordered_json untyped = text_payload("0a");
    ordered_json other = announcement("anna", anna.identity, 1);
    other["pType"] = "shout";
    for (const auto& payload : {big, untyped, other}) anna.send(payload);
    EXPECT_TRUE(bob.received().empty());

    // One a minute with bursts of ten: of 30 changed announcements and 30 requests,
    // ten of each pass.
    for (int i = 0; i < 30; ++i) {
        anna.socket.packet(presence, i, announcement("anna" + std::to_string(i), anna.identity, i));
        anna.socket.packet(presence, i, request("anna", bob.hint));
    }
    anna.received();
    int announcements = 0, requests = 0;
    for (const auto& p : bob.received()) {
        (p["pType"] == "presence" ? announcements : requests)++;
    }
    EXPECT_EQ(announcements, 10);
    EXPECT_EQ(requests, 10);
    EXPECT_EQ(relay.terminate(), 0);
}

// A hint is an address only when it is the digest of the key announced beside it:
// a socket that announces someone else's hint with its own key (or with none) gets
// none of the requests meant for them, though its announcement still goes round.
TEST(RelayPresence, RequestsGoOnlyWhereTheHintMatchesTheAnnouncedKey) {
    RelayProcess relay;
    User victim(relay.port(), "victim");
    User thief(relay.port(), "thief"), squatter(relay.port(), "squatter");
    User carl(relay.port(), "carl");
    victim.announce(1);
    ordered_json forged = announcement("thief", thief.identity, 1);
    forged["avatarHint"] = victim.hint;
    thief.send(forged);
    ordered_json keyless = announcement("squatter", squatter.identity, 1);
    keyless["bundle"] = R"({"nick":"squatter"})";
    keyless["avatarHint"] = victim.hint;
    squatter.send(keyless);
    const auto heard = carl.received();
    EXPECT_EQ(heard.size(), 3u) << "announcements are passed on whatever their hint";

    carl.send(request("carl", victim.hint));
    const auto to_victim = victim.received();
    EXPECT_EQ(std::count_if(to_victim.begin(), to_victim.end(),
                            [](const auto& p) { return p["pType"] == "conn_request"; }),
              1);
    for (User* other : {&thief, &squatter}) {
        for (const auto& p : other->received()) {
            EXPECT_NE(p["pType"], "conn_request") << other->nick << " got the victim's request";
        }
    }
    EXPECT_EQ(relay.terminate(), 0);
}

}  // namespace
}  // namespace keldorix::relay::testing

namespace keldorix::relay::testing {
namespace {

// Pages drop the entry under the nick a peer_left names: a socket that joins under
// someone else's nick and leaves (or closes) takes nothing with it, in the presence
// room (nor in a conversation) while the other still goes by that nick.
TEST(RelayPresence, LeavingUnderSomeoneElsesNickRemovesNobody) {
    RelayProcess relay;
    User anna(relay.port(), "anna");
    User bob(relay.port(), "bob");
    anna.announce(1);
    bob.announce(2);
    anna.received();
    bob.received();
    WsClient talker(relay.port());
    ASSERT_TRUE(talker.join("talk", "anna"));
    ASSERT_TRUE(talker.next_of_type("joined"));
    ASSERT_TRUE(bob.socket.join("talk", "bob"));
    ASSERT_TRUE(bob.socket.next_of_type("joined"));

    const auto online = [&] {
        return json::parse(http_get(relay.port(), "/api/stats").body)["online"];
    };
    {
        WsClient leaves(relay.port(), {.source = "127.0.6.1"});
        ASSERT_TRUE(leaves.join(presence, "anna"));
        ASSERT_TRUE(leaves.join("talk", "anna"));
        ASSERT_TRUE(leaves.next_of_type("joined"));
        ASSERT_TRUE(leaves.send({{"type", "leave"}, {"chatHash", presence}}));
        ASSERT_TRUE(leaves.send({{"type", "leave"}, {"chatHash", "talk"}}));
        leaves.sync();
        WsClient closes(relay.port(), {.source = "127.0.6.2"});
        ASSERT_TRUE(closes.join(presence, "anna"));
        ASSERT_TRUE(closes.next_of_type("joined"));
    }
    ASSERT_TRUE(eventually([&] { return online() == 3; })) << online();
    for (const auto& f : bob.socket.sync()) {
        EXPECT_FALSE(f["type"] == "peer_left" && f["nick"] == "anna") << f.dump();
    }

    // Anna herself leaving is told.
    ASSERT_TRUE(anna.socket.send({{"type", "leave"}, {"chatHash", presence}}));
    auto left = bob.socket.next_of_type("peer_left");
    ASSERT_TRUE(left);
    EXPECT_EQ((*left)["nick"], "anna");
    EXPECT_EQ((*left)["chatHash"], presence);
    ASSERT_TRUE(talker.send({{"type", "leave"}, {"chatHash", "talk"}}));
    left = bob.socket.next_of_type("peer_left");
    ASSERT_TRUE(left);
    EXPECT_EQ((*left)["chatHash"], "talk");
}

}  // namespace
}  // namespace keldorix::relay::testing
