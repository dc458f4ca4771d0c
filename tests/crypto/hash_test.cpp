/*
 * Checks SHA-256, HMAC-SHA-256 and HKDF-SHA-256 against known answers written as lower-case hex.
 * The inputs include the empty message, a million-byte message, an empty key and a key longer than
 * a block. The HKDF cases check the extract step and the full derivation separately, so a wrong
 * pseudorandom key can be told apart from a wrong expansion. The bounds test pins an output of
 * zero bytes, the largest output, its refusal one byte further on, and a large info field.
 */
#include "crypto/hash.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace keldorix::crypto {
namespace {

using testing::as_bytes;
using testing::hex;
using testing::unhex;

TEST(Sha256, NistExamples) {
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256(as_bytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // One million bytes, far past one 64-byte block, so many compression rounds and padding after
    // a long message are exercised.
    const std::string million(1'000'000, 'a');
    EXPECT_EQ(hex(sha256(as_bytes(million))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(HmacSha256, Rfc4231AndEmptyKey) {
    EXPECT_EQ(
        hex(hmac_sha256(unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), as_bytes("Hi There"))
                .value),
        "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hex(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?")).value),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    const Bytes long_key(131, 0xaa);  // longer than a block: hashed first
    EXPECT_EQ(hex(hmac_sha256(long_key,
                              as_bytes("Test Using Larger Than Block-Size Key - Hash Key First"))
                      .value),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    // An empty key is accepted and gives a definite tag, not an error.
    EXPECT_EQ(hex(hmac_sha256({}, as_bytes("data")).value),
              "e528c4d99e6177f5841f712a143b90843299a4aa181a06501422d9ca862bd2a5");
}

// One HKDF case: salt, ikm and info as hex, the output length in bytes, and the expected
// pseudorandom key and output as lower-case hex. okm holds twice length digits, 84 for 42 bytes.
struct HkdfCase {
    const char* name;
    std::string salt, ikm, info;  // hex
    std::size_t length;
    std::string prk, okm;
};

void PrintTo(const HkdfCase& c, std::ostream* os) {
    *os << c.name;
}

class Hkdf : public ::testing::TestWithParam<HkdfCase> {};

TEST_P(Hkdf, Rfc5869) {
    const auto& c = GetParam();
    // The extract step alone, so a wrong pseudorandom key shows up before the expansion is
    // compared.
    EXPECT_EQ(hex(hkdf_extract(unhex(c.salt), unhex(c.ikm)).value), c.prk);
    // hkdf_sha256 gives no value for an out-of-range length, so the assertion ends the case before
    // the dereference.
    const auto okm = hkdf_sha256(unhex(c.salt), unhex(c.ikm), unhex(c.info), c.length);
    ASSERT_TRUE(okm.has_value());
    EXPECT_EQ(hex(*okm), c.okm);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Hkdf,
    ::testing::Values(
        HkdfCase{
            "basic", "000102030405060708090a0b0c", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",
            "f0f1f2f3f4f5f6f7f8f9", 42,
            "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        HkdfCase{"long_inputs",
                 "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
                 "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
                 "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
                 "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                 "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
                 "404142434445464748494a4b4c4d4e4f",
                 "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"
                 "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
                 "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
                 82, "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
                 "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
                 "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
                 "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        // No salt: the extraction key is 32 zero bytes.
        HkdfCase{"no_salt", "", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", 42,
                 "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
                 "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a9"
                 "6c8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hkdf, LengthBounds) {
    // A request for zero bytes is valid and gives an empty result.
    const auto empty = hkdf_sha256({}, unhex("0102"), {}, 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    const auto longest = hkdf_sha256({}, {}, {}, kHkdfMaxLength);
    ASSERT_TRUE(longest.has_value());
    // 8160 is 255 blocks of 32 bytes, the most HKDF's one-byte block counter allows.
    ASSERT_EQ(longest->size(), 8160u);
    // The whole 8160 bytes are compared through their digest, not as hex.
    EXPECT_EQ(hex(sha256(*longest)),
              "8f06b0d3c135da7d77534048a98ce5d5ed37c379996be1c43f0b8f264ffedde7");

    EXPECT_FALSE(hkdf_sha256({}, {}, {}, kHkdfMaxLength + 1).has_value());
    // Refused before anything of that size is set aside.
    EXPECT_FALSE(hkdf_sha256({}, {}, {}, SIZE_MAX).has_value());
}

TEST(Hkdf, InfoLongerThanOpenSslsKdfAccepts) {
    // Info of 3000 bytes still derives a 40-byte output.
    const std::string info(3000, 'i');
    const auto okm = hkdf_sha256({}, unhex("0102"), as_bytes(info), 40);
    ASSERT_TRUE(okm.has_value());
    EXPECT_EQ(hex(*okm),
              "6760b129ac89350c1f254873569297b84b9f07cf3240593d38bad647dee3f26619fc904f842032cc");
}

}  // namespace
}  // namespace keldorix::crypto
