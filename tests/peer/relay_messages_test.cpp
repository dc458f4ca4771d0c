// The relay messages a client writes, and what it makes of those it reads.
#include "protocol/relay_messages.hpp"

#include <gtest/gtest.h>

#include "crypto/hex.hpp"
#include "support.hpp"

namespace keldorix::peer {
namespace {

using testing::person;
using Kind = Incoming::Kind;

// The join and packet frames are compared as exact strings, so their field order and formatting
// are part of what is checked.
TEST(RelayMessages, WhatAClientWrites) {
    const Identity me = person(0x11);
    const Identity them = person(0x22);
    EXPECT_EQ(join_message("0123456789abcdef", me.nick),
              R"({"type":"join","chatHash":"0123456789abcdef","nick":")" + me.nick + "\"}");

    // The packet carries "v" and "seq" at its top level; packet_message moves seq onto the
    // envelope, drops v, and keeps the other fields in their order.
    const Json packet = Json::parse(
        R"({"v":"keldorix-v2","type":"text","seq":8,"iv":"aa","ct":"bb","kemCt":"cc","kemPub":"dd"})");
    EXPECT_EQ(
        packet_message("0123456789abcdef", packet),
        R"({"type":"packet","chatHash":"0123456789abcdef","seq":8,"payload":{"type":"text","iv":"aa","ct":"bb","kemCt":"cc","kemPub":"dd"}})");

    // The presence announcement goes to the "__presence__" room, and the timestamp given
    // (1700000000123) serves both as the envelope's seq and as the payload's ts.
    const Json presence = Json::parse(presence_message(me, 1700000000123));
    // The field-order check below relies on the Json type keeping insertion order, so comparing
    // these dumps also checks the order of the fields.
    EXPECT_EQ(presence.dump(), Json({{"type", "packet"},
                                     {"chatHash", "__presence__"},
                                     {"seq", 1700000000123},
                                     {"payload",
                                      {{"pType", "presence"},
                                       {"nick", me.nick},
                                       {"bundle", me.bundle},
                                       {"avatarHint", me.hint},
                                       {"ts", 1700000000123}}}})
                                   .dump());

    // targetHash is expected to equal the peer's avatar hint, so both are derived from the peer's
    // public key in the same way.
    const Json request = Json::parse(conn_request_message(me, them.public_key, 5));
    EXPECT_EQ(request["payload"]["pType"], "conn_request");
    EXPECT_EQ(request["payload"]["targetHash"], them.hint);
    EXPECT_EQ(request["payload"]["bundle"], me.bundle);
    std::vector<std::string> names;
    // Collects the payload's keys in the order items() yields them, which is their written order.
    for (const auto& [name, _] : request["payload"].items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"pType", "nick", "bundle", "avatarHint",
                                               "targetHash", "ts"}));
}

TEST(RelayMessages, AConversationPacketAsTheReaderGetsIt) {
    // "Mij" is the reader's own nick, so classify can tell its own frames from other people's.
    const Incoming in = classify(
        Json::parse(
            R"({"type":"packet","chatHash":"01234567…","seq":4,"payload":{"iv":"aa","ct":"bb","replayed":true},"online":3})"),
        "Mij");
    ASSERT_EQ(in.kind, Kind::packet);
    // The room is the chatHash cut at the ellipsis: "01234567…" gives the 8 characters "01234567".
    EXPECT_EQ(in.room, "01234567");
    // classify rebuilds the packet as make_packet would write it. It adds v "keldorix-v2" and the
    // default type "text" because the payload has no type, takes seq 4 from the envelope, and
    // keeps the payload's fields, replayed included. The envelope's online count is dropped.
    EXPECT_EQ(in.packet.dump(),
              R"({"v":"keldorix-v2","type":"text","seq":4,"iv":"aa","ct":"bb","replayed":true})");
    // A full 16-character hash matches a cut room name when it begins with it, and it also matches
    // itself in full; "f123…" does not begin with "01234567".
    EXPECT_TRUE(matches_room("0123456789abcdef", in.room));
    EXPECT_FALSE(matches_room("f123456789abcdef", in.room));
    EXPECT_TRUE(matches_room("0123456789abcdef", "0123456789abcdef"));
}

TEST(RelayMessages, FramesThatAreNoConversationPacket) {
    // With "Mij" as the reader: relay notices other than peer_left and join_refused are ignored.
    // Packets to the presence room without a pType are ignored, and so are a non-string chatHash,
    // a non-object payload and a null pType. A presence payload counts only from another,
    // non-empty nick. A conn_request with a targetHash from "Mij" is taken, while one from "Vos"
    // with no targetHash is ignored. A frame that is not an object is ignored.
    const std::pair<const char*, Kind> cases[] = {
        {R"({"type":"joined","peers":2,"online":5})", Kind::ignored},
        {R"({"type":"peer_left","nick":"Vos"})", Kind::peer_left},
        {R"({"type":"join_refused","chatHash":"r","reason":"rate"})", Kind::join_refused},
        {R"({"type":"packet","chatHash":"__presence__","seq":1,"payload":{"iv":"aa","ct":"bb"}})",
         Kind::ignored},
        {R"({"type":"packet","chatHash":5,"seq":1,"payload":{"iv":"aa","ct":"bb"}})",
         Kind::ignored},
        {R"({"type":"packet","chatHash":"r","seq":1,"payload":"tekst"})", Kind::ignored},
        {R"({"type":"packet","chatHash":"r","seq":1,"payload":{"pType":null,"iv":"aa"}})",
         Kind::ignored},
        {R"({"type":"packet","payload":{"pType":"presence","nick":"Mij","bundle":"b"}})",
         Kind::ignored},
        {R"({"type":"packet","payload":{"pType":"presence","nick":"Vos","bundle":"b"}})",
         Kind::presence},
        {R"({"type":"packet","payload":{"pType":"presence","nick":"","bundle":"b"}})",
         Kind::ignored},
        {R"({"type":"packet","payload":{"pType":"conn_request","nick":"Mij","bundle":"b","targetHash":"t"}})",
         Kind::conn_request},
        {R"({"type":"packet","payload":{"pType":"conn_request","nick":"Vos","bundle":"b"}})",
         Kind::ignored},
        {R"([1,2])", Kind::ignored},
    };
    // The frame text is streamed on failure so the failing case can be told apart from the others.
    for (const auto& [frame, kind] : cases)
        EXPECT_EQ(classify(Json::parse(frame), "Mij").kind, kind) << frame;
}

TEST(RelayMessages, ASenderIsKnownByItsKeyAlone) {
    const Identity them = person(0x22);
    // The claimed nick "Wie dan ook" differs from the one derived from the bundle, and sender_of
    // still accepts it.
    const Json payload = {{"pType", "presence"},
                          {"nick", "Wie dan ook"},
                          {"bundle", them.bundle},
                          {"avatarHint", them.hint},
                          {"ts", 1}};
    // sender_of returns an empty optional for a payload it refuses.
    const auto sender = sender_of(payload);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->nick, them.nick);  // not the nick the announcement claims
    EXPECT_EQ(sender->hint, them.hint);
    // The key comes out of the bundle, and the nick and hint are derived from that key.
    EXPECT_EQ(sender->key, them.public_key);

    // Each variant changes one field of a payload that is otherwise accepted, and every variant
    // must be refused. The changes are: a hint taken from another person's key, a nick that
    // sender_of refuses, an ecdh value that is not an accepted key, and a bundle given as a JSON
    // object rather than as text.
    Json other_hint = payload;
    other_hint["avatarHint"] = person(0x33).hint;
    Json bad_nick = payload;
    bad_nick["nick"] = "geen $ nick";
    Json bad_key = payload;
    bad_key["bundle"] = R"({"ecdh":"04)" + std::string(128, '0') + "\"}";
    Json no_text = payload;
    no_text["bundle"] = Json::parse(them.bundle);
    for (const auto& bad : {other_hint, bad_nick, bad_key, no_text})
        EXPECT_FALSE(sender_of(bad)) << bad;
}

TEST(RelayMessages, WhichFailuresAreStale) {
    // A payload with replayed set to true is stale whatever its seq: here seq 9 is above the mark
    // of 3.
    EXPECT_TRUE(is_stale(Json::parse(R"({"seq":9,"replayed":true})"), 3));
    // A seq below the mark is stale: 2 < 3.
    EXPECT_TRUE(is_stale(Json::parse(R"({"seq":2})"), 3));
    EXPECT_TRUE(
        is_stale(Json::parse(R"({"seq":"2"})"), 3));  // compared as a number, as the page does
    // A seq equal to the mark is not stale, so the comparison is strictly less-than.
    EXPECT_FALSE(is_stale(Json::parse(R"({"seq":3})"), 3));
    // A seq that is not a number, a replayed flag written as a string instead of a boolean, and an
    // empty payload are all not stale.
    EXPECT_FALSE(is_stale(Json::parse(R"({"seq":"x"})"), 3));
    EXPECT_FALSE(is_stale(Json::parse(R"({"seq":9,"replayed":"true"})"), 3));
    EXPECT_FALSE(is_stale(Json::parse(R"({})"), 3));
}

}  // namespace
}  // namespace keldorix::peer
