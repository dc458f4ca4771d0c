/*
 * Tests the AES-256-GCM layer: a fixed-nonce seal against a known ciphertext, the layout of the
 * associated-data string, and rejection whenever the key, nonce, body, tag, length or associated
 * data changes. It also covers the empty message and the length limits. The sealed output is the
 * ciphertext body followed by the tag, which the tests rely on when they flip the last byte or cut
 * bytes off. A seal without a nonce chooses one and returns it beside the ciphertext for open.
 */
#include "crypto/aes_gcm.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace keldorix::crypto {
namespace {

using testing::as_bytes;
using testing::hex;
using testing::unhex;

// Decodes hex into a zeroed 32-byte key; every caller passes 64 digits.
std::array<std::uint8_t, 32> key_of(const std::string& hex_text) {
    const Bytes bytes = unhex(hex_text);
    std::array<std::uint8_t, 32> key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

TEST(AesGcm, McGrewViegaTestCase16) {
    const auto key = key_of("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    GcmNonce nonce{};
    const Bytes nonce_bytes = unhex("cafebabefacedbaddecaf888");
    std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
    const Bytes plain = unhex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
        "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
    const Bytes aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");

    // The expected text below is 76 bytes: the 60-byte body, then a 16-byte tag.
    const auto sealed = aes256gcm_seal_with_nonce(key, nonce, plain, aad);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(hex(sealed->ciphertext),
              "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
              "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
              "76fc6ece0f4e1768cddf8853bb2d551b");
    const auto opened = aes256gcm_open(key, nonce, sealed->ciphertext, aad);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), plain);
}

TEST(AesGcm, AssociatedDataLayout) {
    // The counter is written in decimal between colons and the text is appended as it is; a colon
    // inside the text is not escaped, as "a:b" shows.
    EXPECT_EQ(associated_data(3, "text"), "keldorix:3:text");
    EXPECT_EQ(associated_data(0, ""), "keldorix:0:");
    EXPECT_EQ(associated_data(UINT64_MAX, "a:b"), "keldorix:18446744073709551615:a:b");
}

TEST(AesGcm, AnyChangeFailsTheTag) {
    const auto key = key_of("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const auto aad = associated_data(3, "text");
    // Six bytes of text, so the sealed form is six bytes plus the tag.
    const auto sealed = aes256gcm_seal(key, as_bytes("h\xC3\xA9llo"), as_bytes(aad));
    ASSERT_TRUE(sealed.has_value());
    ASSERT_EQ(sealed->ciphertext.size(), 6u + kGcmTagBytes);

    // Each variant below differs from the sealed message in exactly one input, so each failing
    // open ties the tag to that input.
    auto other_key = key;
    other_key[31] ^= 1;
    auto other_nonce = sealed->nonce;
    other_nonce[0] ^= 1;
    Bytes changed_body = sealed->ciphertext;
    changed_body[0] ^= 0x80;
    Bytes changed_tag = sealed->ciphertext;
    changed_tag.back() ^= 1;
    const Bytes truncated(sealed->ciphertext.begin(), sealed->ciphertext.end() - 1);
    // Fifteen bytes, fewer than a whole tag.
    const Bytes too_short(sealed->ciphertext.begin(), sealed->ciphertext.begin() + 15);

    EXPECT_TRUE(aes256gcm_open(key, sealed->nonce, sealed->ciphertext, as_bytes(aad)));
    EXPECT_FALSE(aes256gcm_open(other_key, sealed->nonce, sealed->ciphertext, as_bytes(aad)));
    EXPECT_FALSE(aes256gcm_open(key, other_nonce, sealed->ciphertext, as_bytes(aad)));
    EXPECT_FALSE(aes256gcm_open(key, sealed->nonce, changed_body, as_bytes(aad)));
    EXPECT_FALSE(aes256gcm_open(key, sealed->nonce, changed_tag, as_bytes(aad)));
    EXPECT_FALSE(aes256gcm_open(key, sealed->nonce, truncated, as_bytes(aad)));
    EXPECT_FALSE(aes256gcm_open(key, sealed->nonce, too_short, as_bytes(aad)));
    // The associated data is bound as well: changing just the counter, or just the text, fails.
    EXPECT_FALSE(aes256gcm_open(key, sealed->nonce, sealed->ciphertext,
                                as_bytes(associated_data(4, "text"))));
    EXPECT_FALSE(aes256gcm_open(key, sealed->nonce, sealed->ciphertext,
                                as_bytes(associated_data(3, "file"))));
}

TEST(AesGcm, EmptyMessageIsTheTagAlone) {
    const auto key = key_of(std::string(64, '7'));
    // An empty message with empty associated data still yields a full tag.
    const auto sealed = aes256gcm_seal(key, {}, {});
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->ciphertext.size(), kGcmTagBytes);
    const auto opened = aes256gcm_open(key, sealed->nonce, sealed->ciphertext, {});
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());
}

TEST(AesGcm, LengthLimitsFollowSp800_38D) {
    // 2^39 - 256 bits of plaintext is 2^36 - 32 bytes.
    EXPECT_TRUE(gcm_lengths_fit((std::uint64_t{1} << 36) - 32, 0));
    EXPECT_FALSE(gcm_lengths_fit((std::uint64_t{1} << 36) - 31, 0));
    EXPECT_FALSE(gcm_lengths_fit(std::uint64_t{1} << 36, 0));
    // Associated data has its own limit here: 2^36 bytes fit, and one more byte does not.
    EXPECT_TRUE(gcm_lengths_fit(0, std::uint64_t{1} << 36));
    EXPECT_FALSE(gcm_lengths_fit(0, (std::uint64_t{1} << 36) + 1));
}

}  // namespace
}  // namespace keldorix::crypto
