/*
 * Reads text the way the page's JavaScript does. Each helper that cares about characters walks the
 * UTF-8 input one code point at a time with code_point, and all of them share one white-space
 * test. page_hex_bytes also counts UTF-16 units, so a character beyond the BMP takes two
 * positions. is_hex and valid_nick test raw bytes instead. decode_utf8 works on its own, replacing
 * invalid UTF-8 with U+FFFD. No function keeps state.
 */
#include "protocol/page_text.hpp"

#include <algorithm>

#include "crypto/utf8.hpp"

namespace keldorix::peer {
namespace {

// The code point at `at` and the bytes it takes; a byte that starts no valid
// sequence stands for itself (JSON text from a parser is valid anyway).
std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    // The lead byte alone sets the width: below 0x80 one byte, 0xC0 to 0xDF two, 0xE0 to 0xEF
    // three, 0xF0 and up four; a stray continuation byte (0x80 to 0xBF) counts as one.
    std::size_t width = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 1;
    // A sequence cut off by the end of the text falls back to its lead byte, so callers always
    // advance at least one byte and never read past the end.
    if (at + width > text.size()) width = 1;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + at, width);
    // A result from utf8_check marks the sequence invalid, and the lead byte is then returned as a
    // code point of its own value.
    if (width == 1 || crypto::utf8_check(bytes)) return {lead, 1};
    // 0x7F >> width keeps the payload bits of the lead byte. For C3 A9 that is 0xC3 & 0x1F = 3,
    // then (3 << 6) | 0x29 = 0xE9.
    char32_t value = lead & (0x7F >> width);
    for (std::size_t i = 1; i < width; ++i) value = (value << 6) | (bytes[i] & 0x3F);
    return {value, width};
}

// JavaScript's white space and line terminators (\s, trim).
bool is_space(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 ||
           c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

int nibble(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

bool is_hex_digit(char c) {
    return nibble(static_cast<unsigned char>(c)) >= 0;
}

}  // namespace

std::optional<crypto::Bytes> page_hex_bytes(std::string_view text) {
    // The nibble of every UTF-16 unit left once white space is gone; a unit
    // outside ASCII is no digit (a character beyond the BMP is two units).
    std::basic_string<int> nibbles;
    nibbles.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, width] = code_point(text, at);
        at += width;
        if (is_space(c)) continue;
        nibbles.push_back(nibble(c));
        // A character above U+FFFF is two UTF-16 units on the page, so its second unit also gets
        // -1 and shifts the pairing the same way.
        if (c > 0xFFFF) nibbles.push_back(-1);
    }
    // An odd last nibble is dropped: "a b c" gives nibbles 10, 11, 12 and the single byte 0xAB.
    const std::size_t n = nibbles.size() / 2;
    if (n == 0) return std::nullopt;
    crypto::Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int hi = nibbles[2 * i];
        const int lo = nibbles[2 * i + 1];
        // A pair holding any non-digit becomes 0 instead of failing, so "zz" reads as one zero
        // byte.
        out[i] = hi < 0 || lo < 0 ? 0 : static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

std::string remove_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, width] = code_point(text, at);
        if (!is_space(c)) out.append(text.substr(at, width));
        at += width;
    }
    return out;
}

bool is_hex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), is_hex_digit);
}

bool valid_nick(std::string_view text) {
    static constexpr std::string_view extra = "_-.!~@#+ ";
    // Length is counted in bytes. Only ASCII passes the check below, so that equals the character
    // count.
    if (text.empty() || text.size() > 20) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

std::string_view trim_text(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [c, width] = code_point(text, begin);
        if (!is_space(c)) break;
        begin += width;
    }
    // end only moves past a non-space code point, so an all-space text leaves end equal to begin
    // and yields an empty view.
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const auto [c, width] = code_point(text, at);
        at += width;
        if (!is_space(c)) end = at;
    }
    return text.substr(begin, end - begin);
}

std::string decode_utf8(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    static constexpr std::uint8_t bom[] = {0xEF, 0xBB, 0xBF};
    // Only one leading byte-order mark is skipped.
    if (bytes.size() >= 3 && std::equal(bom, bom + 3, bytes.begin())) bytes = bytes.subspan(3);
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto error = crypto::utf8_check(bytes);
        const std::size_t good = error ? error->index : bytes.size();
        out.append(reinterpret_cast<const char*>(bytes.data()), good);
        // With no error the rest was valid and the loop ends. Otherwise one replacement stands for
        // the invalid part and decoding resumes after it: 41 FF 42 gives "A", U+FFFD, "B".
        if (!error) break;
        out.append(replacement);
        // An incomplete sequence at the end is one replacement.
        bytes = error->invalid_length ? bytes.subspan(good + *error->invalid_length)
                                      : std::span<const std::uint8_t>{};
    }
    return out;
}

}  // namespace keldorix::peer
