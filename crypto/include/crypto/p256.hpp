// ECDH on NIST P-256 with SEC 1 point encodings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/bytes.hpp"

namespace keldorix::crypto {

inline constexpr std::size_t kP256ScalarBytes = 32;
inline constexpr std::size_t kP256PublicBytes = 65;  // 0x04 || x || y

using P256Scalar = SecretArray<kP256ScalarBytes>;
using P256Public = std::array<std::uint8_t, kP256PublicBytes>;

struct P256KeyPair {
    P256Scalar private_scalar;
    P256Public public_key;
};

// The scalar is drawn by rejection: 32 random bytes, again until 0 < d < n.
P256KeyPair p256_generate();

// d·G, uncompressed; empty unless 0 < d < n.
std::optional<P256Public> p256_public_key(std::span<const std::uint8_t, kP256ScalarBytes> scalar);

// Accepts 0x04 (65 bytes), 0x02/0x03 (33 bytes, y parity) and 0x05 (33 bytes,
// x only, the smaller of y and p - y). The point must be on the curve with
// coordinates below p; infinity and every other form are refused.
// Returns the point uncompressed.
std::optional<P256Public> p256_decode_point(std::span<const std::uint8_t> encoded);

// x-coordinate of d·Q, big-endian; empty when `peer` is not an accepted point.
std::optional<SecretArray<32>> p256_ecdh(std::span<const std::uint8_t, kP256ScalarBytes> scalar,
                                         std::span<const std::uint8_t> peer);

}  // namespace keldorix::crypto
