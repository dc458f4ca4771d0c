// Text as the page reads it: hex with white space, nicks, trimming and UTF-8
// decoding with replacement.
#include "protocol/page_text.hpp"

#include <gtest/gtest.h>

#include "crypto/hex.hpp"

namespace keldorix::peer {
namespace {

std::string hex_of(std::string_view text) {
    const auto bytes = page_hex_bytes(text);
    return bytes ? crypto::hex_encode(*bytes) : "<none>";
}

TEST(PageText, HexReadsPairsAfterWhiteSpaceIsGone) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" \n0A 0b\t\r\n", "0a0b"},
        {"abc", "ab"},  // a last single digit is ignored
        {"", "<none>"},
        {"a", "<none>"},
        {"zz41", "0041"},  // a pair that is not two digits reads as 0
        {"\xC2\xA0"
         "41\xE2\x80\x83"
         "42",
         "4142"},  // no-break and em spaces are white space
        {"\xC3\xA9"
         "41",
         "00"},  // é is one unit: it pairs with "4", the "1" is left over
        {"\xF0\x9F\x98\x80"
         "41",
         "0041"},  // beyond the BMP: two units
    };
    for (const auto& [text, hex] : cases) EXPECT_EQ(hex_of(text), hex) << text;
}

TEST(PageText, HexOfExactLength) {
    EXPECT_TRUE(is_hex("0aF9", 4));
    EXPECT_FALSE(is_hex("0aF9", 3));
    EXPECT_FALSE(is_hex("0aG9", 4));
    EXPECT_FALSE(is_hex("0a 9", 4));
}

TEST(PageText, Nicks) {
    for (const auto* ok : {"Stil_Vos10", "a", "A-b.c!d~e@f#g+h i", "12345678901234567890"}) {
        EXPECT_TRUE(valid_nick(ok)) << ok;
    }
    for (const auto* bad : {"", "123456789012345678901", "dollar$", "\xC3\xA9t\xC3\xA9", "a\nb"}) {
        EXPECT_FALSE(valid_nick(bad)) << bad;
    }
}

TEST(PageText, TrimRemovesJavaScriptWhiteSpaceAtTheEnds) {
    EXPECT_EQ(trim_text("  hoi \t\n"), "hoi");
    EXPECT_EQ(trim_text("\xE2\x80\x83hoi daar\xC2\xA0"), "hoi daar");
    EXPECT_EQ(trim_text(" \n "), "");
}

TEST(PageText, Utf8DecodingReplacesEachMaximalInvalidPart) {
    const auto decode = [](std::string_view bytes) {
        return decode_utf8({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    };
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(decode("h\xC3\xA9"), "h\xC3\xA9");
    EXPECT_EQ(decode("\xEF\xBB\xBFhoi"), "hoi");  // a leading byte-order mark goes
    EXPECT_EQ(decode("a\xFF"
                     "b"),
              "a" + fffd + "b");
    EXPECT_EQ(decode("a\xE2\x82"
                     "b"),
              "a" + fffd + "b");                     // one part for a cut sequence
    EXPECT_EQ(decode("a\xF0\x9F\x98"), "a" + fffd);  // ended inside a sequence
    EXPECT_EQ(decode("\xC0\x80"), fffd + fffd);      // overlong: two parts
}

}  // namespace
}  // namespace keldorix::peer
