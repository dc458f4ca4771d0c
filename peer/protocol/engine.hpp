// The derivations both sides of a conversation compute alike: HKDF-SHA-256
// under the product's labels, the chain step, block padding, safety numbers
// and the chat id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"
#include "crypto/result.hpp"

namespace keldorix::peer {

inline constexpr std::size_t kKeyBytes = 32;
// Packets between KEM steps on a send chain.
inline constexpr std::uint64_t kKemInterval = 8;

using Key = crypto::SecretArray<kKeyBytes>;
using KeyView = std::span<const std::uint8_t, kKeyBytes>;

// Where fresh randomness comes from (the OS by default); tests and vector
// generators hand in their own.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;
RandomSource system_random();

// HKDF-SHA-256 with 32 zero bytes of salt and the label as info.
crypto::SecretBytes hkdf(std::span<const std::uint8_t> secret, std::string_view label,
                         std::size_t length = kKeyBytes);
Key hkdf_key(std::span<const std::uint8_t> secret, std::string_view label);

// One step of a chain: the next chain key ("chain", or "kem-ratchet" over the
// chain key followed by a KEM secret) and the message key ("msg", from the
// chain key alone: a KEM secret changes only the keys after it).
struct ChainStep {
    Key next;
    Key message;
};
ChainStep ratchet(KeyView chain_key, const Key* kem_secret = nullptr);

// 1 to 32 bytes of value p, so that the length becomes a multiple of 32.
crypto::SecretBytes pad32(std::span<const std::uint8_t> bytes);
// Refused with "Ongeldige padding" or "Padding corrupt".
crypto::Result<crypto::SecretBytes> unpad32(std::span<const std::uint8_t> padded);

// Eight groups of five digits from SHA-256 of the master secret.
std::array<std::string, 8> safety_numbers(std::span<const std::uint8_t> master);

// 16 hex digits: HKDF(chat-id key, "keldorix-chat-id-v1", 8 bytes).
std::string chat_id_from(std::span<const std::uint8_t> chat_key);

}  // namespace keldorix::peer
