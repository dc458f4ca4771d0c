/*
 * Checks that hex_decode and hex_decode_secret agree on every input: they give the same bytes,
 * shown in lower case, or the same rejection text. Upper- and mixed-case digits are accepted. An
 * odd length is reported before any bad character, and a bad character is named with the byte
 * position where it starts. Encoding is checked over all 256 byte values and round-tripped back.
 */
#include "crypto/hex.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace keldorix::crypto {
namespace {

struct DecodeCase {
    std::string input;
    std::string expected_hex;  // lower-case form of the decoded bytes, when it decodes
    std::string error;         // the rejection text otherwise
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << std::string("\"") + c.input + "\"";
}

class HexDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HexDecode, GivesBytesOrTheExactText) {
    const auto& c = GetParam();
    const auto plain = hex_decode(c.input);
    const auto secret = hex_decode_secret(c.input);
    // Stops the case when success or failure disagrees with the table, before value() or error()
    // is read on the wrong side.
    ASSERT_EQ(plain.ok(), c.error.empty()) << c.input;
    ASSERT_EQ(secret.ok(), c.error.empty()) << c.input;
    if (c.error.empty()) {
        EXPECT_EQ(testing::hex(plain.value()), c.expected_hex);
        EXPECT_EQ(testing::hex(secret.value()), c.expected_hex);
    } else {
        EXPECT_EQ(plain.error(), c.error);
        EXPECT_EQ(secret.error(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexDecode,
    ::testing::Values(DecodeCase{"", "", ""}, DecodeCase{"00ff7a", "00ff7a", ""},
                      DecodeCase{"ABCDEF", "abcdef", ""}, DecodeCase{"aBcD09", "abcd09", ""},
                      // length is tested before the digits
                      DecodeCase{"ABC", "", "Odd number of digits"},
                      DecodeCase{"zzz", "", "Odd number of digits"},
                      DecodeCase{"zz", "", "Invalid character 'z' at position 0"},
                      DecodeCase{"0g", "", "Invalid character 'g' at position 1"},
                      DecodeCase{"00 1", "", "Invalid character ' ' at position 2"},
                      DecodeCase{"0x00", "", "Invalid character 'x' at position 1"},
                      DecodeCase{"ab:c", "", "Invalid character ':' at position 2"},
                      // the characters around the digit ranges
                      DecodeCase{"/0", "", "Invalid character '/' at position 0"},
                      DecodeCase{"0:", "", "Invalid character ':' at position 1"},
                      DecodeCase{"@0", "", "Invalid character '@' at position 0"},
                      DecodeCase{"G0", "", "Invalid character 'G' at position 0"},
                      DecodeCase{"`0", "", "Invalid character '`' at position 0"},
                      // a multi-byte character is named whole, at its first byte
                      DecodeCase{"00\xC3\xA9", "", "Invalid character '\xC3\xA9' at position 2"},
                      DecodeCase{"\xE2\x82\xAC"
                                 "0",
                                 "", "Invalid character '\xE2\x82\xAC' at position 0"}));

TEST(HexEncode, EveryByteRoundTripsInLowerCase) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    const std::string text = hex_encode(all);
    // Two digits per byte, so 256 bytes give 512 characters.
    ASSERT_EQ(text.size(), 512u);
    EXPECT_EQ(text.substr(0, 8), "00010203");
    // Byte 0x9a starts at character 2 × 0x9a = 308.
    EXPECT_EQ(text.substr(2 * 0x9a, 4), "9a9b");
    // From character 504 on come the last four bytes, fc to ff.
    EXPECT_EQ(text.substr(504), "fcfdfeff");
    // Decoding the text gives back all 256 bytes in order.
    EXPECT_EQ(testing::unhex(text), all);
}

}  // namespace
}  // namespace keldorix::crypto
