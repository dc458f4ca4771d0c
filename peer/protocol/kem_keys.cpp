/*
 * Checks peers' ML-KEM public keys and keeps our ratchet key pairs for opening their KEM
 * ciphertexts. add appends a pair for each kemPub we send and wipes pairs that fall outside the
 * keep window. find tries the candidates without changing anything. accept is called once a found
 * secret is used, so pairs older than it and the identity key stop being offered.
 */
#include "protocol/kem_keys.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "protocol/page_text.hpp"

namespace keldorix::peer {

namespace kem = crypto::mlkem768;

bool kem_public_key_ok(std::span<const std::uint8_t> pk) {
    if (pk.size() != kem::kPublicKeyBytes) return false;
    // Every 3 bytes pack two 12-bit coefficients, little-endian. The first 1,152 bytes hold all
    // 768 coefficients, and the trailing 32 bytes are not checked. Bytes FF 0F 00 give a = 4095
    // and are refused.
    for (std::size_t i = 0; i < 1152; i += 3) {
        const unsigned a = pk[i] | ((pk[i + 1] & 15u) << 8);
        const unsigned b = (pk[i + 1] >> 4) | (unsigned{pk[i + 2]} << 4);
        if (a > 3328 || b > 3328) return false;
    }
    return true;
}

void KemKeyring::add(kem::KeyPair pair, std::uint64_t seq) {
    pairs_.push_back({std::move(pair), seq});
    // The pair just pushed never meets the bound, so front() stays valid. Adding seq 8192 wipes a
    // pair from seq 0.
    while (pairs_.front().seq + kKeepSent <= seq) {
        pairs_.pop_front();  // its secret key wipes itself
        dropped_ = true;
    }
}

std::optional<KemKeyring::Found> KemKeyring::find(std::string_view kem_ct_hex,
                                                  const kem::KeyPair* identity) const {
    if (!is_hex(kem_ct_hex, kMlkemCiphertextHex)) return std::nullopt;
    const auto bytes = page_hex_bytes(kem_ct_hex);
    // is_hex has fixed the length, so the bytes fill the ciphertext span exactly.
    const std::span<const std::uint8_t, kem::kCiphertextBytes> ct(bytes->data(), bytes->size());

    const auto opens = [&](const kem::KeyPair& pair) -> std::optional<Key> {
        const auto secret = kem::decapsulate(pair.secret_key.value, ct);
        if (!secret) return std::nullopt;
        const auto rejection = kem::implicit_rejection(pair.secret_key.value, ct);
        // A result equal to the implicit-rejection secret means this pair is not the target; the
        // comparison runs in constant time.
        if (CRYPTO_memcmp(secret->value.data(), rejection.value.data(), kKeyBytes) == 0) {
            return std::nullopt;
        }
        Key key;
        key.value = secret->value;
        return key;
    };
    // Newest first, then the identity pair while the peer may still use it.
    for (auto it = pairs_.rbegin(); it != pairs_.rend(); ++it) {
        if (auto secret = opens(it->keys)) return Found{std::move(*secret), it->seq};
    }
    if (use_identity_ && identity) {
        if (auto secret = opens(*identity)) return Found{std::move(*secret), std::nullopt};
    }
    return std::nullopt;
}

void KemKeyring::accept(const Found& found) {
    if (!found.seq) return;  // the identity pair: nothing is known to be passed yet
    const auto it = std::find_if(pairs_.begin(), pairs_.end(),
                                 [&](const RatchetPair& p) { return p.seq == *found.seq; });
    // A pair already wiped by the bound changes nothing.
    if (it == pairs_.end()) return;
    use_identity_ = false;
    // Keeps the accepted pair and every newer one.
    pairs_.erase(pairs_.begin(), it);
}

}  // namespace keldorix::peer
