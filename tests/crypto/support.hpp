// Small helpers shared by the crypto tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/hex.hpp"

namespace keldorix::crypto::testing {

// Decodes a hex literal written in a test and throws std::invalid_argument with hex_decode's own
// error text when it is malformed, so a mistyped vector stops the test instead of feeding it wrong
// bytes.
inline Bytes unhex(std::string_view text) {
    auto decoded = hex_decode(text);
    if (!decoded.ok()) throw std::invalid_argument("bad hex in test: " + decoded.error());
    return std::move(decoded).value();
}

template <class Container>
std::string hex(const Container& bytes) {
    return hex_encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    // Views the characters as bytes without copying; the span points into the viewed string and is
    // usable only while that string lives.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Bytes start, start + 1, ... (mod 256), a readable fixed input.
template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t start) {
    std::array<std::uint8_t, N> out{};
    // The cast wraps past 255, so counting<4>(254) gives fe ff 00 01.
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(start + i);
    return out;
}

}  // namespace keldorix::crypto::testing
