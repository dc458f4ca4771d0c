// SHA-256, HMAC-SHA-256 and HKDF-SHA-256 (RFC 5869).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/bytes.hpp"

namespace keldorix::crypto {

inline constexpr std::size_t kSha256Bytes = 32;
inline constexpr std::size_t kHkdfMaxLength = 255 * kSha256Bytes;  // 8,160

using Sha256Digest = std::array<std::uint8_t, kSha256Bytes>;

Sha256Digest sha256(std::span<const std::uint8_t> data);

SecretArray<kSha256Bytes> hmac_sha256(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> data);

// PRK = HMAC(salt, ikm); an empty salt stands for 32 zero bytes.
SecretArray<kSha256Bytes> hkdf_extract(std::span<const std::uint8_t> salt,
                                       std::span<const std::uint8_t> ikm);

// First `length` bytes of T(1) || T(2) || ...; empty when `length` is above
// kHkdfMaxLength (checked before anything is allocated). Any info length works.
std::optional<SecretBytes> hkdf_expand(std::span<const std::uint8_t, kSha256Bytes> prk,
                                       std::span<const std::uint8_t> info, std::size_t length);

// Extract then expand.
std::optional<SecretBytes> hkdf_sha256(std::span<const std::uint8_t> salt,
                                       std::span<const std::uint8_t> ikm,
                                       std::span<const std::uint8_t> info, std::size_t length);

}  // namespace keldorix::crypto
