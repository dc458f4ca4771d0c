// A peer's identity: a P-256 key pair and an ML-KEM-768 key pair, and what
// follows from the public P-256 key: the identity hash, the nick, the avatar
// hint and the key bundle (the address handed to others).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "crypto/hash.hpp"
#include "crypto/mlkem768.hpp"
#include "crypto/p256.hpp"
#include "protocol/engine.hpp"

namespace keldorix::peer {

inline constexpr std::size_t kMlkemSeedBytes = 64;  // d || z of FIPS 203 key generation

// What an identity is made from; everything else is derived.
struct IdentitySecrets {
    crypto::P256Scalar scalar;                        // 0 < d < n
    crypto::SecretArray<kMlkemSeedBytes> mlkem_seed;  // expanded as FIPS 203's G(d || k)
};

struct Identity {
    crypto::P256Scalar scalar;
    crypto::P256Public public_key;
    std::optional<crypto::mlkem768::KeyPair> mlkem;
    crypto::Sha256Digest hash;  // SHA-256 of the raw public key
    std::string nick;
    std::string bundle;  // {"ecdh":…,"nick":…,"mlkem":…}, compact
    std::string hint;    // hex of the hash's first 8 bytes
};

// Fresh secrets: a scalar drawn until it is in range, and a seed.
IdentitySecrets new_identity_secrets(const RandomSource& random);

// Empty when the scalar is not in range. Without an ML-KEM seed the identity
// is classical only (no `mlkem` in its bundle).
std::optional<Identity> make_identity(
    std::span<const std::uint8_t, crypto::kP256ScalarBytes> scalar,
    const crypto::SecretArray<kMlkemSeedBytes>* mlkem_seed);
std::optional<Identity> make_identity(const IdentitySecrets& secrets);

// Bytes 16 to 26 of the identity hash make the nick, 5 to 15 characters.
std::string nick_from_hash(const crypto::Sha256Digest& hash);
std::string nick_of_key(std::span<const std::uint8_t> raw_public_key);

// The first 8 bytes of the identity hash in hex: the avatar hint a client
// announces, and the address a connection request names.
std::string avatar_hint(const crypto::Sha256Digest& hash);
std::string hint_of_key(std::span<const std::uint8_t> raw_public_key);

std::string bundle_text(const crypto::P256Public& public_key, const std::string& nick,
                        const crypto::mlkem768::PublicKey* mlkem);

}  // namespace keldorix::peer
