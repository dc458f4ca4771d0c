/*
 * Checks utf8_check against a table of byte strings, each written in hex with the exact error text
 * expected, or an empty text when the input must be accepted. Valid cases cover characters of
 * every width and the first and last code points of each width. Invalid cases cover lone
 * continuation bytes, overlong forms, surrogates, values above U+10FFFF, bytes that never lead,
 * and sequences broken by a byte that cannot continue them. A sequence cut off only by the end of
 * input must be reported as incomplete, with the index where it began, rather than as invalid.
 */
#include "crypto/utf8.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace keldorix::crypto {
namespace {

// name becomes the gtest case name through the lambda closing the instantiation; bytes is decoded
// with testing::unhex, so bad hex throws rather than testing other input.
struct Utf8Case {
    const char* name;
    std::string bytes;  // hex
    std::string error;  // empty when valid
};

// gtest calls this to print a failing parameter, so a failure names its case instead of dumping
// the struct.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ReportsTheMaximalInvalidSubpart) {
    const auto& c = GetParam();
    const auto error = utf8_check(testing::unhex(c.bytes));
    if (c.error.empty()) {
        // The streamed message is evaluated only when the expectation fails, which is exactly when
        // error holds a value, so error-> is not read on the passing path.
        EXPECT_FALSE(error.has_value()) << error->text();
    } else {
        // ASSERT ends the test when the checker wrongly accepted, before error-> is read on an
        // empty optional.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->text(), c.error);
    }
}

// Example of the expected counts: in "616263f09f9841" the three ASCII bytes pass, f0 9f 98 begin a
// four-byte character, and 41 cuts it short, so the report is 3 bytes from index 3. In "e080", e0
// may only be followed by a0..bf, so 80 already makes it invalid and not merely incomplete.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(
        Utf8Case{"empty", "", ""}, Utf8Case{"ascii", "48656c6c6f", ""},
        Utf8Case{"every_width", "41c3a9e282acf09f9880", ""},
        Utf8Case{"boundaries", "c280dfbfe0a080efbfbff0908080f48fbfbf", ""},
        Utf8Case{"lone_continuation", "80", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"continuation_after_ascii", "61bf",
                 "invalid utf-8 sequence of 1 bytes from index 1"},
        Utf8Case{"overlong_two_byte", "c0af", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"overlong_c1", "c1bf", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"overlong_three_byte", "e080af", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"overlong_four_byte", "f08080af",
                 "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"surrogate", "eda080", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"above_u10ffff", "f4908080", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"lead_f5", "f5808080", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"lead_ff", "ff", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"two_byte_then_ascii", "c341", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"three_byte_broken_at_3", "e28241",
                 "invalid utf-8 sequence of 2 bytes from index 0"},
        Utf8Case{"four_byte_broken_at_3", "f09f41",
                 "invalid utf-8 sequence of 2 bytes from index 0"},
        Utf8Case{"four_byte_broken_at_4", "616263f09f9841",
                 "invalid utf-8 sequence of 3 bytes from index 3"},
        Utf8Case{"truncated_two_byte", "c3", "incomplete utf-8 byte sequence from index 0"},
        Utf8Case{"truncated_three_byte", "6162e282", "incomplete utf-8 byte sequence from index 2"},
        Utf8Case{"truncated_three_byte_at_lead", "e2",
                 "incomplete utf-8 byte sequence from index 0"},
        Utf8Case{"truncated_four_byte", "f09f98", "incomplete utf-8 byte sequence from index 0"},
        // A second byte that could never follow is invalid, not incomplete.
        Utf8Case{"truncated_but_already_invalid", "e080",
                 "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"first_error_wins", "80c3", "invalid utf-8 sequence of 1 bytes from index 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorix::crypto
