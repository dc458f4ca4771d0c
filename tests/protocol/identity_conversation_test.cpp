// The identity and conversation vectors as the peer library derives them:
// key, hash, nick, avatar hint and bundle from a scalar and seed; addresses;
// and a conversation's secrets, roles, safety numbers, room and digests.
#include <gtest/gtest.h>

#include "crypto/hash.hpp"
#include "protocol/address.hpp"
#include "protocol/conversation.hpp"
#include "protocol/identity.hpp"
#include "session_parties.hpp"
#include "vector_file.hpp"

namespace keldorix::vectors {
namespace {

// The vector's hex inputs go through party, which throws on a wrong-sized scalar or seed and on a
// scalar make_identity refuses.
peer::Identity identity_of(const Json& scalar_hex, const Json& seed_hex) {
    return party(scalar_hex, seed_hex);
}

Json identity_outputs(const peer::Identity& id) {
    Json out;
    out["publicKey"] = hex(id.public_key);
    out["hash"] = hex(id.hash);
    out["nick"] = id.nick;
    out["avatarHint"] = id.hint;
    // An identity without an ML-KEM key gives null here, so vectors without a seed expect null for
    // this field.
    out["mlkemPublicKeySha256"] =
        id.mlkem ? Json(hex(crypto::sha256(id.mlkem->public_key))) : Json(nullptr);
    out["bundle"] = id.bundle;
    return out;
}

TEST(ProtocolVectors, Identity) {
    for_each_test("identity.json", [](const std::string& type, const Json& test) {
        const auto& in = test.at("inputs");
        if (type == "Identity") {
            const auto id = identity_of(in.at("scalar"), in.at("mlkemSeed"));
            EXPECT_EQ(valid(identity_outputs(id)), expected(test));
        } else if (type == "Nick") {
            const auto h = bytes(in.at("hash"));
            // The digest starts zeroed, so a shorter hash from the vector leaves its trailing
            // bytes zero.
            crypto::Sha256Digest hash{};
            std::copy(h.begin(), h.end(), hash.begin());
            Json out;
            out["nick"] = peer::nick_from_hash(hash);
            EXPECT_EQ(valid(out), expected(test));
        } else if (type == "Address") {
            const auto address = peer::parse_address(in.at("text").get<std::string>());
            // A refused address is compared through its error text, as an invalid result.
            if (!address.ok()) {
                EXPECT_EQ(invalid(address.error()), expected(test));
                return;
            }
            Json out;
            out["publicKey"] = hex(address.value().key);
            out["named"] = address.value().named;
            // Only whether an ML-KEM key was parsed is recorded, not the key itself.
            out["mlkem"] = address.value().mlkem.has_value();
            out["requestBundle"] = address.value().request_bundle;
            EXPECT_EQ(valid(out), expected(test));
        } else if (type == "QrNumber") {
            // The library reads the QR form but never writes it: the number
            // must read back as the key it encodes.
            const auto& number = test.at("outputs").at("number").get_ref<const std::string&>();
            const auto address = peer::parse_address(number);
            ASSERT_TRUE(address.ok());
            // The number read back must give the vector's P-256 key, and it reads as a named
            // address.
            EXPECT_EQ(hex(address.value().key), in.at("ecdh").get<std::string>());
            EXPECT_TRUE(address.value().named);
            EXPECT_EQ(test.at("result"), "valid");
        } else {
            // An unknown test type fails the test rather than being skipped.
            ADD_FAILURE() << "no check for test type " << type;
        }
    });
}

// Records one side's view of a conversation. targetHash is the hint of the peer's key, the value a
// connection request to that peer would carry.
Json side_outputs(const peer::Conversation& conv, const peer::Identity& peer_id) {
    Json out;
    out["name"] = conv.name;
    out["sendChainKey"] = hex(conv.send_chain.value);
    out["recvChainKey"] = hex(conv.recv_chain.value);
    out["chatId"] = conv.chat_id;
    out["safetyNumbers"] = conv.safety_numbers;
    out["kxType"] = conv.kx_type;
    out["requestBundle"] = conv.request_bundle;
    out["targetHash"] = peer::hint_of_key(peer_id.public_key);
    return out;
}

TEST(ProtocolVectors, Conversation) {
    for_each_test("conversation.json", [](const std::string& type, const Json& test) {
        ASSERT_EQ(type, "Conversation");
        const auto& in = test.at("inputs");
        const auto a = identity_of(in.at("scalarA"), in.at("seedA"));
        const auto b = identity_of(in.at("scalarB"), in.at("seedB"));
        // The secrets are recomputed step by step from the raw ECDH: shared secret, then master,
        // then chat-id key, then chat id. This chain is independent of connect_conversation, which
        // is checked against the same vector below.
        const auto shared = crypto::p256_ecdh(a.scalar.value, b.public_key);
        ASSERT_TRUE(shared);
        const auto master = peer::hkdf(shared->value, "keldorix-master-v1");
        const auto chat_key = peer::hkdf(master, "keldorix-chat-id-v2");
        const auto chat_id = peer::chat_id_from(chat_key);
        // The ledger digest is the first 6 bytes of the SHA-256 of the chat id's text.
        const auto digest = crypto::sha256(
            std::span(reinterpret_cast<const std::uint8_t*>(chat_id.data()), chat_id.size()));
        Json out;
        out["shared"] = hex(shared->value);
        out["master"] = hex(master);
        // Both chain keys come from the master; the per-side outputs then show which one each side
        // sends on and which it receives on.
        out["chainA"] = hex(peer::hkdf(master, "keldorix-chain-A-v2"));
        out["chainB"] = hex(peer::hkdf(master, "keldorix-chain-B-v2"));
        out["chatIdKey"] = hex(chat_key);
        out["chatId"] = chat_id;
        out["safetyNumbers"] = peer::safety_numbers(master);
        out["ledgerDigest"] = hex(std::span(digest).first(6));
        // Each side connects from the other's bundle, and its outputs are recorded with the peer's
        // identity so the targetHash can be derived.
        auto from_a = peer::connect_conversation(a, b.bundle);
        auto from_b = peer::connect_conversation(b, a.bundle);
        ASSERT_TRUE(from_a.ok() && from_b.ok());
        out["a"] = side_outputs(from_a.value(), b);
        out["b"] = side_outputs(from_b.value(), a);
        EXPECT_EQ(valid(out), expected(test));
    });
}

}  // namespace
}  // namespace keldorix::vectors
