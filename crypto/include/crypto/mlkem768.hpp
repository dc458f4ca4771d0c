// ML-KEM-768 (FIPS 203, k = 3). Key generation expands the seed as G(d),
// without the parameter byte; everything else is FIPS 203's, its input
// checks on keys included: no honest peer makes a key that fails them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/bytes.hpp"

namespace keldorix::crypto::mlkem768 {

inline constexpr std::size_t kPublicKeyBytes = 1184;
inline constexpr std::size_t kSecretKeyBytes = 2400;
inline constexpr std::size_t kCiphertextBytes = 1088;
inline constexpr std::size_t kSharedSecretBytes = 32;
inline constexpr std::size_t kRandomBytes = 32;  // d, z and m each

using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using SecretKey = SecretArray<kSecretKeyBytes>;
using Ciphertext = std::array<std::uint8_t, kCiphertextBytes>;
using SharedSecret = SecretArray<kSharedSecretBytes>;
using Seed = std::span<const std::uint8_t, kRandomBytes>;

// How key generation expands d. `d_only` is the product's form (G(d));
// `d_and_k` is final FIPS 203's G(d || 3), used by tests to compare with
// other FIPS 203 implementations byte for byte.
enum class SeedExpansion { d_only, d_and_k };

struct KeyPair {
    PublicKey public_key;
    SecretKey secret_key;  // inner secret key || public key || H(public key) || z
};

struct Encapsulation {
    Ciphertext ciphertext;
    SharedSecret shared_secret;
};

// With fresh randomness from the OS. Encapsulation is refused (empty, and
// nothing drawn) for a public key that fails the modulus check: some
// coefficient of its t is not below q.
KeyPair generate();
std::optional<Encapsulation> encapsulate(std::span<const std::uint8_t, kPublicKeyBytes> public_key);

// Deterministic inner forms: the caller supplies d, z and m.
KeyPair generate_from(Seed d, Seed z, SeedExpansion expansion = SeedExpansion::d_only);
std::optional<Encapsulation> encapsulate_with(
    std::span<const std::uint8_t, kPublicKeyBytes> public_key, Seed m);

// Refused (empty) for a secret key that fails the hash check: the H(ek) it
// stores is not that of the ek beside it. Otherwise implicit rejection: a
// ciphertext that does not re-encrypt yields J(z || c), chosen without
// branching on secret data.
std::optional<SharedSecret> decapsulate(std::span<const std::uint8_t, kSecretKeyBytes> secret_key,
                                        std::span<const std::uint8_t, kCiphertextBytes> ciphertext);

// J(z || c), the secret decapsulate yields for a ciphertext that does not
// re-encrypt under `secret_key`. A receiver holding several keys compares
// with it to tell which key a ciphertext was made for.
SharedSecret implicit_rejection(std::span<const std::uint8_t, kSecretKeyBytes> secret_key,
                                std::span<const std::uint8_t, kCiphertextBytes> ciphertext);

}  // namespace keldorix::crypto::mlkem768
