// The ML-KEM-768 commands: length checks, the texts the page sees and the
// JSON shapes around keldorix_crypto's KEM.
#include "kem_commands.hpp"

#include <string>

#include "crypto/hex.hpp"
#include "crypto/mlkem768.hpp"

namespace keldorix::commands {
namespace {

namespace kc = keldorix::crypto;
namespace kem = keldorix::crypto::mlkem768;
using bridge::Json;
using bridge::Outcome;

constexpr char kBadPublicKey[] = "Invalid key: Ongeldige KEM public key";
constexpr char kBadSecretKey[] = "Invalid key: Ongeldige KEM secret key";
constexpr char kBadCiphertext[] = "KEM error: Ongeldige ciphertext";

template <class Container>
std::string hex(const Container& bytes) {
    return kc::hex_encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

Outcome kem_failure(const kc::Failure& failure) {
    return Outcome::failure(std::string("KEM error: ") + failure.what());
}

}  // namespace

Outcome kem_generate(const bridge::Arguments&) {
    try {
        const kem::KeyPair pair = kem::generate();  // wiped when it goes out of scope
        Json result = Json::object();
        result["public_key"] = hex(pair.public_key);
        result["secret_key"] = hex(pair.secret_key.value);
        return Outcome::success(std::move(result));
    } catch (const kc::Failure& failure) {
        return kem_failure(failure);
    }
}

Outcome kem_encapsulate(const bridge::Arguments& args) {
    const auto public_key = kc::hex_decode(args.text("publicKeyHex"));
    if (!public_key.ok()) return Outcome::failure(public_key.error());
    if (public_key.value().size() != kem::kPublicKeyBytes) return Outcome::failure(kBadPublicKey);
    try {
        // Refused too when a coefficient is out of range (FIPS 203's modulus check).
        const auto sent = kem::encapsulate(std::span<const std::uint8_t, kem::kPublicKeyBytes>(
            public_key.value().data(), kem::kPublicKeyBytes));
        if (!sent) return Outcome::failure(kBadPublicKey);
        Json result = Json::object();
        result["ciphertext"] = hex(sent->ciphertext);
        result["shared_secret"] = hex(sent->shared_secret.value);
        return Outcome::success(std::move(result));
    } catch (const kc::Failure& failure) {
        return kem_failure(failure);
    }
}

Outcome kem_decapsulate(const bridge::Arguments& args) {
    // Both are decoded before either length is looked at.
    const auto secret_key = kc::hex_decode_secret(args.text("secretKeyHex"));
    if (!secret_key.ok()) return Outcome::failure(secret_key.error());
    const auto ciphertext = kc::hex_decode(args.text("ciphertextHex"));
    if (!ciphertext.ok()) return Outcome::failure(ciphertext.error());
    if (secret_key.value().size() != kem::kSecretKeyBytes) return Outcome::failure(kBadSecretKey);
    if (ciphertext.value().size() != kem::kCiphertextBytes) return Outcome::failure(kBadCiphertext);
    try {
        // Refused too when the key's stored H(ek) does not match (FIPS 203's
        // hash check), which comes after both lengths.
        const auto shared = kem::decapsulate(std::span<const std::uint8_t, kem::kSecretKeyBytes>(
                                                 secret_key.value().data(), kem::kSecretKeyBytes),
                                             std::span<const std::uint8_t, kem::kCiphertextBytes>(
                                                 ciphertext.value().data(), kem::kCiphertextBytes));
        if (!shared) return Outcome::failure(kBadSecretKey);
        return Outcome::success(hex(shared->value));
    } catch (const kc::Failure& failure) {
        return kem_failure(failure);
    }
}

}  // namespace keldorix::commands
