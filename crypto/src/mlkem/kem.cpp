// ML-KEM-768 key generation, encapsulation and decapsulation (FIPS 203,
// Algorithms 16 to 18 and their outer forms 19 to 21).
#include <openssl/crypto.h>

#include <algorithm>

#include "crypto/mlkem768.hpp"
#include "crypto/random.hpp"
#include "kpke.hpp"
#include "symmetric.hpp"

namespace keldorix::crypto::mlkem768 {
namespace {

static_assert(kPublicKeyBytes == kPkePublicBytes);
static_assert(kCiphertextBytes == kPkeCiphertextBytes);
static_assert(kSecretKeyBytes == kPkeSecretBytes + kPkePublicBytes + 32 + 32);

// Secret-key layout: inner secret key || public key || H(public key) || z.
constexpr std::size_t kPublicAt = kPkeSecretBytes;
constexpr std::size_t kHashAt = kPublicAt + kPublicKeyBytes;
constexpr std::size_t kZAt = kHashAt + 32;

// All ones when the inputs differ, zero when equal, without branching.
std::uint8_t difference_mask(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const auto diff = static_cast<std::uint32_t>(CRYPTO_memcmp(a.data(), b.data(), a.size()));
    auto mask = static_cast<std::uint8_t>(0u - ((diff | (0u - diff)) >> 31));
    // Keep the compiler from turning the selection below back into a branch.
    __asm__("" : "+r"(mask));
    return mask;
}

}  // namespace

KeyPair generate_from(Seed d, Seed z, SeedExpansion expansion) {
    static constexpr std::uint8_t k_byte[1] = {static_cast<std::uint8_t>(kK)};
    const GOutput expanded = expansion == SeedExpansion::d_only
                                 ? hash_g({d})
                                 : hash_g({d, std::span<const std::uint8_t>(k_byte)});
    KeyPair pair{};
    auto& sk = pair.secret_key.value;
    kpke_keygen(expanded.first.value, expanded.second.value, pair.public_key,
                std::span(sk).first<kPkeSecretBytes>());
    std::copy(pair.public_key.begin(), pair.public_key.end(), sk.begin() + kPublicAt);
    const auto h = hash_h(pair.public_key);
    std::copy(h.begin(), h.end(), sk.begin() + kHashAt);
    std::copy(z.begin(), z.end(), sk.begin() + kZAt);
    return pair;
}

KeyPair generate() {
    SecretArray<2 * kRandomBytes> seed;
    random_bytes(seed.value);
    const auto bytes = std::span<const std::uint8_t, 2 * kRandomBytes>(seed.value);
    return generate_from(bytes.first<kRandomBytes>(), bytes.last<kRandomBytes>());
}

Encapsulation encapsulate_with(std::span<const std::uint8_t, kPublicKeyBytes> public_key, Seed m) {
    // (K, r) = G(m || H(ek)); m is used as drawn.
    const auto h = hash_h(public_key);
    const GOutput kr = hash_g({m, h});
    Encapsulation out{};
    kpke_encrypt(public_key, m, kr.second.value, out.ciphertext);
    out.shared_secret.value = kr.first.value;
    return out;
}

Encapsulation encapsulate(std::span<const std::uint8_t, kPublicKeyBytes> public_key) {
    SecretArray<kRandomBytes> m;
    random_bytes(m.value);
    return encapsulate_with(public_key, m.value);
}

SharedSecret decapsulate(std::span<const std::uint8_t, kSecretKeyBytes> secret_key,
                         std::span<const std::uint8_t, kCiphertextBytes> ciphertext) {
    const auto inner = secret_key.first<kPkeSecretBytes>();
    const auto public_key = secret_key.subspan<kPublicAt, kPublicKeyBytes>();
    const auto h = secret_key.subspan<kHashAt, 32>();  // used as stored, not re-checked
    const auto z = secret_key.subspan<kZAt, 32>();

    SecretArray<32> m;
    kpke_decrypt(inner, ciphertext, m.value);
    const GOutput kr = hash_g({m.value, h});  // (K', r')
    const SecretArray<32> rejection = hash_j({z, ciphertext});

    Wiped<Ciphertext> again;
    kpke_encrypt(public_key, m.value, kr.second.value, again.value);

    // K' when the ciphertext re-encrypts, J(z || c) otherwise.
    const std::uint8_t mask = difference_mask(again.value, ciphertext);
    SharedSecret out;
    for (std::size_t i = 0; i < kSharedSecretBytes; ++i) {
        out.value[i] = static_cast<std::uint8_t>(kr.first.value[i] ^
                                                 (mask & (kr.first.value[i] ^ rejection.value[i])));
    }
    return out;
}

}  // namespace keldorix::crypto::mlkem768
