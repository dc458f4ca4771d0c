// What two people derive from each other's address, and the addresses that
// give no conversation.
#include <gtest/gtest.h>

#include "crypto/hex.hpp"
#include "protocol/address.hpp"
#include "protocol/texts.hpp"
#include "support.hpp"

namespace keldorix::peer {
namespace {

using testing::connect;
using testing::person;

// Each side connects with the other's bundle. Both must reach the same 16-long chat id and the
// same safety-number groups of five. Each side's send chain must equal the other's receive chain,
// so what one side sends, the other side can read.
TEST(Conversation, BothSidesDeriveTheSameConversation) {
    const Identity a = person(0x11);
    const Identity b = person(0x22);
    const Conversation ab = connect(a, b.bundle);
    const Conversation ba = connect(b, a.bundle);
    EXPECT_EQ(ab.chat_id, ba.chat_id);
    EXPECT_EQ(ab.chat_id.size(), 16u);
    EXPECT_EQ(ab.safety_numbers, ba.safety_numbers);
    for (const auto& group : ab.safety_numbers) EXPECT_EQ(group.size(), 5u);
    // Exactly one of the two sides is the initiator.
    EXPECT_NE(ab.initiator, ba.initiator);
    EXPECT_EQ(ab.send_chain.value, ba.recv_chain.value);
    EXPECT_EQ(ab.recv_chain.value, ba.send_chain.value);
    // Within one side the two chains differ, so the two directions never share a key.
    EXPECT_NE(ab.send_chain.value, ab.recv_chain.value);
    // The smaller key (decided past the common 0x04) sends on chain A.
    const bool a_smaller = a.public_key < b.public_key;
    // The side whose key compares smaller is the initiator; with a key of 0x11 against one of
    // 0x22, which side that is still depends only on the derived public keys.
    EXPECT_EQ(ab.initiator, a_smaller);
    // Each calls the other by the nick the other's key derives.
    EXPECT_EQ(ab.name, b.nick);
    // Both bundles here carry an ML-KEM key, so the exchange starts as pending, and the peer's
    // ML-KEM key is kept as lowercase hex.
    EXPECT_EQ(ab.kx_type, kKxPending);
    EXPECT_EQ(ab.peer_mlkem, crypto::hex_encode(b.mlkem->public_key));
}

// Connecting to one's own bundle compares a key with itself, so "smaller" is false and the side
// becomes the responder; its two chains must still differ.
TEST(Conversation, OwnAddressMakesTheResponder) {
    const Identity a = person(0x11);
    const Conversation self = connect(a, a.bundle);
    EXPECT_FALSE(self.initiator);
    EXPECT_NE(self.send_chain.value, self.recv_chain.value);
}

// A bare key gives the same chat id as the full bundle, whatever its form. With no nick, the name
// falls back to "Amice 1". With no ML-KEM key, the exchange is classic. The request bundle is
// always rebuilt as a lowercase ecdh-only object.
TEST(Conversation, EveryAddressFormGivesTheSameConversation) {
    const Identity a = person(0x11);
    const Identity b = person(0x22);
    const std::string key = crypto::hex_encode(b.public_key);
    std::string upper = key;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Conversation by_bundle = connect(a, b.bundle);
    // The third form splits the hex at character 50 with a space, newline and tab, which the
    // address reading must ignore.
    for (const std::string& address :
         {key, upper, key.substr(0, 50) + " \n\t" + key.substr(50), R"({"ecdh":")" + key + "\"}"}) {
        const Conversation c = connect(a, address);
        EXPECT_EQ(c.chat_id, by_bundle.chat_id) << address;
        EXPECT_EQ(c.name, "Amice 1") << address;  // a bare key names nobody
        EXPECT_FALSE(c.peer_mlkem);
        EXPECT_EQ(c.kx_type, kKxClassic);
        EXPECT_EQ(c.request_bundle, R"({"ecdh":")" + key + "\"}");
    }
}

// The false builds a without ML-KEM, so the label is classic even though b's bundle offers a key.
TEST(Conversation, AClassicalSideLabelsTheExchangeClassical) {
    const Identity a = person(0x11, false);
    const Identity b = person(0x22);
    const Conversation c = connect(a, b.bundle);
    EXPECT_EQ(c.kx_type, kKxClassic);
    EXPECT_TRUE(c.peer_mlkem);  // it can still encapsulate to b
}

// Every case must come back as a failed result carrying kInvalidAddress, not a conversation.
TEST(Conversation, AddressesThatAreNoKey) {
    const Identity a = person(0x11);
    const std::string key = crypto::hex_encode(person(0x22).public_key);
    const std::string cases[] = {
        "",
        "geen adres",
        key.substr(0, 128),            // truncated
        "02" + key.substr(2, 64),      // compressed: 33 bytes
        "04" + std::string(128, '0'),  // not on the curve
        "05" + key.substr(2),          // wrong prefix
        R"({"ecdh":5})",
        R"({"nick":"Vos"})",
        std::string(131, '1'),  // a number that is no key
    };
    for (const auto& address : cases) {
        const auto made = connect_conversation(a, address);
        ASSERT_FALSE(made.ok()) << address;
        EXPECT_EQ(made.error(), kInvalidAddress) << address;
    }
}

// The ML-KEM key has its first two bytes replaced by ff, so it is not a valid key.
TEST(Conversation, AnMlkemThatIsNoKeyCountsAsAbsent) {
    const Identity b = person(0x22);
    const std::string key = crypto::hex_encode(b.public_key);
    const std::string unreduced = "ffff" + crypto::hex_encode(b.mlkem->public_key).substr(4);
    const auto address =
        parse_address(R"({"ecdh":")" + key + R"(","nick":"Vos","mlkem":")" + unreduced + "\"}");
    ASSERT_TRUE(address.ok());
    // Parsing still succeeds, but the key is dropped, the nick survives, and the request bundle is
    // rebuilt without the mlkem field.
    EXPECT_FALSE(address.value().mlkem);
    EXPECT_TRUE(address.value().named);
    EXPECT_EQ(address.value().request_bundle, R"({"ecdh":")" + key + R"(","nick":"Vos"})");
}

}  // namespace
}  // namespace keldorix::peer
