// The classical cryptographic commands: argument decoding, the texts the page
// sees, and the JSON shapes; the cryptography itself is keldorix_crypto's.
#include "crypto_commands.hpp"

#include <string>
#include <string_view>

#include "crypto/aes_gcm.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "crypto/mlkem768.hpp"
#include "crypto/p256.hpp"
#include "crypto/utf8.hpp"

namespace keldorix::commands {
namespace {

namespace kc = keldorix::crypto;
using bridge::Json;
using bridge::Outcome;

// These texts reach the page unchanged as failure messages. kMasterLabel is different: it is the
// HKDF info of derive_master_key, so changing it changes every master key derived from the same
// inputs.
constexpr char kKeySize[] = "Key moet 32 bytes zijn";
constexpr char kHkdfTooLong[] = "HKDF expand failed";
constexpr char kDecryptionFailed[] = "Decryption failed — wrong key or tampered message";
constexpr char kEncryptTooLarge[] = "Encryption error: AES-GCM encrypt mislukt";
constexpr char kBadEcdhKey[] = "Invalid key: Ongeldige ECDH public key";
constexpr char kMasterLabel[] = "keldorix-master-v1";

// Views the text's bytes without copying, so the span is only valid while the text lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class Container>
std::string hex(const Container& bytes) {
    // Accepts any contiguous byte container that has data() and size().
    return kc::hex_encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

// The key of aes_encrypt and aes_decrypt, with their shared texts.
kc::Result<kc::SecretBytes> read_aes_key(const bridge::Arguments& args) {
    // A hex decoding failure passes through with the decoder's own text. Only a well-formed key of
    // the wrong length gets kKeySize.
    auto key = kc::hex_decode_secret(args.text("keyHex"));
    if (key.ok() && key.value().size() != kc::kAesKeyBytes) return kc::Rejection{kKeySize};
    return key;
}

}  // namespace

// Answers a JSON text that holds public keys only, under "ecdh" and "kem". A failure in either
// generation is still a bridge-level success: it carries an object whose only member is "error".
Outcome generate_identity(const bridge::Arguments&) {
    // Failures are reported inside the success string. The object is written
    // by the JSON writer, so a failure text could never break out of it.
    const auto in_band_error = [](const std::string& text) {
        Json error = Json::object();
        error["error"] = text;
        return Outcome::success(error.dump());
    };
    Json identity = Json::object();
    try {
        const kc::P256KeyPair ecdh = kc::p256_generate();
        identity["ecdh"] = hex(ecdh.public_key);
    } catch (const std::exception& failure) {
        // A P-256 failure returns here, before any KEM key is generated.
        return in_band_error(std::string("Invalid key: ") + failure.what());
    }
    try {
        // Both secret keys are wiped as they go out of scope; only public keys leave.
        const kc::mlkem768::KeyPair kem = kc::mlkem768::generate();
        identity["kem"] = hex(kem.public_key);
    } catch (const std::exception& failure) {
        return in_band_error(std::string("KEM error: ") + failure.what());
    }
    return Outcome::success(identity.dump());
}

// Generates a fresh key pair on every call and returns its public half together with the shared
// secret. Bad hex fails with the decoder's text; a point that p256_ecdh rejects fails with
// kBadEcdhKey.
Outcome ecdh_exchange(const bridge::Arguments& args) {
    const auto theirs = kc::hex_decode(args.text("theirPublicHex"));
    if (!theirs.ok()) return Outcome::failure(theirs.error());

    const kc::P256KeyPair ours = kc::p256_generate();  // ephemeral, new on every call
    const auto shared = kc::p256_ecdh(ours.private_scalar.value, theirs.value());
    if (!shared) return Outcome::failure(kBadEcdhKey);

    Json result = Json::object();
    result["our_public"] = hex(ours.public_key);
    result["shared"] = hex(shared->value);
    return Outcome::success(std::move(result));
}

Outcome hkdf_derive(const bridge::Arguments& args) {
    const auto ikm = kc::hex_decode_secret(args.text("ikmHex"));
    if (!ikm.ok()) return Outcome::failure(ikm.error());
    const std::uint64_t length = args.count("length");
    // An over-long request is refused with kHkdfTooLong before any derivation is attempted.
    if (length > kc::kHkdfMaxLength) return Outcome::failure(kHkdfTooLong);

    // Uses an empty salt, and the info is the text's raw bytes as given.
    const auto okm = kc::hkdf_sha256({}, ikm.value(), bytes_of(args.text("info")),
                                     static_cast<std::size_t>(length));
    return Outcome::success(hex(*okm));
}

Outcome derive_master_key(const bridge::Arguments& args) {
    // Undecodable key material is refused like everywhere else: taking it as
    // empty would hand back a master key that anyone can compute.
    const auto ecdh = kc::hex_decode_secret(args.text("ecdhHex"));
    if (!ecdh.ok()) return Outcome::failure(ecdh.error());
    const auto kem = kc::hex_decode_secret(args.text("kemHex"));
    if (!kem.ok()) return Outcome::failure(kem.error());

    // The input key material is the ECDH secret followed by the KEM secret, so swapping the order
    // changes the master key. For example, two 32-byte inputs give a 64-byte ikm.
    kc::SecretBytes ikm;
    ikm.reserve(ecdh.value().size() + kem.value().size());
    ikm.insert(ikm.end(), ecdh.value().begin(), ecdh.value().end());
    ikm.insert(ikm.end(), kem.value().begin(), kem.value().end());
    // Always 32 bytes of output, with an empty salt and kMasterLabel as info.
    const auto master = kc::hkdf_sha256({}, ikm, bytes_of(kMasterLabel), 32);
    return Outcome::success(hex(*master));
}

// seq and msgType are bound into the associated data, so aes_decrypt must receive the same two
// values or authentication fails. seq is echoed back in the result.
Outcome aes_encrypt(const bridge::Arguments& args) {
    const auto key = read_aes_key(args);
    if (!key.ok()) return Outcome::failure(key.error());
    const std::uint64_t seq = args.count("seq");
    const std::string aad = kc::associated_data(seq, args.text("msgType"));
    const std::string& plaintext = args.text("plaintext");

    std::optional<kc::Sealed> sealed;
    try {
        sealed = kc::aes256gcm_seal(kc::AesKeyView(key.value().data(), kc::kAesKeyBytes),
                                    bytes_of(plaintext), bytes_of(aad));
    } catch (const kc::Failure& failure) {
        return Outcome::failure(std::string("Encryption error: ") + failure.what());
    }
    // A thrown Failure gives an "Encryption error" text with its reason; an empty result instead
    // maps to kEncryptTooLarge.
    if (!sealed) return Outcome::failure(kEncryptTooLarge);

    Json result = Json::object();
    result["nonce"] = hex(sealed->nonce);
    result["ciphertext"] = hex(sealed->ciphertext);
    result["seq"] = seq;
    return Outcome::success(std::move(result));
}

// Only a bad key (bad hex or wrong length) gets its own text. Every malformed nonce or ciphertext,
// and every failed authentication, gives the same kDecryptionFailed, so the page cannot tell these
// cases apart.
Outcome aes_decrypt(const bridge::Arguments& args) {
    const auto key = read_aes_key(args);
    if (!key.ok()) return Outcome::failure(key.error());
    const auto nonce = kc::hex_decode(args.text("nonce"));
    if (!nonce.ok() || nonce.value().size() != kc::kGcmNonceBytes) {
        return Outcome::failure(kDecryptionFailed);
    }
    const auto sealed = kc::hex_decode(args.text("ciphertext"));
    // A ciphertext shorter than the tag cannot hold one, so it is refused before opening.
    if (!sealed.ok() || sealed.value().size() < kc::kGcmTagBytes) {
        return Outcome::failure(kDecryptionFailed);
    }
    const std::string aad = kc::associated_data(args.count("seq"), args.text("msgType"));

    std::optional<kc::SecretBytes> plain;
    try {
        plain = kc::aes256gcm_open(kc::AesKeyView(key.value().data(), kc::kAesKeyBytes),
                                   std::span<const std::uint8_t, kc::kGcmNonceBytes>(
                                       nonce.value().data(), kc::kGcmNonceBytes),
                                   sealed.value(), bytes_of(aad));
    } catch (const kc::Failure&) {
        plain.reset();
    }
    if (!plain) return Outcome::failure(kDecryptionFailed);
    // The plaintext becomes a string only when it is valid UTF-8; otherwise the checker's text is
    // returned as the failure.
    if (const auto bad = kc::utf8_check(*plain)) return Outcome::failure(bad->text());
    return Outcome::success(std::string(plain->begin(), plain->end()));
}

// Hashes the decoded bytes, not the hex text itself, and answers the digest in hex.
Outcome sha256_hash(const bridge::Arguments& args) {
    const auto data = kc::hex_decode(args.text("dataHex"));
    if (!data.ok()) return Outcome::failure(data.error());
    return Outcome::success(hex(kc::sha256(data.value())));
}

}  // namespace keldorix::commands
