#include "crypto/hex.hpp"

namespace keldorix::crypto {
namespace {

// Value of a hex digit, or -1; arithmetic only, so a key's digits do not steer
// branches or table lookups.
int digit_value(unsigned char c) {
    const unsigned num = c ^ 48u;                // '0'..'9' -> 0..9
    const unsigned num_mask = (num - 10u) >> 8;  // 0x00ffffff when num < 10, else 0
    const unsigned alpha = (c & ~32u) - 55u;     // 'A'..'F', 'a'..'f' -> 10..15
    const unsigned alpha_mask = ((alpha - 10u) ^ (alpha - 16u)) >> 8;  // when 10 <= alpha < 16
    const int valid = static_cast<int>((num_mask | alpha_mask) & 1u);
    const int value = static_cast<int>(((num_mask & num) | (alpha_mask & alpha)) & 0x0fu);
    return value - (1 - valid);  // an invalid character has value 0, so this gives -1
}

// The whole UTF-8 character that starts at `text[i]`, for the error text.
std::string_view character_at(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t width = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::size_t end = i + 1;
    while (end < text.size() && end < i + width &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        ++end;
    }
    return text.substr(i, end - i);
}

template <class Out>
Result<Out> decode(std::string_view text) {
    if (text.size() % 2 != 0) return Rejection{"Odd number of digits"};
    Out out(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit_value(static_cast<unsigned char>(text[i]));
        const int low = digit_value(static_cast<unsigned char>(text[i + 1]));
        if ((high | low) < 0) {
            const std::size_t bad = high < 0 ? i : i + 1;
            return Rejection{"Invalid character '" + std::string(character_at(text, bad)) +
                             "' at position " + std::to_string(bad)};
        }
        out[i / 2] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return out;
}

// A nibble's digit: '0' + n, plus 39 more ('a' - '0' - 10) when n >= 10.
char hex_digit(unsigned nibble) {
    const unsigned letter = ((9u - nibble) >> 8) & 39u;
    return static_cast<char>(nibble + 48u + letter);
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string out(bytes.size() * 2, '\0');
    char* at = out.data();
    for (const std::uint8_t byte : bytes) {
        *at++ = hex_digit(byte >> 4);
        *at++ = hex_digit(byte & 0x0Fu);
    }
    return out;
}

Result<Bytes> hex_decode(std::string_view text) {
    return decode<Bytes>(text);
}

Result<SecretBytes> hex_decode_secret(std::string_view text) {
    return decode<SecretBytes>(text);
}

}  // namespace keldorix::crypto
