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

// The hash check of FIPS 203 section 7.3. The key is secret, so the
// comparison takes the same time wherever the hashes differ.
bool stored_hash_matches(std::span<const std::uint8_t, kSecretKeyBytes> secret_key) {
    const auto h = hash_h(secret_key.subspan<kPublicAt, kPublicKeyBytes>());
    return CRYPTO_memcmp(h.data(), secret_key.data() + kHashAt, h.size()) == 0;
}

// Algorithm 17 for a key that passed the modulus check. (K, r) = G(m || H(ek));
// m is used as drawn.
Encapsulation encapsulate_checked(std::span<const std::uint8_t, kPublicKeyBytes> public_key,
                                  Seed m) {
    const auto h = hash_h(public_key);
    const GOutput kr = hash_g({m, h});
    Encapsulation out{};
    kpke_encrypt(public_key, m, kr.second.value, out.ciphertext);
    out.shared_secret.value = kr.first.value;
    return out;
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

std::optional<Encapsulation> encapsulate_with(
    std::span<const std::uint8_t, kPublicKeyBytes> public_key, Seed m) {
    if (!kpke_public_key_is_reduced(public_key)) return std::nullopt;
    return encapsulate_checked(public_key, m);
}

std::optional<Encapsulation> encapsulate(
    std::span<const std::uint8_t, kPublicKeyBytes> public_key) {
    if (!kpke_public_key_is_reduced(public_key)) return std::nullopt;
    SecretArray<kRandomBytes> m;
    random_bytes(m.value);
    return encapsulate_checked(public_key, m.value);
}

std::optional<SharedSecret> decapsulate(
    std::span<const std::uint8_t, kSecretKeyBytes> secret_key,
    std::span<const std::uint8_t, kCiphertextBytes> ciphertext) {
    if (!stored_hash_matches(secret_key)) return std::nullopt;
    const auto inner = secret_key.first<kPkeSecretBytes>();
    const auto public_key = secret_key.subspan<kPublicAt, kPublicKeyBytes>();
    const auto h = secret_key.subspan<kHashAt, 32>();
    const auto z = secret_key.subspan<kZAt, 32>();

    SecretArray<32> m;
    kpke_decrypt(inner, ciphertext, m.value);
    const GOutput kr = hash_g({m.value, h});  // (K', r')
    const SecretArray<32> rejection = hash_j({z, ciphertext});

    Wiped<Ciphertext> again;
    kpke_encrypt(public_key, m.value, kr.second.value, again.value);

    // K' when the ciphertext re-encrypts, J(z || c) otherwise.
    const std::uint8_t mask = difference_mask(again.value, ciphertext);
    std::optional<SharedSecret> out(std::in_place);
    for (std::size_t i = 0; i < kSharedSecretBytes; ++i) {
        out->value[i] = static_cast<std::uint8_t>(
            kr.first.value[i] ^ (mask & (kr.first.value[i] ^ rejection.value[i])));
    }
    return out;
}

SharedSecret implicit_rejection(std::span<const std::uint8_t, kSecretKeyBytes> secret_key,
                                std::span<const std::uint8_t, kCiphertextBytes> ciphertext) {
    return hash_j({secret_key.subspan<kZAt, 32>(), ciphertext});
}

}  // namespace keldorix::crypto::mlkem768
