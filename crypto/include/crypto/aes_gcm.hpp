// AES-256-GCM with 12-byte nonces and 16-byte tags appended to the ciphertext.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"

namespace keldorix::crypto {

inline constexpr std::size_t kAesKeyBytes = 32;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;
// SP 800-38D caps the plaintext at 2^39 - 256 bits.
inline constexpr std::uint64_t kGcmMaxMessageBytes = (std::uint64_t{1} << 36) - 32;
inline constexpr std::uint64_t kGcmMaxAadBytes = std::uint64_t{1} << 36;

using AesKeyView = std::span<const std::uint8_t, kAesKeyBytes>;
using GcmNonce = std::array<std::uint8_t, kGcmNonceBytes>;

// "keldorix:" seq ":" msgType, the associated data of every packet.
std::string associated_data(std::uint64_t seq, std::string_view msg_type);

bool gcm_lengths_fit(std::uint64_t message_bytes, std::uint64_t aad_bytes);

struct Sealed {
    GcmNonce nonce;
    Bytes ciphertext;  // ciphertext || tag
};

// Draws a fresh nonce; empty when the lengths do not fit.
std::optional<Sealed> aes256gcm_seal(AesKeyView key, std::span<const std::uint8_t> message,
                                     std::span<const std::uint8_t> aad);

// With a given nonce, for known-answer tests; never reuse a nonce under one key.
std::optional<Sealed> aes256gcm_seal_with_nonce(AesKeyView key, const GcmNonce& nonce,
                                                std::span<const std::uint8_t> message,
                                                std::span<const std::uint8_t> aad);

// Empty on a tag mismatch (checked in constant time) or oversized input; no
// plaintext is released then.
std::optional<SecretBytes> aes256gcm_open(AesKeyView key,
                                          std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                                          std::span<const std::uint8_t> sealed,
                                          std::span<const std::uint8_t> aad);

}  // namespace keldorix::crypto
