/*
 * Turns each Wycheproof test vector into the bridge calls that would put it to the commands, each
 * with the answer expected and the bytes the command must draw. `mapped_files` pairs every vector
 * file with a mapper, and a mapper either returns calls or a refusal text saying why the test
 * cannot be carried wholly. `answers` decides from the vector's rating whether a call expects a
 * value, an error or either. AES-GCM tests are re-tagged under the commands' own associated data,
 * ECDH and ML-KEM tests pass their secret inputs as scripted randomness, and ML-KEM decapsulation
 * rebuilds the secret key from the seed before calling.
 */
#include "wycheproof_cases.hpp"

#include <algorithm>
#include <stdexcept>

#include "command_texts.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/hex.hpp"
#include "crypto/mlkem768.hpp"
#include "crypto/p256.hpp"
#include "crypto/utf8.hpp"
#include "wycheproof/ecdh_keys.hpp"

namespace keldorix::commands::testing {

// Refusal texts; a mapper returns one of them, or a key-decoding error, as
// `BridgeMapping::refusal` when a test cannot be put to the commands as it stands.
const std::string kAesKeyNot256 = "AES-128/192 key (the commands take 32-byte keys)";
const std::string kIvNot12 = "IV other than 12 bytes (aes_decrypt refuses it)";
const std::string kPlaintextNotText =
    "plaintext not UTF-8 (the commands carry text; aes_decrypt answers with the UTF-8 error)";
const std::string kNoHmacCommand = "no command computes a bare HMAC-SHA-256";
const std::string kHkdfSalt = "salt (hkdf_derive has none: its salt is 32 zero bytes)";
const std::string kHkdfInfoNotText = "info not UTF-8 (hkdf_derive takes info as text)";
const std::string kGeneratedKeysDiffer =
    "kem_generate expands G(d) without k, so final FIPS 203 gives other keys";
const std::string kSeedLength = "seed of another length (no command takes a seed)";
const std::string kScalarOutOfRange = "private key not in 1..n-1 (ecdh_exchange would draw again)";

namespace {

namespace kc = keldorix::crypto;
namespace kem = keldorix::crypto::mlkem768;
namespace wp = keldorix::wycheproof;
using bridge::Json;
using kc::Bytes;
using wp::Vector;

// Works for any contiguous byte container with `data()` and `size()`, such as `Bytes` and the
// fixed-size key arrays.
template <class Container>
std::string hex(const Container& bytes) {
    return kc::hex_encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `utf8_check` yields a problem only for invalid UTF-8, so an empty result means the bytes can
// travel as text.
bool is_text(const Bytes& bytes) {
    return !kc::utf8_check(bytes).has_value();
}

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The call expects only a success value; `error` stays empty.
BridgeCall succeeds(std::string command, Json args, Json value, Bytes randomness = {}) {
    return {std::move(command), std::move(args), std::move(randomness), std::move(value), {}};
}

BridgeCall fails(std::string command, Json args, std::string error, Bytes randomness = {}) {
    return {std::move(command), std::move(args), std::move(randomness), {}, std::move(error)};
}

// Valid tests must give `value`, invalid ones `error`, acceptable ones either.
BridgeCall answers(const Vector& v, std::string command, Json args, Json value, std::string error,
                   Bytes randomness = {}) {
    // Valid tests get only `value`, invalid ones only `error`, and a test rated neither keeps
    // both, so either answer passes.
    BridgeCall call{std::move(command), std::move(args), std::move(randomness), {}, {}};
    if (!v.invalid()) call.value = std::move(value);
    if (!v.valid()) call.error = std::move(error);
    return call;
}

// --- AES-GCM -----------------------------------------------------------------
// The commands bind their own associated data, "keldorix:<seq>:<msgType>",
// so a test's ciphertext is carried with the tag it has under that data:
// the library's tag (checked against every test in the library's own run)
// for a valid test, and for a test whose tag was tampered with, that tag
// tampered with in the same bits.

Bytes gcm_tag(const Bytes& key, const Bytes& iv, const Bytes& msg,
              std::span<const std::uint8_t> aad) {
    // The nonce starts zeroed and takes the IV's bytes; callers reach here only after the IV is
    // checked to be 12 bytes long.
    kc::GcmNonce nonce{};
    std::copy(iv.begin(), iv.end(), nonce.begin());
    const auto sealed = kc::aes256gcm_seal_with_nonce(kc::AesKeyView(key.data(), kc::kAesKeyBytes),
                                                      nonce, msg, aad);
    if (!sealed) throw std::runtime_error("AES-GCM sealing failed");
    // The seal output is ciphertext followed by the tag, so the tag is its last `kGcmTagBytes`
    // bytes.
    return Bytes(sealed->ciphertext.end() - kc::kGcmTagBytes, sealed->ciphertext.end());
}

Json decrypt_args(const Bytes& key, const Bytes& iv, const Bytes& sealed, std::uint64_t seq) {
    return {{"keyHex", hex(key)},
            {"nonce", hex(iv)},
            {"ciphertext", hex(sealed)},
            {"seq", seq},
            {"msgType", "text"}};
}

BridgeMapping aes_gcm(const Vector& v) {
    const Bytes key = v.bytes("key"), iv = v.bytes("iv"), msg = v.bytes("msg"), ct = v.bytes("ct");
    const Bytes tag = v.bytes("tag");
    // The test id doubles as the sequence number, so each test's associated data
    // "keldorix:<id>:text" is distinct.
    const auto seq = static_cast<std::uint64_t>(v.id());
    // The test's own ciphertext and tag serve only the two early refusals below, where the command
    // is expected to fail before any tag is checked.
    Bytes sealed = ct;
    sealed.insert(sealed.end(), tag.begin(), tag.end());

    // A 16- or 24-byte key is still sent, expecting the key-size error.
    if (key.size() != kc::kAesKeyBytes) {
        return {kAesKeyNot256,
                {fails("aes_decrypt", decrypt_args(key, iv, sealed, seq), kKeySize)}};
    }
    if (iv.size() != kc::kGcmNonceBytes) {
        return {kIvNot12,
                {fails("aes_decrypt", decrypt_args(key, iv, sealed, seq), kDecryptionFailed)}};
    }

    const std::string ad = kc::associated_data(seq, "text");
    // Recomputing the tag for the commands' associated data keeps a valid test valid under the
    // command.
    Bytes ours = gcm_tag(key, iv, msg, bytes_of(ad));
    if (!v.valid()) {
        const Bytes right = gcm_tag(key, iv, msg, v.bytes("aad"));
        // XOR with (right ^ tag) moves the test's tampering onto our tag: if the test's tag
        // differs from the correct one only in bit 0 of byte 3, ours then differs from our correct
        // tag in that same bit, and an untampered tag leaves ours unchanged.
        for (std::size_t i = 0; i < ours.size(); ++i) ours[i] ^= right[i] ^ tag[i];
    }
    sealed = ct;
    sealed.insert(sealed.end(), ours.begin(), ours.end());

    BridgeMapping mapping;
    BridgeCall decrypt{"aes_decrypt", decrypt_args(key, iv, sealed, seq), {}, {}, {}};
    // A test not rated valid always expects decryption to fail here, even one rated acceptable.
    if (!v.valid()) {
        decrypt.error = kDecryptionFailed;
    } else if (const auto bad = kc::utf8_check(msg)) {
        mapping.refusal = kPlaintextNotText;
        decrypt.error = bad->text();
    } else {
        decrypt.value = text(msg);
    }
    mapping.calls.push_back(std::move(decrypt));
    // Encryption is checked only for valid text messages; the IV passed as randomness becomes the
    // nonce the command draws, so its output must equal the re-tagged ciphertext.
    if (v.valid() && is_text(msg)) {
        mapping.calls.push_back(succeeds(
            "aes_encrypt",
            {{"keyHex", hex(key)}, {"plaintext", text(msg)}, {"seq", seq}, {"msgType", "text"}},
            {{"nonce", hex(iv)}, {"ciphertext", hex(sealed)}, {"seq", seq}}, iv));
    }
    return mapping;
}

// --- HMAC and HKDF -------------------------------------------------------------

BridgeMapping hmac(const Vector&) {
    return {kNoHmacCommand, {}};
}

// Tests with a nonzero salt or non-text info are refused, since `hkdf_derive` cannot take them.
BridgeMapping hkdf(const Vector& v) {
    const Bytes salt = v.bytes("salt"), info = v.bytes("info");
    // HMAC pads its key with zeros: an all-zero salt is the absent one.
    if (std::any_of(salt.begin(), salt.end(), [](auto b) { return b != 0; }))
        return {kHkdfSalt, {}};
    if (!is_text(info)) return {kHkdfInfoNotText, {}};
    // `length` comes from the test's `size`; an invalid test is expected to answer with the
    // too-long error.
    const Json args = {
        {"ikmHex", hex(v.bytes("ikm"))}, {"info", text(info)}, {"length", v.number("size")}};
    return {{}, {answers(v, "hkdf_derive", args, hex(v.bytes("okm")), kHkdfTooLong)}};
}

// --- P-256 ECDH ----------------------------------------------------------------
// ecdh_exchange draws its scalar: the script hands it the test's private key.

template <wp::EcdhKeyForm form>
BridgeMapping ecdh(const Vector& v) {
    // A peer or private key the vector form cannot decode ends the mapping with that decoding
    // error as the refusal.
    const auto peer = wp::ecdh_public_key(v, form);
    if (!peer.ok()) return {peer.error(), {}};
    const auto scalar = wp::ecdh_private_key(v, form);
    if (!scalar.ok()) return {scalar.error(), {}};
    // `p256_public_key` yields nothing for a scalar outside 1..n-1, which the command would redraw
    // instead of using.
    const auto ours = kc::p256_public_key(scalar.value());
    if (!ours) return {kScalarOutOfRange, {}};
    // The private key becomes the scripted randomness, so the command's drawn scalar is the test's
    // and `our_public` is the key derived from it.
    const Bytes d(scalar.value().begin(), scalar.value().end());
    return {
        {},
        {answers(v, "ecdh_exchange", {{"theirPublicHex", hex(peer.value())}},
                 {{"our_public", hex(*ours)}, {"shared", hex(v.bytes("shared"))}}, kBadEcdh, d)}};
}

// --- ML-KEM-768 ----------------------------------------------------------------

BridgeMapping keygen(const Vector&) {
    return {kGeneratedKeysDiffer, {}};
}

// kem_encapsulate draws m: the script hands it the test's.
BridgeMapping encapsulation(const Vector& v) {
    // The test's `m` is scripted as the drawn randomness, so the ciphertext and shared secret must
    // match the test's exactly.
    return {{},
            {answers(v, "kem_encapsulate", {{"publicKeyHex", hex(v.bytes("ek"))}},
                     {{"ciphertext", hex(v.bytes("c"))}, {"shared_secret", hex(v.bytes("K"))}},
                     kBadKemPublic, v.bytes("m"))}};
}

// Picks the error text a failing decapsulation of these inputs must give; the key checks come
// before and after the ciphertext-length check.
BridgeCall decapsulation(const Vector& v, const Bytes& dk) {
    const Bytes c = v.bytes("c");
    // The texts in the order the command checks: key length, ciphertext
    // length, then the key itself.
    const char* error = dk.size() != kem::kSecretKeyBytes   ? kBadKemSecret
                        : c.size() != kem::kCiphertextBytes ? kBadKemCiphertext
                                                            : kBadKemSecret;
    // An invalid test's empty value is dropped by `answers`, which keeps only the error for it.
    return answers(v, "kem_decapsulate", {{"secretKeyHex", hex(dk)}, {"ciphertextHex", hex(c)}},
                   v.valid() ? hex(v.bytes("K")) : std::string(), error);
}

// The secret key is made from the seed by the standard expansion (a valid
// FIPS 203 key like any other); the test's ek confirms it.
BridgeMapping decapsulation_from_seed(const Vector& v) {
    // Only a 64-byte seed maps: its first 32 bytes and its last 32 bytes are the two inputs to key
    // generation.
    const Bytes seed = v.bytes("seed");
    if (seed.size() != 64) return {kSeedLength, {}};
    const auto pair = kem::generate_from(std::span<const std::uint8_t, 32>(seed.data(), 32),
                                         std::span<const std::uint8_t, 32>(seed.data() + 32, 32),
                                         kem::SeedExpansion::d_and_k);
    // A mismatch throws instead of refusing, so a wrong expansion stops the whole run rather than
    // hiding behind refusals.
    if (hex(pair.public_key) != hex(v.bytes("ek"))) {
        throw std::runtime_error("the seed did not give the test's ek");
    }
    const Bytes dk(pair.secret_key.value.begin(), pair.secret_key.value.end());
    return {{}, {decapsulation(v, dk)}};
}

BridgeMapping decapsulation_of_expanded_key(const Vector& v) {
    // The semi-expanded file gives `dk` directly, so no key generation is needed.
    return {{}, {decapsulation(v, v.bytes("dk"))}};
}

}  // namespace

const std::vector<MappedFile>& mapped_files() {
    // Built once on first call; the three ECDH files share one template, differing only in the
    // form their keys are encoded in.
    static const std::vector<MappedFile> files = {
        {"aes_gcm", "aes_gcm_test.json", aes_gcm},
        {"hmac_sha256", "hmac_sha256_test.json", hmac},
        {"hkdf_sha256", "hkdf_sha256_test.json", hkdf},
        {"ecdh_der", "ecdh_secp256r1_test.json", ecdh<wp::EcdhKeyForm::der>},
        {"ecdh_ecpoint", "ecdh_secp256r1_ecpoint_test.json", ecdh<wp::EcdhKeyForm::sec1>},
        {"ecdh_webcrypto", "ecdh_secp256r1_webcrypto_test.json", ecdh<wp::EcdhKeyForm::jwk>},
        {"mlkem_keygen", "mlkem_768_keygen_seed_test.json", keygen},
        {"mlkem_encaps", "mlkem_768_encaps_test.json", encapsulation},
        {"mlkem_decaps", "mlkem_768_test.json", decapsulation_from_seed},
        {"mlkem_semi_expanded_decaps", "mlkem_768_semi_expanded_decaps_test.json",
         decapsulation_of_expanded_key},
    };
    return files;
}

}  // namespace keldorix::commands::testing
