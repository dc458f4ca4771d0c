/*
 * Tests the P-256 point decoder, public-key derivation and ECDH, using hex constants for G, 2G and
 * -G. Decoding accepts the uncompressed, compressed and compact forms and returns the uncompressed
 * form. It refuses the other prefixes tried, wrong lengths, coordinates at or above p, off-curve
 * points and the other listed cases. Scalars are read big-endian and are accepted only from 1 to n
 * - 1. ECDH gives the x-coordinate alone, so any encoding of the peer point, or of its negation,
 * yields the same secret.
 */
#include "crypto/p256.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace keldorix::crypto {
namespace {

using testing::hex;
using testing::unhex;

// Scalar 1 maps to this point, so these are G's coordinates; kMinusGy is the other y for the same
// x, the one that (n - 1)·G has.
const std::string kGx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const std::string kGy =
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";  // odd, smaller
const std::string kMinusGy = "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a";
const std::string k2Gx = "7cf27b188d034f7e8a52380304b51ac3c08969e277f21b35a60b48fc47669978";
const std::string k2Gy = "07775510db8ed040293d9ac69f7430dbba7dade63ce982299e04b79d227873d1";
// kP is used only as an x at the field bound, and kN and kNMinus1 only as scalars at the group
// order and just below it.
const std::string kP = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
const std::string kNMinus1 = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";
const std::string kN = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// Right-aligns the decoded bytes in 32 zero bytes, big-endian, so "01" becomes 31 zero bytes
// followed by 0x01; inputs must be at most 32 bytes.
std::array<std::uint8_t, 32> scalar(const std::string& hex_text) {
    const Bytes bytes = unhex(hex_text);
    std::array<std::uint8_t, 32> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin() + (32 - bytes.size()));
    return out;
}

struct PointCase {
    const char* name;
    std::string encoded;  // hex
    std::string decoded;  // uncompressed hex, empty when refused
};

void PrintTo(const PointCase& c, std::ostream* os) {
    *os << c.name;
}

class P256Decode : public ::testing::TestWithParam<PointCase> {};

TEST_P(P256Decode, AcceptsTheSec1FormsOnly) {
    const auto& c = GetParam();
    // Gives no value for refused input.
    const auto point = p256_decode_point(unhex(c.encoded));
    if (c.decoded.empty()) {
        EXPECT_FALSE(point.has_value());
    } else {
        ASSERT_TRUE(point.has_value());
        EXPECT_EQ(hex(*point), c.decoded);
    }
}

// Prefix 02 picks the even y and 03 the odd one; since kGy is odd, 02 with G's x decodes to -G.
// Compact 05 carries no parity and takes the smaller root. off_curve changes only the last byte of
// y, and x_equal_to_p shows that p itself is out of range, not just values above it.
INSTANTIATE_TEST_SUITE_P(
    Forms, P256Decode,
    ::testing::Values(PointCase{"uncompressed", "04" + kGx + kGy, "04" + kGx + kGy},
                      PointCase{"compressed_even", "02" + kGx, "04" + kGx + kMinusGy},
                      PointCase{"compressed_odd", "03" + kGx, "04" + kGx + kGy},
                      // Compact: the smaller y, whatever its parity (G's smaller y is odd).
                      PointCase{"compact_smaller_y_odd", "05" + kGx, "04" + kGx + kGy},
                      PointCase{"compact_2G", "05" + k2Gx, "04" + k2Gx + k2Gy},
                      PointCase{"empty", "", ""}, PointCase{"infinity", "00", ""},
                      PointCase{"zeros_uncompressed", "04" + std::string(128, '0'), ""},
                      PointCase{"off_curve", "04" + kGx + kGy.substr(0, 62) + "f6", ""},
                      PointCase{"x_equal_to_p", "02" + kP, ""},
                      PointCase{"x_above_p", "03" + std::string(64, 'f'), ""},
                      PointCase{"y_above_p", "04" + kGx + std::string(64, 'f'), ""},
                      PointCase{"no_square_root", "02" + std::string(63, '0') + "1", ""},
                      PointCase{"compact_no_square_root", "05" + std::string(63, '0') + "1", ""},
                      PointCase{"hybrid_06", "06" + kGx + kGy, ""},
                      PointCase{"hybrid_07", "07" + kGx + kGy, ""},
                      PointCase{"no_prefix", kGx + kGy, ""}, PointCase{"prefix_01", "01" + kGx, ""},
                      PointCase{"compressed_too_long", "02" + kGx + kGy, ""},
                      PointCase{"uncompressed_too_short", "04" + kGx, ""},
                      PointCase{"compact_too_long", "05" + kGx + kGy, ""},
                      PointCase{"trailing_byte", "04" + kGx + kGy + "00", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(P256, PublicKeyOfKnownScalars) {
    EXPECT_EQ(hex(*p256_public_key(scalar("01"))), "04" + kGx + kGy);
    EXPECT_EQ(hex(*p256_public_key(scalar("02"))), "04" + k2Gx + k2Gy);
    // n - 1 is -1 mod n, so it gives -G: the same x with the other y.
    EXPECT_EQ(hex(*p256_public_key(scalar(kNMinus1))), "04" + kGx + kMinusGy);
    // Zero, n itself and the all-ones value above n are refused, which leaves 1 to n - 1.
    EXPECT_FALSE(p256_public_key(scalar("00")).has_value());
    EXPECT_FALSE(p256_public_key(scalar(kN)).has_value());
    EXPECT_FALSE(p256_public_key(scalar(std::string(64, 'f'))).has_value());
}

TEST(P256, GeneratedPairsAreFreshAndConsistent) {
    const auto a = p256_generate();
    const auto b = p256_generate();
    EXPECT_NE(a.public_key, b.public_key);
    EXPECT_EQ(p256_public_key(a.private_scalar.value), a.public_key);
    // The decoder hands back a generated public key unchanged, so generated keys are already in
    // uncompressed form.
    EXPECT_EQ(p256_decode_point(a.public_key), a.public_key);
}

TEST(P256Ecdh, SharedSecretIsTheXCoordinate) {
    // 1 * Q = Q, and G and -G share their x.
    for (const std::string& form : {"04" + kGx + kGy, "02" + kGx, "03" + kGx, "05" + kGx}) {
        const auto shared = p256_ecdh(scalar("01"), unhex(form));
        ASSERT_TRUE(shared.has_value()) << form;
        EXPECT_EQ(hex(shared->value), kGx) << form;
    }
    const auto doubled = p256_ecdh(scalar("02"), unhex("04" + kGx + kGy));
    ASSERT_TRUE(doubled.has_value());
    EXPECT_EQ(hex(doubled->value), k2Gx);
}

TEST(P256Ecdh, BothSidesAgreeInEveryForm) {
    const auto a = p256_generate();
    const auto b = p256_generate();
    // b's scalar with a's public key; the loop below computes the other side, a's scalar with b's
    // key in three forms.
    const auto expected = p256_ecdh(b.private_scalar.value, a.public_key);
    ASSERT_TRUE(expected.has_value());

    const Bytes full(b.public_key.begin(), b.public_key.end());
    // The first 33 bytes are the prefix and x; the prefix then becomes 02 or 03 by the parity of
    // y's last byte, at index 64.
    Bytes compressed(full.begin(), full.begin() + 33);
    compressed[0] = (full[64] & 1) ? 0x03 : 0x02;
    Bytes compact = compressed;
    compact[0] = 0x05;  // may stand for -B: same x, so the same secret
    for (const Bytes& form : {full, compressed, compact}) {
        const auto shared = p256_ecdh(a.private_scalar.value, form);
        ASSERT_TRUE(shared.has_value());
        EXPECT_EQ(shared->value, expected->value);
    }
}

TEST(P256Ecdh, RefusesBadPeersAndScalars) {
    const auto a = p256_generate();
    // A lone infinity byte, 64 bytes with no prefix, and the zero scalar are each refused.
    EXPECT_FALSE(p256_ecdh(a.private_scalar.value, unhex("00")).has_value());
    EXPECT_FALSE(p256_ecdh(a.private_scalar.value, unhex(kGx + kGy)).has_value());
    EXPECT_FALSE(p256_ecdh(scalar("00"), unhex("04" + kGx + kGy)).has_value());
}

}  // namespace
}  // namespace keldorix::crypto
