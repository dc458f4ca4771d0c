// UTF-8 validation that reports where and how a byte string fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace keldorix::crypto {

struct Utf8Error {
    std::size_t index;  // first byte of the offending sequence
    // Length of the maximal invalid subpart (Unicode's substitution practice);
    // empty when the input ends inside a sequence that was valid so far.
    std::optional<std::size_t> invalid_length;

    // "invalid utf-8 sequence of n bytes from index i" or
    // "incomplete utf-8 byte sequence from index i".
    std::string text() const;
};

std::optional<Utf8Error> utf8_check(std::span<const std::uint8_t> bytes);

}  // namespace keldorix::crypto
