// Packets between two people: the chains and their KEM steps, the receive
// rules with the page's texts, and what a relay in the middle can try.
#include <gtest/gtest.h>

#include "crypto/hex.hpp"
#include "protocol/texts.hpp"
#include "support.hpp"

namespace keldorix::peer {
namespace {

using namespace testing;
using Outcome = ReadResult::Outcome;

std::string flip(std::string hex, std::size_t at) {
    hex[at] = hex[at] == '0' ? '1' : '0';
    return hex;
}

Json with(Json packet, const char* name, Json value) {
    packet[name] = std::move(value);
    return packet;
}

Json without(Json packet, const char* name) {
    packet.erase(name);
    return packet;
}

TEST(Packet, ShapeSizesAndAssociatedData) {
    Pair p = connected_pair();
    const SentPacket first = make_packet(p.a.conv, std::string(31, 'x'), system_random());
    std::vector<std::string> names;
    for (const auto& [name, _] : first.packet.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"v", "type", "seq", "iv", "ct"}));
    EXPECT_EQ(first.packet["v"], "keldorix-v2");
    EXPECT_EQ(first.packet["seq"], 0);
    EXPECT_EQ(first.text, first.packet.dump());
    EXPECT_EQ(first.packet["ct"].get<std::string>().size(), 96u);  // 32 + 16 bytes
    const Json second = send(p.a, std::string(32, 'x'));
    EXPECT_EQ(second["ct"].get<std::string>().size(), 160u);  // a whole block of padding more
    // The type and seq are bound: changing either fails to authenticate.
    EXPECT_EQ(read(p.b, with(first.packet, "type", "file")).error, kDecryptFailed);
    EXPECT_EQ(read(p.b, with(second, "seq", 0)).error, kDecryptFailed);
    EXPECT_EQ(read(p.b, first.packet).text, std::string(31, 'x'));
}

TEST(Packet, KemStepsEveryEighthPacketWithTheirMark) {
    Pair p = connected_pair();
    std::vector<bool> sent_pq;
    std::vector<Json> packets;
    for (int i = 0; i < 17; ++i) {
        const auto sent = make_packet(p.a.conv, "m" + std::to_string(i), system_random());
        sent_pq.push_back(sent.pq);
        packets.push_back(sent.packet);
    }
    for (int i = 0; i < 17; ++i) {
        const bool step = i == 8 || i == 16;
        EXPECT_EQ(packets[i].contains("kemCt"), step) << i;
        EXPECT_EQ(packets[i].contains("kemPub"), step) << i;
    }
    EXPECT_EQ(packets[8]["kemCt"].get<std::string>().size(), kMlkemCiphertextHex);
    EXPECT_EQ(packets[8]["kemPub"].get<std::string>().size(), kMlkemPublicHex);
    std::vector<bool> recv_pq;
    for (const auto& packet : packets) recv_pq.push_back(read(p.b, packet).pq);
    // The mark goes on the packets after the first step, not the one carrying it.
    std::vector<bool> expected(17, false);
    for (int i = 9; i < 17; ++i) expected[i] = true;
    EXPECT_EQ(sent_pq, expected);
    EXPECT_EQ(recv_pq, expected);
    EXPECT_EQ(p.a.conv.kem_steps, 2u);
    EXPECT_EQ(p.b.conv.kem_steps, 2u);
    EXPECT_EQ(p.b.conv.peer_mlkem, packets[16]["kemPub"]);
    EXPECT_EQ(crypto::hex_encode(p.a.conv.kem_keys.latest()->public_key), packets[16]["kemPub"]);
    EXPECT_TRUE(in_step(p.a, p.b));
    EXPECT_EQ(p.a.conv.kx_type, kKxOut);
    EXPECT_EQ(p.b.conv.kx_type, kKxIn);
}

TEST(Packet, WithoutThePeersMlkemKeyNoStepIsEverMade) {
    Pair p = connected_pair(true, false);
    const auto packets = send_many(p.a, 17);
    for (const auto& packet : packets) EXPECT_FALSE(packet.contains("kemCt"));
    read_all(p.b, packets);
    EXPECT_TRUE(in_step(p.a, p.b));
}

TEST(Packet, ASideWithoutMlkemStillRatchetsOnceItHasThePeersKey) {
    Pair p = connected_pair(true, false);
    const auto from_b = send_many(p.b, 9);  // to a's identity key, with b's first ratchet key
    ASSERT_TRUE(from_b[8].contains("kemCt"));
    read_all(p.a, from_b);
    read_all(p.b, send_many(p.a, 9));  // a now encapsulates to b's ratchet key
    EXPECT_EQ(p.a.conv.kem_steps, 2u);
    EXPECT_EQ(p.b.conv.kem_steps, 2u);
    EXPECT_TRUE(in_step(p.a, p.b) && in_step(p.b, p.a));
}

TEST(Packet, KemStepsThatCrossInTransit) {
    Pair p = connected_pair();
    for (int round = 0; round < 4; ++round) {
        const auto from_a = send_many(p.a, 8);
        const auto from_b = send_many(p.b, 8);
        read_all(p.b, from_a);
        read_all(p.a, from_b);
        ASSERT_TRUE(in_step(p.a, p.b) && in_step(p.b, p.a)) << round;
    }
    EXPECT_EQ(p.a.conv.kem_steps, 6u);
}

TEST(Packet, EncapsulatingTwiceToTheSameKey) {
    Pair p = connected_pair();
    read_all(p.b, send_many(p.a, 17));       // 8 and 16 both to b's identity key
    read_all(p.a, send_many(p.b, 9));        // b's one ratchet key reaches a
    const auto from_a = send_many(p.a, 16);  // 24 and 32 both to that key
    read_all(p.b, from_a);
    EXPECT_TRUE(in_step(p.a, p.b));
    EXPECT_FALSE(p.b.conv.kem_keys.offers_identity());
}

TEST(Packet, APeerThatReadNothingOfOursForManyStepsStillReachesUs) {
    Pair p = connected_pair();
    read_all(p.a, send_many(p.b, 9));  // a encapsulates to b's first pair
    send_many(p.b, 33 * 8);            // b makes that many newer pairs, unread
    read_all(p.b, send_many(p.a, 10));
    EXPECT_TRUE(in_step(p.a, p.b));
}

TEST(Packet, APairGonePastTheBound) {
    Pair p = connected_pair();
    read_all(p.a, send_many(p.b, 9));  // a encapsulates to b's pair of packet 8
    // b's sending has gone on far beyond what it keeps pairs for.
    p.b.conv.kem_keys.add(crypto::mlkem768::generate(), 8 + KemKeyring::kKeepSent);
    const auto from_a = send_many(p.a, 10);
    read_all(p.b, {from_a.begin(), from_a.begin() + 8});
    EXPECT_EQ(read(p.b, from_a[8]).error, kKemKeyGone);
    EXPECT_EQ(read(p.b, from_a[9]).error, kem_missing(8));
}

TEST(Packet, OutOfOrderAndRepeats) {
    Pair p = connected_pair();
    const auto packets = send_many(p.a, 6);
    read_all(p.b, {packets[0], packets[1], packets[2], packets[3], packets[5]});
    // Passed over for good, and read before: both dropped in silence.
    EXPECT_EQ(read(p.b, packets[4]).outcome, Outcome::dropped);
    EXPECT_EQ(read(p.b, packets[5]).outcome, Outcome::dropped);
    EXPECT_EQ(p.b.conv.recv_seq, 6u);
    EXPECT_EQ(p.b.conv.replays, 0u);
}

TEST(Packet, APacketReadInAnEarlierConversation) {
    Pair p = connected_pair();
    const Json old = send(p.a, "oud");
    read_all(p.b, {old});
    // A new conversation with the same peer: the same keys at the same positions.
    p.b.conv = connect(p.b.me, p.a.me.bundle);
    EXPECT_EQ(read(p.b, with(old, "replayed", true), true).outcome, Outcome::dropped);
    EXPECT_EQ(p.b.conv.replays, 0u);
    // Pasted by hand, the relay's mark counts for nothing.
    EXPECT_EQ(read(p.b, with(old, "replayed", true)).error, kAlreadyRead);
    EXPECT_EQ(read(p.b, old, true).error, kAlreadyRead);
    EXPECT_EQ(p.b.conv.replays, 2u);
    EXPECT_EQ(p.b.conv.recv_seq, 0u);
    // Junk under the old packet's log key is no replay: it fails to authenticate.
    EXPECT_EQ(read(p.b, with(old, "ct", flip(old["ct"], 4))).error, kDecryptFailed);
}

// Each case damages a packet of a's after b has read up to `at`; b must
// refuse it with the page's text and keep its receive state as it was.
struct Damage {
    const char* name;
    int at;
    std::function<Json(const std::vector<Json>&)> damage;
    std::string text;
};

TEST(Packet, RefusalsLeaveTheReceiveStateAsItWas) {
    const Damage cases[] = {
        {"one hex digit of ct", 3,
         [](auto& ps) { return with(ps[3], "ct", flip(ps[3]["ct"], 10)); },
         std::string(kDecryptFailed)},
        {"the tag", 3,
         [](auto& ps) {
             const std::string ct = ps[3]["ct"];
             return with(ps[3], "ct", flip(ct, ct.size() - 1));
         },
         std::string(kDecryptFailed)},
        {"no iv", 3, [](auto& ps) { return without(ps[3], "iv"); }, std::string(kMissingInfo)},
        {"empty ct", 3, [](auto& ps) { return with(ps[3], "ct", ""); }, std::string(kMissingInfo)},
        {"ct that is no text", 3, [](auto& ps) { return with(ps[3], "ct", 12); },
         std::string(kMissingInfo)},
        {"no seq", 3, [](auto& ps) { return without(ps[3], "seq"); }, std::string(kMissingInfo)},
        {"seq as text", 3, [](auto& ps) { return with(ps[3], "seq", "3"); },
         std::string(kMissingInfo)},
        {"negative seq", 3, [](auto& ps) { return with(ps[3], "seq", -1); },
         std::string(kMissingInfo)},
        {"fractional seq", 3, [](auto& ps) { return with(ps[3], "seq", 3.5); },
         std::string(kMissingInfo)},
        {"seq beyond 2^53", 3, [](auto& ps) { return with(ps[3], "seq", 1ull << 60); },
         std::string(kMissingInfo)},
        {"type that is no text", 3, [](auto& ps) { return with(ps[3], "type", 7); },
         std::string(kMissingInfo)},
        {"iv in capitals", 3,
         [](auto& ps) {
             std::string iv = ps[3]["iv"];
             for (auto& c : iv) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return with(ps[3], "iv", iv);
         },
         std::string(kBadIv)},
        {"iv one digit short", 3,
         [](auto& ps) {
             return with(ps[3], "iv", ps[3]["iv"].template get<std::string>().substr(1));
         },
         std::string(kBadIv)},
        {"too far ahead", 3, [](auto& ps) { return with(ps[3], "seq", 3 + kMaxSkip + 1); },
         std::string(kTooFarAhead)},
        {"kemCt between steps", 3, [](auto& ps) { return with(ps[3], "kemCt", ps[8]["kemCt"]); },
         std::string(kKemMisplaced)},
        {"kemPub between steps", 3, [](auto& ps) { return with(ps[3], "kemPub", ps[8]["kemPub"]); },
         std::string(kKemMisplaced)},
        {"kemPub on packet 0", 0, [](auto& ps) { return with(ps[0], "kemPub", ps[8]["kemPub"]); },
         std::string(kKemMisplaced)},
        {"KEM packet overtaken", 8, [](auto& ps) { return ps[9]; }, kem_missing(8)},
        {"kemPub not reduced", 8,
         [](auto& ps) {
             return with(ps[8], "kemPub",
                         "ffff" + ps[8]["kemPub"].template get<std::string>().substr(4));
         },
         std::string(kBadKemPub)},
        {"kemPub one byte short", 8,
         [](auto& ps) {
             return with(ps[8], "kemPub", ps[8]["kemPub"].template get<std::string>().substr(2));
         },
         std::string(kBadKemPub)},
        {"damaged kemCt", 8,
         [](auto& ps) { return with(ps[8], "kemCt", flip(ps[8]["kemCt"], 40)); },
         std::string(kKemFailed)},
        {"kemCt that is no text", 8, [](auto& ps) { return with(ps[8], "kemCt", 5); },
         std::string(kKemFailed)},
    };
    Pair p = connected_pair();
    const auto packets = send_many(p.a, 10);
    for (const auto& c : cases) {
        for (auto seq = p.b.conv.recv_seq; seq < static_cast<std::uint64_t>(c.at); ++seq) {
            read_all(p.b, {packets[seq]});
        }
        const auto key_before = p.b.conv.recv_chain.value;
        const auto seq_before = p.b.conv.recv_seq;
        const auto kem_before = p.b.conv.kem_steps;
        const auto peer_before = p.b.conv.peer_mlkem;
        const auto r = read(p.b, c.damage(packets));
        EXPECT_EQ(r.outcome, Outcome::refused) << c.name;
        EXPECT_EQ(r.error, c.text) << c.name;
        EXPECT_EQ(p.b.conv.recv_chain.value, key_before) << c.name;
        EXPECT_EQ(p.b.conv.recv_seq, seq_before) << c.name;
        EXPECT_EQ(p.b.conv.kem_steps, kem_before) << c.name;
        EXPECT_EQ(p.b.conv.peer_mlkem, peer_before) << c.name;
    }
    // The intact packets still read, the KEM step included.
    read_all(p.b,
             {packets.begin() + static_cast<std::ptrdiff_t>(p.b.conv.recv_seq), packets.end()});
    EXPECT_TRUE(in_step(p.a, p.b));
}

TEST(Packet, AStrippedKemCtPartsTheChains) {
    Pair p = connected_pair();
    const auto packets = send_many(p.a, 10);
    read_all(p.b, {packets.begin(), packets.begin() + 8});
    // Outside the associated data: the packet itself still reads...
    EXPECT_EQ(read(p.b, without(packets[8], "kemCt")).outcome, Outcome::shown);
    // ...but the chains are apart from then on.
    EXPECT_EQ(read(p.b, packets[9]).error, kDecryptFailed);
}

TEST(Packet, FilesAndOtherTypes) {
    Pair p = connected_pair();
    const std::string meta = R"({"name":"a.txt","mime":"text/plain","size":3,"data":"YWJj"})";
    const auto file = read(p.b, make_packet(p.a.conv, meta, system_random(), "file").packet);
    EXPECT_EQ(file.outcome, Outcome::shown);
    EXPECT_EQ(file.file["name"], "a.txt");
    // A file whose content is no object: refused once the state moved on.
    const auto bad =
        read(p.b, make_packet(p.a.conv, "geen object", system_random(), "file").packet);
    EXPECT_EQ(bad.error, kBadFile);
    EXPECT_TRUE(in_step(p.a, p.b));
    // A missing type is a text; so is a null one.
    const auto plain = read(p.b, without(send(p.a, "zonder type"), "type"));
    EXPECT_EQ(plain.text, "zonder type");
    EXPECT_EQ(read(p.b, with(send(p.a, "null"), "type", nullptr)).text, "null");
}

// Every random byte a packet takes comes from the source handed in: with
// the same source, the same packets, KEM step included.
TEST(Packet, FixedRandomnessGivesFixedPackets) {
    const auto counting = [] {
        return RandomSource([n = 0](std::span<std::uint8_t> out) mutable {
            for (auto& b : out) b = static_cast<std::uint8_t>(n++);
        });
    };
    Pair first = connected_pair();
    Pair second = connected_pair();
    const RandomSource one = counting();
    const RandomSource two = counting();
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(make_packet(first.a.conv, "x", one).text,
                  make_packet(second.a.conv, "x", two).text)
            << i;
    }
}

}  // namespace
}  // namespace keldorix::peer
