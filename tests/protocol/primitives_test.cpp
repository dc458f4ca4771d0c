// The vectors of the protocol's primitives as the peer library computes
// them: every HKDF label, the chain step, AES-256-GCM with the packet's
// associated data, and the padding.
#include <gtest/gtest.h>

#include "crypto/aes_gcm.hpp"
#include "protocol/engine.hpp"
#include "protocol/page_text.hpp"
#include "protocol/texts.hpp"
#include "vector_file.hpp"

namespace keldorix::vectors {
namespace {

// A view of the text's bytes without copying, so it must not outlive the text it points into.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A vector key of any length other than kKeyBytes throws instead of being padded or cut.
peer::Key key_of(const Json& hex_text) {
    const auto b = bytes(hex_text);
    if (b.size() != peer::kKeyBytes) throw std::runtime_error("not a 32-byte key");
    peer::Key key;
    std::copy(b.begin(), b.end(), key.value.begin());
    return key;
}

TEST(ProtocolVectors, HkdfLabels) {
    for_each_test("hkdf_labels.json", [](const std::string& type, const Json& test) {
        ASSERT_EQ(type, "HkdfLabel");
        const auto& in = test.at("inputs");
        // The output length comes from the vector, so labels can be checked at lengths other than
        // one key.
        const auto okm = peer::hkdf(bytes(in.at("ikm")), in.at("info").get<std::string>(),
                                    in.at("length").get<std::size_t>());
        Json outputs;
        outputs["okm"] = hex(okm);
        EXPECT_EQ(valid(outputs), expected(test));
    });
}

TEST(ProtocolVectors, Chain) {
    for_each_test("chain.json", [](const std::string& type, const Json& test) {
        ASSERT_EQ(type, "Chain");
        const auto& in = test.at("inputs");
        peer::Key ck = key_of(in.at("chainKey"));
        Json steps = Json::array();
        // Walks positions from seq 0. Each step records the chain key before the step and the
        // message key it yields, mixes in a KEM secret when the vector has one for that seq, then
        // moves to the next key. With positions 2, steps 0 and 1 are recorded, and "after" is the
        // key after both.
        for (std::uint64_t seq = 0; seq < in.at("positions").get<std::uint64_t>(); ++seq) {
            const auto name = std::to_string(seq);
            const bool kem = in.at("kemSecrets").contains(name);
            std::optional<peer::Key> secret;
            if (kem) secret = key_of(in.at("kemSecrets").at(name));
            const auto step = peer::ratchet(ck.value, secret ? &*secret : nullptr);
            Json s;
            s["seq"] = seq;
            s["chainKey"] = hex(ck.value);
            s["messageKey"] = hex(step.message.value);
            s["kem"] = kem;
            steps.push_back(s);
            ck = step.next;
        }
        Json outputs;
        outputs["steps"] = steps;
        outputs["after"] = hex(ck.value);
        EXPECT_EQ(valid(outputs), expected(test));
    });
}

Json open_packet(const Json& in) {
    const auto key = key_of(in.at("key"));
    const auto iv = bytes(in.at("iv"));
    // The associated data is built from seq and type in the same way the sealing side builds it,
    // so a changed seq or type makes the open fail.
    const auto ad = crypto::associated_data(in.at("seq").get<std::uint64_t>(),
                                            in.at("type").get<std::string>());
    // An IV of the wrong length is reported with the same error as a failed tag, before any
    // decryption is tried.
    if (iv.size() != crypto::kGcmNonceBytes) return invalid(peer::kDecryptFailed);
    const auto plain = crypto::aes256gcm_open(
        key.value, std::span<const std::uint8_t, crypto::kGcmNonceBytes>(iv.data(), iv.size()),
        bytes(in.at("ct")), text_bytes(ad));
    if (!plain) return invalid(peer::kDecryptFailed);
    // Unpadding can still fail after a good tag, and it reports its own error text.
    const auto unpadded = peer::unpad32(*plain);
    if (!unpadded.ok()) return invalid(unpadded.error());
    Json outputs;
    outputs["plaintext"] = peer::decode_utf8(unpadded.value());
    return valid(outputs);
}

TEST(ProtocolVectors, AeadPacket) {
    for_each_test("aead_packet.json", [](const std::string& type, const Json& test) {
        const auto& in = test.at("inputs");
        if (type == "PacketSeal") {
            const auto key = key_of(in.at("key"));
            const auto plaintext = in.at("plaintext").get<std::string>();
            const auto ad = crypto::associated_data(in.at("seq").get<std::uint64_t>(),
                                                    in.at("type").get<std::string>());
            // The plaintext is padded by pad32 before sealing, and the padded bytes are part of
            // the expected outputs.
            const auto padded = peer::pad32(text_bytes(plaintext));
            ScriptedRandom random(in.at("random"));
            crypto::GcmNonce iv;
            // The IV is drawn from the vector's scripted bytes. The exhausted check then requires
            // that none are left over.
            random.source()(iv);
            const auto sealed =
                crypto::aes256gcm_seal_with_nonce(key.value, iv, padded, text_bytes(ad));
            ASSERT_TRUE(sealed);
            EXPECT_TRUE(random.exhausted());
            Json outputs;
            outputs["ad"] = ad;
            outputs["padded"] = hex(padded);
            outputs["iv"] = hex(iv);
            outputs["ct"] = hex(sealed->ciphertext);
            EXPECT_EQ(valid(outputs), expected(test));
        } else if (type == "PacketOpen") {
            EXPECT_EQ(open_packet(in), expected(test));
        } else if (type == "Padding") {
            Json outputs;
            outputs["padded"] = hex(peer::pad32(bytes(in.at("bytes"))));
            EXPECT_EQ(valid(outputs), expected(test));
        } else if (type == "Unpadding") {
            // An unpadding failure becomes an invalid result carrying its error text; on success
            // the recovered bytes are compared.
            const auto unpadded = peer::unpad32(bytes(in.at("padded")));
            Json outputs;
            if (unpadded.ok()) outputs["bytes"] = hex(unpadded.value());
            EXPECT_EQ(unpadded.ok() ? valid(outputs) : invalid(unpadded.error()), expected(test));
        } else {
            ADD_FAILURE() << "no check for test type " << type;
        }
    });
}

}  // namespace
}  // namespace keldorix::vectors
