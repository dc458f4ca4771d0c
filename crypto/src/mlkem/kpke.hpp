// K-PKE, the public-key encryption scheme inside ML-KEM (FIPS 203, section 5).
#pragma once

#include <cstdint>
#include <span>

#include "params.hpp"

namespace keldorix::crypto::mlkem768 {

// Algorithm 13 from the 64-byte expansion (rho || sigma) of the seed: the
// caller decides how the seed is expanded.
void kpke_keygen(std::span<const std::uint8_t, 32> rho, std::span<const std::uint8_t, 32> sigma,
                 std::span<std::uint8_t, kPkePublicBytes> public_key,
                 std::span<std::uint8_t, kPkeSecretBytes> secret_key);

// The modulus check of FIPS 203 section 7.2 on the t part of a public key:
// ByteEncode_12(ByteDecode_12(t)) == t, i.e. every coefficient is below q.
bool kpke_public_key_is_reduced(std::span<const std::uint8_t, kPkePublicBytes> public_key);

// Algorithm 14. ByteDecode_12 reduces t's coefficients mod q; callers refuse
// keys for which that changes anything (the check above).
void kpke_encrypt(std::span<const std::uint8_t, kPkePublicBytes> public_key,
                  std::span<const std::uint8_t, 32> message,
                  std::span<const std::uint8_t, 32> coins,
                  std::span<std::uint8_t, kPkeCiphertextBytes> ciphertext);

// Algorithm 15.
void kpke_decrypt(std::span<const std::uint8_t, kPkeSecretBytes> secret_key,
                  std::span<const std::uint8_t, kPkeCiphertextBytes> ciphertext,
                  std::span<std::uint8_t, 32> message);

}  // namespace keldorix::crypto::mlkem768
