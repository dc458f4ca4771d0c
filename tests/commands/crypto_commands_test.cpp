// Results of the classical commands through the bridge: values, shapes and
// member order; the refusals are in refusals_test.cpp.
#include <gtest/gtest.h>

#include "command_texts.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/hex.hpp"
#include "crypto/p256.hpp"
#include "support.hpp"

namespace keldorix::commands {
namespace {

namespace kc = keldorix::crypto;
using testing::call;
using testing::Json;
using testing::kDecryptionFailed;
using testing::members;

// Returns the string result of a successful call, or records a failure and returns an empty
// string, so callers can compare without reading value() from a refusal.
std::string success_text(const bridge::Outcome& outcome) {
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    return outcome.ok() ? outcome.value().get<std::string>() : std::string();
}

// Upper-cases hex text to show that commands accept either case. The unsigned char cast keeps
// std::toupper defined for bytes above 127.
std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Decodes hex the test knows to be valid, calling value() on hex_decode's result without checking
// it first.
kc::Bytes unhex(const std::string& text) {
    return kc::hex_decode(text).value();
}

// The digest is of the bytes the hex names, not of the hex text itself.
TEST(Sha256Hash, DigestsTheDecodedBytes) {
    EXPECT_EQ(success_text(call("sha256_hash", {{"dataHex", ""}})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(success_text(call("sha256_hash", {{"dataHex", "616263"}})),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Upper- and lower-case digits must decode to the same bytes and so give one digest.
    EXPECT_EQ(success_text(call("sha256_hash", {{"dataHex", "ABCDEF"}})),
              success_text(call("sha256_hash", {{"dataHex", "abcdef"}})));
}

TEST(HkdfDerive, LengthsAndInfoAsText) {
    const auto derive = [](const char* ikm, const char* info, std::uint64_t length) {
        return success_text(
            call("hkdf_derive", {{"ikmHex", ikm}, {"info", info}, {"length", length}}));
    };
    // A zero length is allowed and gives empty output rather than a refusal.
    EXPECT_EQ(derive("0102", "", 0), "");
    // 8160 is 255 times the 32-byte SHA-256 output, the largest length HKDF allows. The 16320 hex
    // characters are checked through their SHA-256 digest instead of being spelled out.
    const std::string longest = derive("", "", 8160);
    ASSERT_EQ(longest.size(), 16320u);
    EXPECT_EQ(success_text(call("sha256_hash", {{"dataHex", longest}})),
              "8f06b0d3c135da7d77534048a98ce5d5ed37c379996be1c43f0b8f264ffedde7");
    // info is the three bytes of "abc", not 0xAB followed by 'c'.
    EXPECT_EQ(derive("0b0b", "abc", 32),
              "024f2b7fe33c7fa35d748cf529bf4f19ee952964abb1a659aae143da848cc479");
    // Upper-case ikm digits decode to the same key material.
    EXPECT_EQ(derive("0B0B", "abc", 32), derive("0b0b", "abc", 32));
}

TEST(DeriveMasterKey, HkdfOfTheConcatenationWithTheMasterLabel) {
    const auto master = [](const char* ecdh, const char* kem) {
        return success_text(call("derive_master_key", {{"ecdhHex", ecdh}, {"kemHex", kem}}));
    };
    EXPECT_EQ(master("", ""), "813e0a8c0be178490f20c3edec42c1ea836e7be6f4e1a58cc01a21e27079f988");
    EXPECT_EQ(master("01020304", ""),
              "5583a3937903d9055bd32daf10e39a8e263de9659dddcd0f9059268160939737");
    EXPECT_EQ(master("01020304", "05"),
              "fd995d948213c72f60aa440b8486bcd80fc09ac2c4c95f00207e8ced099547ce");
    // "0102030405" plus nothing equals "01020304" plus "05". So the two inputs are joined byte for
    // byte before derivation, and where they are split does not matter.
    EXPECT_EQ(master("0102030405", ""), master("01020304", "05"));
    // Both inputs accept upper-case digits.
    EXPECT_EQ(master("0A0B", "0C"), master("0a0b", "0c"));
    // With an empty kemHex it is HKDF(ecdh, "keldorix-master-v1"), as the page derives it.
    EXPECT_EQ(master("01020304", ""),
              success_text(
                  call("hkdf_derive",
                       {{"ikmHex", "01020304"}, {"info", "keldorix-master-v1"}, {"length", 32u}})));
}

// --- AES-256-GCM ---------------------------------------------------------------

const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Builds aes_encrypt arguments under the fixed 32-byte kKey, with seq as an unsigned JSON number.
Json encrypt_args(const std::string& plaintext, std::uint64_t seq, const std::string& type) {
    return {{"keyHex", kKey}, {"plaintext", plaintext}, {"seq", seq}, {"msgType", type}};
}

// Passes each field of aes_decrypt separately, so a test can vary one of key, nonce, ciphertext,
// seq or msgType at a time.
bridge::Outcome decrypt(const std::string& key, const std::string& nonce,
                        const std::string& ciphertext, std::uint64_t seq, const std::string& type) {
    return call("aes_decrypt", {{"keyHex", key},
                                {"nonce", nonce},
                                {"ciphertext", ciphertext},
                                {"seq", seq},
                                {"msgType", type}});
}

TEST(AesEncrypt, FreshNonceEachCallAndTheShapeOfTheResult) {
    const std::string text = "h\xC3\xA9llo \xE2\x82\xAC";  // "héllo €", 10 bytes
    const auto first = call("aes_encrypt", encrypt_args(text, 7, "text"));
    // The same input twice must still give different results, because each call draws its own
    // nonce.
    const auto second = call("aes_encrypt", encrypt_args(text, 7, "text"));
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    const Json& a = first.value();
    const Json& b = second.value();

    EXPECT_EQ(members(a), (std::vector<std::string>{"nonce", "ciphertext", "seq"}));
    // 24 hex digits make a 12-byte nonce.
    EXPECT_EQ(a["nonce"].get<std::string>().size(), 24u);
    // The ciphertext holds the 10 plaintext bytes plus a 16-byte tag, so its hex has 2 × 26 = 52
    // digits.
    EXPECT_EQ(a["ciphertext"].get<std::string>().size(), 2 * (10 + 16u));
    // seq must come back as an unsigned number, not as a string or a float.
    EXPECT_TRUE(a["seq"].is_number_unsigned());
    EXPECT_EQ(a["seq"].get<std::uint64_t>(), 7u);
    EXPECT_NE(a["nonce"], b["nonce"]);
    EXPECT_NE(a["ciphertext"], b["ciphertext"]);

    // Both results must open under the same seq and msgType they were sealed with.
    for (const Json* sealed : {&a, &b}) {
        const auto opened = decrypt(kKey, (*sealed)["nonce"], (*sealed)["ciphertext"], 7, "text");
        EXPECT_EQ(success_text(opened), text);
    }
}

TEST(AesEncrypt, SeqTravelsAsANumberUpToItsLimit) {
    // UINT64_MAX must survive the round trip through JSON and the associated data unchanged.
    const auto sealed = call("aes_encrypt", encrypt_args("x", UINT64_MAX, "text"));
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed.value()["seq"].get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(success_text(decrypt(kKey, sealed.value()["nonce"], sealed.value()["ciphertext"],
                                   UINT64_MAX, "text")),
              "x");
}

TEST(AesEncrypt, EmptyPlaintextIsTheTagAlone) {
    const auto sealed = call("aes_encrypt", encrypt_args("", 0, "text"));
    ASSERT_TRUE(sealed.ok());
    // 32 hex digits are the 16-byte tag alone, with no plaintext bytes before it.
    EXPECT_EQ(sealed.value()["ciphertext"].get<std::string>().size(), 32u);
    EXPECT_EQ(success_text(
                  decrypt(kKey, sealed.value()["nonce"], sealed.value()["ciphertext"], 0, "text")),
              "");
}

TEST(AesDecrypt, AnythingChangedRejects) {
    const auto sealed = call("aes_encrypt", encrypt_args("geheim", 3, "text"));
    ASSERT_TRUE(sealed.ok());
    const std::string nonce = sealed.value()["nonce"];
    const std::string ciphertext = sealed.value()["ciphertext"];
    std::string other_key = kKey;
    // kKey starts with '0', so this changes the first key byte.
    other_key[0] = '1';
    std::string flipped = ciphertext;
    // Toggling between '0' and '1' always changes the first ciphertext byte.
    flipped[0] = flipped[0] == '0' ? '1' : '0';

    // Upper-case hex is accepted in the key, the nonce and the ciphertext.
    EXPECT_EQ(success_text(decrypt(upper(kKey), upper(nonce), upper(ciphertext), 3, "text")),
              "geheim");
    // Each case changes one thing: seq, msgType, the case of msgType, the key or the ciphertext.
    // All five must give the one shared text, so the error does not tell which part differed.
    for (const auto& outcome :
         {decrypt(kKey, nonce, ciphertext, 4, "text"), decrypt(kKey, nonce, ciphertext, 3, "file"),
          decrypt(kKey, nonce, ciphertext, 3, "Text"),
          decrypt(other_key, nonce, ciphertext, 3, "text"),
          decrypt(kKey, nonce, flipped, 3, "text")}) {
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), kDecryptionFailed);
    }
}

TEST(AesDecrypt, AssociatedDataIsKeldorixSeqMsgType) {
    // Sealed independently (Python's cryptography) under keldorix:3:text.
    EXPECT_EQ(success_text(decrypt(kKey, "000102030405060708090a0b",
                                   "2f61a80199127dfdeb69a7a8bda4bc9836145d3b2db6", 3, "text")),
              "h\xC3\xA9llo");
}

// One decrypt case: plaintext bytes, given as hex, that are not valid UTF-8, and the exact error
// text expected for them.
struct Utf8Case {
    const char* name;
    std::string plaintext_hex;
    std::string error;
};

// Prints only the name, so a failure report stays short.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class AesDecryptUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(AesDecryptUtf8, InvalidPlaintextGivesPositionAndLength) {
    const auto& c = GetParam();
    const auto key = unhex(kKey);
    // The case is sealed with the crypto library directly, because aes_encrypt takes a JSON string
    // and could not carry these bytes. The associated data for seq 9 and "text" must match the
    // decrypt call below, or the tag check would fail first.
    const std::string aad = kc::associated_data(9, "text");
    const kc::Bytes plain = unhex(c.plaintext_hex);
    const auto sealed =
        kc::aes256gcm_seal(kc::AesKeyView(key.data(), 32), plain,
                           {reinterpret_cast<const std::uint8_t*>(aad.data()), aad.size()});
    ASSERT_TRUE(sealed.has_value());
    const auto outcome =
        decrypt(kKey, kc::hex_encode(sealed->nonce), kc::hex_encode(sealed->ciphertext), 9, "text");
    // Authentication passes, so the refusal can only come from UTF-8 checking of the opened bytes.
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.error);
}

// "invalid" texts give the start index and the length of the rejected sequence. "incomplete" texts
// mean the input ended inside a sequence and give only where that sequence began.
INSTANTIATE_TEST_SUITE_P(
    Cases, AesDecryptUtf8,
    ::testing::Values(
        Utf8Case{"lone_continuation", "41bf42", "invalid utf-8 sequence of 1 bytes from index 1"},
        Utf8Case{"overlong", "c0af", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"overlong_three_byte", "6162e080af",
                 "invalid utf-8 sequence of 1 bytes from index 2"},
        Utf8Case{"surrogate", "eda0bd", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"broken_three_byte", "e282414243",
                 "invalid utf-8 sequence of 2 bytes from index 0"},
        Utf8Case{"broken_four_byte", "c3a9f09f9841",
                 "invalid utf-8 sequence of 3 bytes from index 2"},
        Utf8Case{"truncated_two_byte", "6869c3", "incomplete utf-8 byte sequence from index 2"},
        Utf8Case{"truncated_three_byte", "e282", "incomplete utf-8 byte sequence from index 0"},
        Utf8Case{"truncated_four_byte", "41f09f98", "incomplete utf-8 byte sequence from index 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- ECDH ----------------------------------------------------------------------

kc::Bytes in_form(const kc::P256Public& point, std::uint8_t form) {
    // Re-encodes a 65-byte uncompressed point. Form 0x04 keeps it whole; any other form keeps only
    // a prefix byte and x, 33 bytes. That prefix is 0x05 when asked for, otherwise 0x02 or 0x03,
    // taken from the low bit of y's last byte.
    if (form == 0x04) return kc::Bytes(point.begin(), point.end());
    kc::Bytes out(point.begin(), point.begin() + 33);
    out[0] = form == 0x05 ? 0x05 : static_cast<std::uint8_t>(0x02 | (point[64] & 1));
    return out;
}

TEST(EcdhExchange, SharedIsThePeersScalarTimesOurPublicInEveryForm) {
    const kc::P256KeyPair peer = kc::p256_generate();
    std::vector<std::string> our_publics;
    for (const std::uint8_t form : {0x04, 0x02, 0x05}) {  // 0x02 stands for 02 or 03 by parity
        const std::string encoded = kc::hex_encode(in_form(peer.public_key, form));
        // Each form is sent in lower and upper case, which makes six calls in all.
        for (const std::string& peer_hex : {encoded, upper(encoded)}) {
            const auto outcome = call("ecdh_exchange", {{"theirPublicHex", peer_hex}});
            ASSERT_TRUE(outcome.ok()) << outcome.error();
            const Json& result = outcome.value();
            EXPECT_EQ(members(result), (std::vector<std::string>{"our_public", "shared"}));
            const std::string ours = result["our_public"];
            ASSERT_EQ(ours.size(), 130u);
            EXPECT_EQ(ours.substr(0, 2), "04");
            // The expected secret is computed from the other side, using the peer's private scalar
            // and the public key the command returned; both sides must agree.
            const auto expected = kc::p256_ecdh(peer.private_scalar.value, unhex(ours));
            ASSERT_TRUE(expected.has_value());
            EXPECT_EQ(result["shared"].get<std::string>(), kc::hex_encode(expected->value));
            our_publics.push_back(ours);
        }
    }
    // Sorting and then looking for equal neighbours finds any repeat among the six returned public
    // keys, so each call must use a fresh key pair.
    std::sort(our_publics.begin(), our_publics.end());
    EXPECT_EQ(std::adjacent_find(our_publics.begin(), our_publics.end()), our_publics.end())
        << "an ephemeral key was used twice";
}

TEST(EcdhExchange, TheOtherParityAndTheNegatedPointAgreeToo) {
    // 03 with the even y's x is -Q: same x, so the same shared secret.
    const kc::P256KeyPair peer = kc::p256_generate();
    kc::Bytes other = in_form(peer.public_key, 0x02);
    // Flipping the prefix's low bit turns 02 into 03 or back, naming the other point with the same
    // x.
    other[0] ^= 0x01;
    const auto outcome = call("ecdh_exchange", {{"theirPublicHex", kc::hex_encode(other)}});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    const auto expected =
        kc::p256_ecdh(peer.private_scalar.value, unhex(outcome.value()["our_public"]));
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(outcome.value()["shared"].get<std::string>(), kc::hex_encode(expected->value));
}

// --- generate_identity ------------------------------------------------------------

TEST(GenerateIdentity, CompactJsonTextWithPublicKeysOnly) {
    const std::string first = success_text(call("generate_identity"));
    // Calls with no arguments and with a null argument value are both accepted.
    const std::string second = success_text(call("generate_identity", nullptr));
    const Json identity = Json::parse(first);
    EXPECT_EQ(identity.dump(), first) << "not compact, or members out of order";
    EXPECT_EQ(members(identity), (std::vector<std::string>{"ecdh", "kem"}));
    const std::string ecdh = identity["ecdh"];
    EXPECT_EQ(ecdh.size(), 130u);
    EXPECT_EQ(ecdh.substr(0, 2), "04");
    EXPECT_TRUE(kc::p256_decode_point(unhex(ecdh)).has_value());
    // 2368 hex digits make 1,184 bytes, the ML-KEM-768 encapsulation key size.
    EXPECT_EQ(identity["kem"].get<std::string>().size(), 2368u);
    // Two calls must give different identities.
    EXPECT_NE(first, second);

    // The KEM key is usable: encapsulating to it works.
    EXPECT_TRUE(call("kem_encapsulate", {{"publicKeyHex", identity["kem"]}}).ok());
}

}  // namespace
}  // namespace keldorix::commands
