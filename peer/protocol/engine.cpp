/*
 * Holds the derivations both peers must compute identically, all built on HKDF-SHA-256 with a zero
 * salt and the label as info. ratchet turns a chain key into the next chain key and the message
 * key, mixing in a KEM secret when one is given. pad32 and unpad32 frame plaintext into 32-byte
 * blocks. safety_numbers and chat_id_from reduce shared secrets to text both sides can compare.
 */
#include "protocol/engine.hpp"

#include <algorithm>

#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "protocol/texts.hpp"

namespace keldorix::peer {
namespace {

std::span<const std::uint8_t> label_bytes(std::string_view label) {
    return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

}  // namespace

RandomSource system_random() {
    return [](std::span<std::uint8_t> out) { crypto::random_bytes(out); };
}

crypto::SecretBytes hkdf(std::span<const std::uint8_t> secret, std::string_view label,
                         std::size_t length) {
    static constexpr std::array<std::uint8_t, 32> salt{};
    auto out = crypto::hkdf_sha256(salt, secret, label_bytes(label), length);
    // hkdf_sha256 answers nothing for a length it cannot produce, which for SHA-256 means more
    // than 255 × 32 = 8,160 bytes.
    if (!out) throw crypto::Failure("HKDF output length out of range");
    return std::move(*out);
}

Key hkdf_key(std::span<const std::uint8_t> secret, std::string_view label) {
    const auto bytes = hkdf(secret, label);
    Key key;
    // The default length is kKeyBytes, so the copy fills the key exactly.
    std::copy(bytes.begin(), bytes.end(), key.value.begin());
    return key;
}

ChainStep ratchet(KeyView chain_key, const Key* kem_secret) {
    ChainStep step;
    if (kem_secret) {
        // Chain key first, KEM secret second: 64 bytes of input under the "kem-ratchet" label.
        crypto::SecretArray<2 * kKeyBytes> material;
        std::copy(chain_key.begin(), chain_key.end(), material.value.begin());
        std::copy(kem_secret->value.begin(), kem_secret->value.end(),
                  material.value.begin() + kKeyBytes);
        step.next = hkdf_key(material.value, "kem-ratchet");
    } else {
        step.next = hkdf_key(chain_key, "chain");
    }
    // Derived from the chain key alone, so the KEM secret does not change this position's message
    // key.
    step.message = hkdf_key(chain_key, "msg");
    return step;
}

crypto::SecretBytes pad32(std::span<const std::uint8_t> bytes) {
    // Always adds at least one byte: 5 bytes get 27 bytes of value 27, and 32 bytes get a whole
    // extra block of 32s.
    const std::size_t p = 32 - bytes.size() % 32;
    crypto::SecretBytes out(bytes.begin(), bytes.end());
    out.resize(bytes.size() + p, static_cast<std::uint8_t>(p));
    return out;
}

crypto::Result<crypto::SecretBytes> unpad32(std::span<const std::uint8_t> padded) {
    // An empty input reads as p = 0 and is refused as bad padding.
    const std::size_t p = padded.empty() ? 0 : padded.back();
    if (p < 1 || p > 32) return crypto::Rejection{std::string(kBadPadding)};
    // Fewer than p bytes cannot hold p bytes of padding.
    if (p > padded.size()) return crypto::Rejection{std::string(kCorruptPadding)};
    const auto tail = padded.last(p);
    if (!std::all_of(tail.begin(), tail.end(), [p](std::uint8_t b) { return b == p; })) {
        return crypto::Rejection{std::string(kCorruptPadding)};
    }
    return crypto::SecretBytes(padded.begin(), padded.end() - static_cast<std::ptrdiff_t>(p));
}

std::array<std::string, 8> safety_numbers(std::span<const std::uint8_t> master) {
    const auto h = crypto::sha256(master);
    std::array<std::string, 8> groups;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::uint32_t v =
            (std::uint32_t{h[4 * i]} << 16) | (std::uint32_t{h[4 * i + 1]} << 8) | h[4 * i + 2];
        std::string digits = std::to_string(v % 100000);
        groups[i] = std::string(5 - digits.size(), '0') + digits;
    }
    return groups;
}

std::string chat_id_from(std::span<const std::uint8_t> chat_key) {
    // 8 bytes of output give the 16 hex digits.
    return crypto::hex_encode(hkdf(chat_key, "keldorix-chat-id-v1", 8));
}

}  // namespace keldorix::peer
