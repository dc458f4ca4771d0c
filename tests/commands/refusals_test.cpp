// Every command error text the ten crypto commands produce, through the bridge.
#include <gtest/gtest.h>

#include "command_texts.hpp"
#include "support.hpp"

namespace keldorix::commands {
namespace {

using testing::call;
using testing::Json;
using testing::kBadEcdh;
using testing::kBadKemCiphertext;
using testing::kBadKemPublic;
using testing::kBadKemSecret;
using testing::kDecryptionFailed;
using testing::kHkdfTooLong;
using testing::kKeySize;
using testing::kOdd;
using testing::zeros;

// 64 hex digits, the 32 bytes a key must have, so decrypt cases using it fail for some other
// reason.
constexpr char kKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// 24 hex digits, a 12-byte nonce of the right length.
constexpr char kNonce[] = "000102030405060708090a0b";
// A 64-digit coordinate. The ECDH cases build points of chosen lengths from this and kGy, then
// spoil them by prefix, order or content.
const std::string kGx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const std::string kGy = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";

// One refused call with its JSON arguments and the exact text expected. The name becomes the
// case's test name.
struct Refusal {
    const char* name;
    const char* command;
    Json args;
    std::string error;
};

// Prints only the name, so failure reports do not dump the arguments.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class CommandRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CommandRefusal, RejectsWithTheExactText) {
    const auto& c = GetParam();
    const auto outcome = call(c.command, c.args);
    // The streamed value is only evaluated when the assertion fails, that is on an unexpected
    // success. So value() is never read from a refusal.
    ASSERT_FALSE(outcome.ok()) << outcome.value().dump();
    EXPECT_EQ(outcome.error(), c.error);
}

// seq and msgType stay fixed, so only key, nonce and ciphertext differ between cases.
Json aes_args(const std::string& key, const std::string& nonce, const std::string& ciphertext) {
    return {{"keyHex", key},
            {"nonce", nonce},
            {"ciphertext", ciphertext},
            {"seq", 1u},
            {"msgType", "text"}};
}

// Only the key varies; the other fields are valid.
Json encrypt_args(const std::string& key) {
    return {{"keyHex", key}, {"plaintext", "hallo"}, {"seq", 1u}, {"msgType", "text"}};
}

// Length is checked before digits, so "zzz" reports odd length, not 'z'. Positions count hex
// digits from 0, so the 'g' in "00112g" is at 5. ikm "0" with length 9000 gives the odd-digits
// text, not the HKDF one, so decoding comes before the length check.
INSTANTIATE_TEST_SUITE_P(
    Hex, CommandRefusal,
    ::testing::Values(
        Refusal{"sha256_odd", "sha256_hash", {{"dataHex", "ABC"}}, kOdd},
        Refusal{"sha256_bad_digit",
                "sha256_hash",
                {{"dataHex", "zz"}},
                "Invalid character 'z' at position 0"},
        Refusal{"sha256_length_before_digits", "sha256_hash", {{"dataHex", "zzz"}}, kOdd},
        Refusal{"sha256_late_bad_digit",
                "sha256_hash",
                {{"dataHex", "00112g"}},
                "Invalid character 'g' at position 5"},
        Refusal{"hkdf_bad_ikm",
                "hkdf_derive",
                {{"ikmHex", "0"}, {"info", ""}, {"length", 9000u}},
                kOdd},
        Refusal{"ecdh_bad_hex",
                "ecdh_exchange",
                {{"theirPublicHex", "04zz"}},
                "Invalid character 'z' at position 2"},
        Refusal{"kem_public_bad_hex", "kem_encapsulate", {{"publicKeyHex", "x"}}, kOdd},
        // derive_master_key refuses undecodable key material too.
        Refusal{"master_bad_ecdh",
                "derive_master_key",
                {{"ecdhHex", "zz"}, {"kemHex", ""}},
                "Invalid character 'z' at position 0"},
        Refusal{
            "master_bad_kem", "derive_master_key", {{"ecdhHex", "00"}, {"kemHex", "abc"}}, kOdd}),
    [](const auto& info) { return std::string(info.param.name); });

// Key errors keep their own texts (size, odd digits, bad digit). Every nonce or ciphertext problem
// gives the one decryption text: 11 or 13 bytes of nonce, bad hex, fewer bytes than the 16-byte
// tag, or a tag that does not verify.
INSTANTIATE_TEST_SUITE_P(
    Aes, CommandRefusal,
    ::testing::Values(
        Refusal{"encrypt_16_byte_key", "aes_encrypt", encrypt_args(zeros(16)), kKeySize},
        Refusal{"encrypt_33_byte_key", "aes_encrypt", encrypt_args(zeros(33)), kKeySize},
        Refusal{"encrypt_empty_key", "aes_encrypt", encrypt_args(""), kKeySize},
        Refusal{"encrypt_key_bad_digit", "aes_encrypt", encrypt_args("q" + zeros(31) + "0"),
                "Invalid character 'q' at position 0"},
        Refusal{"decrypt_16_byte_key", "aes_decrypt", aes_args(zeros(16), kNonce, zeros(16)),
                kKeySize},
        Refusal{"decrypt_key_odd", "aes_decrypt", aes_args("0", kNonce, zeros(16)), kOdd},
        Refusal{"decrypt_nonce_11", "aes_decrypt", aes_args(kKey, zeros(11), zeros(32)),
                kDecryptionFailed},
        Refusal{"decrypt_nonce_13", "aes_decrypt", aes_args(kKey, zeros(13), zeros(32)),
                kDecryptionFailed},
        Refusal{"decrypt_nonce_not_hex", "aes_decrypt", aes_args(kKey, "zz", zeros(32)),
                kDecryptionFailed},
        Refusal{"decrypt_ciphertext_not_hex", "aes_decrypt", aes_args(kKey, kNonce, "abc"),
                kDecryptionFailed},
        Refusal{"decrypt_shorter_than_tag", "aes_decrypt", aes_args(kKey, kNonce, zeros(15)),
                kDecryptionFailed},
        Refusal{"decrypt_forged_tag", "aes_decrypt", aes_args(kKey, kNonce, zeros(16)),
                kDecryptionFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// 8161 is one past 255 × 32. UINT64_MAX gets the same refusal as any other length past the limit.
INSTANTIATE_TEST_SUITE_P(
    Hkdf, CommandRefusal,
    ::testing::Values(Refusal{"length_8161",
                              "hkdf_derive",
                              {{"ikmHex", "00"}, {"info", ""}, {"length", 8161u}},
                              kHkdfTooLong},
                      Refusal{"length_max",
                              "hkdf_derive",
                              {{"ikmHex", ""}, {"info", ""}, {"length", UINT64_MAX}},
                              kHkdfTooLong}),
    [](const auto& info) { return std::string(info.param.name); });

// Every malformed point gets the one text: empty, a single zero byte, no prefix, y equal to x,
// prefix 06, or a compressed form one byte too long.
INSTANTIATE_TEST_SUITE_P(
    Ecdh, CommandRefusal,
    ::testing::Values(
        Refusal{"empty", "ecdh_exchange", {{"theirPublicHex", ""}}, kBadEcdh},
        Refusal{"infinity", "ecdh_exchange", {{"theirPublicHex", "00"}}, kBadEcdh},
        Refusal{"no_prefix", "ecdh_exchange", {{"theirPublicHex", kGx + kGy}}, kBadEcdh},
        Refusal{"off_curve", "ecdh_exchange", {{"theirPublicHex", "04" + kGx + kGx}}, kBadEcdh},
        Refusal{"hybrid", "ecdh_exchange", {{"theirPublicHex", "06" + kGx + kGy}}, kBadEcdh},
        Refusal{"compressed_wrong_length",
                "ecdh_exchange",
                {{"theirPublicHex", "02" + kGx + "00"}},
                kBadEcdh}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected lengths are 1,184 bytes for the public key, 2,400 for the secret key and 1,088 for
// the ciphertext. Both hex inputs are decoded first, then the secret key's length is checked, then
// the ciphertext's, and only then the key's stored hash.
INSTANTIATE_TEST_SUITE_P(
    Kem, CommandRefusal,
    ::testing::Values(
        Refusal{"public_empty", "kem_encapsulate", {{"publicKeyHex", ""}}, kBadKemPublic},
        Refusal{"public_1183", "kem_encapsulate", {{"publicKeyHex", zeros(1183)}}, kBadKemPublic},
        Refusal{"public_1185", "kem_encapsulate", {{"publicKeyHex", zeros(1185)}}, kBadKemPublic},
        // The secret key's length is tested before the ciphertext's.
        Refusal{"secret_2399_ciphertext_1087",
                "kem_decapsulate",
                {{"secretKeyHex", zeros(2399)}, {"ciphertextHex", zeros(1087)}},
                kBadKemSecret},
        Refusal{"secret_2401",
                "kem_decapsulate",
                {{"secretKeyHex", zeros(2401)}, {"ciphertextHex", zeros(1088)}},
                kBadKemSecret},
        // Both lengths are tested before the key's hash, which zeros fail.
        Refusal{"ciphertext_1087",
                "kem_decapsulate",
                {{"secretKeyHex", zeros(2400)}, {"ciphertextHex", zeros(1087)}},
                kBadKemCiphertext},
        Refusal{"ciphertext_empty",
                "kem_decapsulate",
                {{"secretKeyHex", zeros(2400)}, {"ciphertextHex", ""}},
                kBadKemCiphertext},
        // Both lengths right: the all-zero key fails the hash check.
        Refusal{"secret_zeros",
                "kem_decapsulate",
                {{"secretKeyHex", zeros(2400)}, {"ciphertextHex", zeros(1088)}},
                kBadKemSecret},
        // The first coefficient of t is q itself.
        Refusal{"public_coefficient_q",
                "kem_encapsulate",
                {{"publicKeyHex", "010d" + zeros(1182)}},
                kBadKemPublic},
        // Both are decoded before either length counts.
        Refusal{"ciphertext_bad_hex_beats_secret_length",
                "kem_decapsulate",
                {{"secretKeyHex", zeros(10)}, {"ciphertextHex", "0z"}},
                "Invalid character 'z' at position 1"},
        Refusal{"secret_bad_hex_first",
                "kem_decapsulate",
                {{"secretKeyHex", "zz"}, {"ciphertextHex", "0"}},
                "Invalid character 'z' at position 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorix::commands
