#include "crypto/utf8.hpp"

namespace keldorix::crypto {
namespace {

bool in_range(std::uint8_t byte, std::uint8_t low, std::uint8_t high) {
    return byte >= low && byte <= high;
}

}  // namespace

std::string Utf8Error::text() const {
    if (invalid_length) {
        return "invalid utf-8 sequence of " + std::to_string(*invalid_length) +
               " bytes from index " + std::to_string(index);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(index);
}

// Table 3-7 of the Unicode standard: the second byte's range depends on the
// lead byte (that excludes overlongs, surrogates and values past U+10FFFF);
// later bytes are plain continuation bytes. The invalid part ends before the
// first byte that cannot continue the sequence.
std::optional<Utf8Error> utf8_check(std::span<const std::uint8_t> bytes) {
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = 0;
        std::uint8_t low = 0x80, high = 0xBF;
        if (in_range(lead, 0xC2, 0xDF)) {
            width = 2;
        } else if (in_range(lead, 0xE0, 0xEF)) {
            width = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (in_range(lead, 0xF0, 0xF4)) {
            width = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return Utf8Error{i, 1};
        }
        for (std::size_t k = 1; k < width; ++k) {
            if (i + k >= size) return Utf8Error{i, std::nullopt};
            const std::uint8_t next = bytes[i + k];
            const bool fits = k == 1 ? in_range(next, low, high) : in_range(next, 0x80, 0xBF);
            if (!fits) return Utf8Error{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace keldorix::crypto
