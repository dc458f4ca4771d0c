// The program's parts that take text from its user: relay URLs, tamper
// names and where they apply, and the identity file's format.
#include <gtest/gtest.h>

#include "crypto/hex.hpp"
#include "identity_file.hpp"
#include "protocol/texts.hpp"
#include "relay_url.hpp"
#include "support.hpp"
#include "tamper.hpp"

namespace keldorix::peer {
namespace {

// A missing port falls back to 80 for ws and 443 for wss; host_header keeps an explicit port and
// IPv6 brackets but omits a default port, and target becomes "/" when the path is empty, even
// before a query.
TEST(RelayUrl, Forms) {
    struct Case {
        const char* text;
        bool tls;
        const char* host;
        const char* port;
        const char* host_header;
        const char* target;
        bool onion;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:8080", false, "127.0.0.1", "8080", "127.0.0.1:8080", "/", false},
        {"wss://relay.example", true, "relay.example", "443", "relay.example", "/", false},
        {"ws://relay.example/ws?x=1", false, "relay.example", "80", "relay.example", "/ws?x=1",
         false},
        {"ws://relay.example?x=1", false, "relay.example", "80", "relay.example", "/?x=1", false},
        {"wss://[::1]:9443/r", true, "::1", "9443", "[::1]:9443", "/r", false},
        {"ws://abcdefghijklmnop.onion", false, "abcdefghijklmnop.onion", "80",
         "abcdefghijklmnop.onion", "/", true},
    };
    for (const auto& c : cases) {
        const auto url = parse_relay_url(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->tls, c.tls) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->host_header, c.host_header) << c.text;
        EXPECT_EQ(url->target, c.target) << c.text;
        EXPECT_EQ(url->onion, c.onion) << c.text;
    }
    // Rejected: another scheme or none, an empty host, ports 0, 65536 and non-digit or empty
    // ports, an unclosed bracket or text after it, and userinfo.
    for (const char* bad :
         {"http://relay.example", "relay.example", "ws://", "ws://:80", "ws://h:0", "ws://h:65536",
          "ws://h:8o", "ws://h:", "ws://[::1", "ws://[::1]x", "ws://user@h"}) {
        EXPECT_FALSE(parse_relay_url(bad)) << bad;
    }
}

TEST(Tamper, NamesAndSeqs) {
    const auto t = parse_tamper("damage-ct@12");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, TamperKind::damage_ct);
    EXPECT_EQ(t->seq, 12u);
    EXPECT_FALSE(parse_tamper("strip-kemct")->seq);
    // Refused: empty text, an unknown name, an empty, non-numeric or negative seq, and a seq
    // without a name.
    for (const char* bad : {"", "shred", "damage-ct@", "damage-ct@x", "damage-ct@-1", "@3"}) {
        EXPECT_FALSE(parse_tamper(bad)) << bad;
    }
}

TEST(Tamper, EachActsOnceOnThePacketItFits) {
    using namespace testing;
    Pair p = connected_pair();
    std::vector<Tamper> tampers = {*parse_tamper("strip-kemct"), *parse_tamper("inject-kempub"),
                                   *parse_tamper("far-seq@3"), *parse_tamper("drop@4")};
    std::vector<std::vector<std::string>> applied;
    std::vector<Json> packets;
    // Seventeen packets from one side, so a later packet at index 16 can show that strip-kemct
    // acted only once.
    for (int i = 0; i < 17; ++i) {
        Json packet = send(p.a, "m");
        applied.push_back(apply_tampers(tampers, packet));
        packets.push_back(packet);
    }
    // Packet 0 is the first without KEM members; 8 the first with a kemCt.
    EXPECT_EQ(applied[0], std::vector<std::string>{"inject-kempub"});
    EXPECT_TRUE(packets[0].contains("kemPub"));
    EXPECT_EQ(applied[3], std::vector<std::string>{"far-seq"});
    // far-seq moves the packet's seq kMaxSkip + 1 past its own value 3.
    EXPECT_EQ(packets[3]["seq"], 3 + kMaxSkip + 1);
    EXPECT_EQ(applied[4], std::vector<std::string>{"drop"});
    // drop marks the packet with a "drop" member instead of removing it from the vector.
    EXPECT_TRUE(packets[4].contains("drop"));
    EXPECT_EQ(applied[8], std::vector<std::string>{"strip-kemct"});
    EXPECT_FALSE(packets[8].contains("kemCt"));
    EXPECT_TRUE(packets[16].contains("kemCt"));  // used once
    for (int i : {1, 2, 5, 6, 7, 9, 16}) EXPECT_TRUE(applied[i].empty()) << i;
    // The reader refuses the injected key where no KEM step belongs.
    EXPECT_EQ(read(p.b, packets[0]).error, kKemMisplaced);
}

TEST(IdentityFile, TextRoundTripsAndOddFilesAreRefused) {
    IdentitySecrets secrets;
    // 32 bytes of 0x11 and 64 bytes of 0x22 give hex strings of 64 '1's and 128 '2's in the
    // expected text.
    secrets.scalar.value.fill(0x11);
    secrets.mlkem_seed.value.fill(0x22);
    const auto text = identity_file_text(secrets);
    const std::string expected =
        "keldorix-peer identity 1\np256-private-key: " + std::string(64, '1') +
        "\nml-kem-768-seed: " + std::string(128, '2') + "\n";
    EXPECT_EQ(std::string(text.begin(), text.end()), expected);
    const auto back = parse_identity_file(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().scalar.value, secrets.scalar.value);
    EXPECT_EQ(back.value().mlkem_seed.value, secrets.mlkem_seed.value);

    const auto parse = [](const std::string& t) {
        return parse_identity_file({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
    };
    // Windows line ends and blank lines are read alike.
    std::string crlf;
    // Each \n becomes \r\n\r\n, so every line ends in CRLF and is followed by a blank line.
    for (const char c : expected) crlf += c == '\n' ? std::string("\r\n\r\n") : std::string(1, c);
    EXPECT_TRUE(parse(crlf).ok());
    // The cases drop the header line, cut the text before the ml-kem line, append an unknown line,
    // and use an all-ff scalar, which is above the P-256 group order.
    const std::pair<std::string, const char*> bad[] = {
        {expected.substr(expected.find('\n') + 1), "not a keldorix-peer identity file"},
        {expected.substr(0, expected.rfind("ml-kem")), "the identity file lacks a key"},
        {expected + "extra: 1\n", "unexpected line in the identity file"},
        {"keldorix-peer identity 1\np256-private-key: " + std::string(64, 'f') +
             "\nml-kem-768-seed: " + std::string(128, '2') + "\n",
         "the identity file's P-256 key is out of range"},
    };
    for (const auto& [t, error] : bad) {
        const auto r = parse(t);
        // ASSERT stops at the first case that parses, before r.error() is read on a success.
        ASSERT_FALSE(r.ok()) << t;
        EXPECT_EQ(r.error(), error);
    }
}

}  // namespace
}  // namespace keldorix::peer
