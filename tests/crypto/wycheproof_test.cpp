// The crypto library against Project Wycheproof's vectors, one runner per
// primitive. Every test passes or is refused for a reason named in the
// table below, with its count; anything else fails.
#include <gtest/gtest.h>

#include <iostream>

#include "crypto/aes_gcm.hpp"
#include "crypto/hash.hpp"
#include "crypto/mlkem768.hpp"
#include "crypto/p256.hpp"
#include "wycheproof/ecdh_keys.hpp"
#include "wycheproof/vectors.hpp"

namespace keldorix::crypto {
namespace {

namespace wp = keldorix::wycheproof;
namespace kem = mlkem768;
using wp::Vector;
using wp::Verdict;

// These texts are keys in each FileRun's expected refusal map, so a runner's reason must match
// them character for character or the map comparison fails.
const std::string kAesKeyNot256 = "AES-128/192 key (the product uses AES-256 only)";
const std::string kIvNot12 = "IV other than 12 bytes (the product's nonces are 12 bytes)";
const std::string kTagNot16 = "tag shorter than 16 bytes";
const std::string kKemLength =
    "input of another length (the library's interface has fixed sizes; the commands check them)";
const std::string kSeedExpansion =
    "the product's key generation expands G(d) without k, so final FIPS 203 gives other keys";

// Builds a || b; used for GCM's ciphertext || tag and for comparing two KEM outputs as one buffer.
Bytes joined(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Views the first N bytes as a fixed-extent span for the library's fixed-size parameters; it
// checks no length of its own.
template <std::size_t N>
std::span<const std::uint8_t, N> exactly(const Bytes& bytes) {
    return std::span<const std::uint8_t, N>(bytes.data(), N);
}

Verdict aes_gcm(const Vector& v) {
    // Sizes are in bits: only 256-bit keys, 96-bit (12-byte) IVs and 128-bit tags reach the
    // library, so each exactly<> below sees buffers of those lengths.
    if (v.number("keySize") != 256) return Verdict::refuse(kAesKeyNot256);
    if (v.number("ivSize") != 96) return Verdict::refuse(kIvNot12);
    // The aes_gcm table entry lists no count for this reason, so a single short-tag test would
    // make the refusal maps differ.
    if (v.number("tagSize") != 128) return Verdict::refuse(kTagNot16);
    const Bytes key = v.bytes("key"), iv = v.bytes("iv"), aad = v.bytes("aad"),
                msg = v.bytes("msg");
    // The open call takes ciphertext and tag as one buffer, ct || tag.
    const Bytes sealed = joined(v.bytes("ct"), v.bytes("tag"));

    const auto opened =
        aes256gcm_open(exactly<kAesKeyBytes>(key), exactly<kGcmNonceBytes>(iv), sealed, aad);
    const Verdict read = wp::judge(
        v, opened ? std::optional<Bytes>(Bytes(opened->begin(), opened->end())) : std::nullopt,
        msg);
    // Only a valid test that opened to the expected plaintext continues to the seal check;
    // refused, failed, acceptable and invalid tests return the open verdict as is.
    if (read.kind != Verdict::Kind::passed || !v.valid()) return read;

    GcmNonce nonce{};
    std::copy(iv.begin(), iv.end(), nonce.begin());
    // Sealing the plaintext with the test's own nonce must reproduce ct || tag byte for byte,
    // because made->ciphertext is compared with sealed.
    const auto made = aes256gcm_seal_with_nonce(exactly<kAesKeyBytes>(key), nonce, msg, aad);
    return wp::judge(v, made ? std::optional<Bytes>(made->ciphertext) : std::nullopt, sealed);
}

Verdict hmac(const Vector& v) {
    // A shorter tag is a prefix of the full one.
    const auto full = hmac_sha256(v.bytes("key"), v.bytes("msg"));
    const Bytes tag = v.bytes("tag");
    // A tag matches only if tagSize / 8 equals its length and it equals that many leading bytes of
    // the full 32-byte MAC; with tagSize 128 the first 16 bytes are compared.
    const bool same = v.number("tagSize") / 8 == tag.size() &&
                      std::equal(tag.begin(), tag.end(), full.value.begin());
    // Acceptable tests are not valid(), so here they must not match.
    if (same == v.valid()) return Verdict::pass();
    return Verdict::fail(same ? "an invalid tag matched" : "a valid tag did not match");
}

Verdict hkdf(const Vector& v) {
    // The library may decline a size, and judge then passes that only when the test is not valid.
    const auto okm = hkdf_sha256(v.bytes("salt"), v.bytes("ikm"), v.bytes("info"),
                                 static_cast<std::size_t>(v.number("size")));
    return wp::judge(v, okm ? std::optional<Bytes>(Bytes(okm->begin(), okm->end())) : std::nullopt,
                     v.bytes("okm"));
}

wp::Runner ecdh(wp::EcdhKeyForm form) {
    // The runner captures the key form; a key the conversion rejects becomes a refusal before any
    // curve arithmetic, and a nullopt from p256_ecdh is the library refusing the point.
    return [form](const Vector& v) {
        const auto peer = wp::ecdh_public_key(v, form);
        if (!peer.ok()) return Verdict::refuse(peer.error());
        const auto scalar = wp::ecdh_private_key(v, form);
        if (!scalar.ok()) return Verdict::refuse(scalar.error());
        const auto shared = p256_ecdh(scalar.value(), peer.value());
        return wp::judge(
            v,
            shared ? std::optional<Bytes>(Bytes(shared->value.begin(), shared->value.end()))
                   : std::nullopt,
            v.bytes("shared"));
    };
}

// Seeds are d || z; the keygen file's are all 64 bytes.
kem::KeyPair key_pair(const Bytes& seed, kem::SeedExpansion expansion) {
    // Any other seed length throws, which run_file records as a failure; the first 32 bytes are d
    // and the last 32 are z.
    if (seed.size() != 64) throw std::runtime_error("seed of " + std::to_string(seed.size()));
    return kem::generate_from(std::span<const std::uint8_t, 32>(seed.data(), 32),
                              std::span<const std::uint8_t, 32>(seed.data() + 32, 32), expansion);
}

Verdict keygen_as_the_product_does(const Vector& v) {
    const auto pair = key_pair(v.bytes("seed"), kem::SeedExpansion::d_only);
    // The check is inverted: matching the standard public key is the failure, and every differing
    // key is the expected refusal, counted 100 times by the test near the end of the file.
    if (Bytes(pair.public_key.begin(), pair.public_key.end()) == v.bytes("ek")) {
        return Verdict::fail("G(d) gave the final FIPS 203 key");
    }
    return Verdict::refuse(kSeedExpansion);
}

Verdict keygen_fips203(const Vector& v) {
    const auto pair = key_pair(v.bytes("seed"), kem::SeedExpansion::d_and_k);
    // Public and secret key are compared as one joined buffer, so a difference in either fails the
    // test.
    return wp::judge(v, joined(pair.public_key, pair.secret_key.value),
                     joined(v.bytes("ek"), v.bytes("dk")));
}

Verdict encapsulation(const Vector& v) {
    const Bytes ek = v.bytes("ek"), m = v.bytes("m");
    // Only ek's length is checked here; the mlkem_encaps entry expects 20 refusals for this
    // reason.
    if (ek.size() != kem::kPublicKeyBytes) return Verdict::refuse(kKemLength);
    const auto sent = kem::encapsulate_with(exactly<kem::kPublicKeyBytes>(ek), exactly<32>(m));
    return wp::judge(v,
                     sent
                         ? std::optional<Bytes>(joined(sent->ciphertext, sent->shared_secret.value))
                         : std::nullopt,
                     joined(v.bytes("c"), v.bytes("K")));
}

std::optional<Bytes> decapsulated(std::span<const std::uint8_t, kem::kSecretKeyBytes> dk,
                                  const Bytes& c) {
    const auto shared = kem::decapsulate(dk, exactly<kem::kCiphertextBytes>(c));
    if (!shared) return std::nullopt;
    return Bytes(shared->value.begin(), shared->value.end());
}

// The keys come from the seed by the standard expansion, which the vectors' ek confirms.
Verdict decapsulation_from_seed(const Vector& v) {
    const Bytes seed = v.bytes("seed"), c = v.bytes("c");
    // Seeds and ciphertexts of other lengths are refused before key_pair could throw or exactly<>
    // could read short buffers; the table expects 40 of them.
    if (seed.size() != 64 || c.size() != kem::kCiphertextBytes) return Verdict::refuse(kKemLength);
    const auto pair = key_pair(seed, kem::SeedExpansion::d_and_k);
    // The derived ek must equal the vector's before K is judged, so a seed expanded differently is
    // reported as such and not as a decapsulation mismatch.
    if (Bytes(pair.public_key.begin(), pair.public_key.end()) != v.bytes("ek")) {
        return Verdict::fail("the seed did not give the test's ek");
    }
    return wp::judge(v, decapsulated(pair.secret_key.value, c), v.bytes("K"));
}

Verdict decapsulation_of_expanded_key(const Vector& v) {
    const Bytes dk = v.bytes("dk"), c = v.bytes("c");
    if (dk.size() != kem::kSecretKeyBytes || c.size() != kem::kCiphertextBytes) {
        return Verdict::refuse(kKemLength);
    }
    return wp::judge(v, decapsulated(exactly<kem::kSecretKeyBytes>(dk), c),
                     v.valid() ? v.bytes("K") : Bytes{});
}

// refused lists every reason this file must produce with its exact count; an empty map means no
// test may be refused.
struct FileRun {
    const char* name;  // the test's name
    const char* file;
    wp::Runner runner;
    std::map<std::string, std::size_t> refused;  // reason -> count
};

void PrintTo(const FileRun& run, std::ostream* os) {
    *os << run.file;
}

class Wycheproof : public ::testing::TestWithParam<FileRun> {};

TEST_P(Wycheproof, EveryTestPassesOrIsRefusedForItsReason) {
    const FileRun& run = GetParam();
    // Each file is loaded and run in full; a runner's exception is already a failure inside the
    // tally.
    const wp::Tally tally = wp::run_file(run.file, run.runner);
    std::cout << "[wycheproof] library " << run.name << ": " << tally.summary() << '\n';
    // A mismatch here means some test never reached a verdict or the file's numberOfTests
    // disagrees with its groups.
    EXPECT_EQ(tally.counted(), tally.declared);
    EXPECT_GT(tally.passed, 0u);
    // The whole map must match, so a new reason, a missing one or a changed count all fail.
    EXPECT_EQ(tally.refused, run.refused);
    // Each failure is reported separately with its tcId, so one run lists every failing vector.
    for (const auto& failure : tally.failures) ADD_FAILURE() << run.file << ' ' << failure;
}

// Names from the first field become gtest case names; the aes_gcm counts are 211 refusals for key
// size and 39 for IV length.
INSTANTIATE_TEST_SUITE_P(
    Library, Wycheproof,
    ::testing::Values(
        FileRun{"aes_gcm", "aes_gcm_test.json", aes_gcm, {{kAesKeyNot256, 211}, {kIvNot12, 39}}},
        FileRun{"hmac_sha256", "hmac_sha256_test.json", hmac, {}},
        FileRun{"hkdf_sha256", "hkdf_sha256_test.json", hkdf, {}},
        FileRun{"ecdh_der",
                "ecdh_secp256r1_test.json",
                ecdh(wp::EcdhKeyForm::der),
                {{wp::kDerNotNamedP256, 255}}},
        FileRun{
            "ecdh_ecpoint", "ecdh_secp256r1_ecpoint_test.json", ecdh(wp::EcdhKeyForm::sec1), {}},
        FileRun{
            "ecdh_webcrypto", "ecdh_secp256r1_webcrypto_test.json", ecdh(wp::EcdhKeyForm::jwk), {}},
        FileRun{"mlkem_keygen_fips203", "mlkem_768_keygen_seed_test.json", keygen_fips203, {}},
        FileRun{"mlkem_encaps", "mlkem_768_encaps_test.json", encapsulation, {{kKemLength, 20}}},
        FileRun{"mlkem_decaps", "mlkem_768_test.json", decapsulation_from_seed, {{kKemLength, 40}}},
        FileRun{"mlkem_semi_expanded_decaps",
                "mlkem_768_semi_expanded_decaps_test.json",
                decapsulation_of_expanded_key,
                {{kKemLength, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The product's own key generation meets the same seeds and, by design, makes other keys.
TEST(WycheproofKeygen, ProductExpansionGivesOtherKeysForEverySeed) {
    const wp::Tally tally =
        wp::run_file("mlkem_768_keygen_seed_test.json", keygen_as_the_product_does);
    std::cout << "[wycheproof] library mlkem_keygen_product: " << tally.summary() << '\n';
    // Every one of the file's 100 seeds must be refused with kSeedExpansion and none may fail or
    // pass.
    EXPECT_EQ(tally.refused, (std::map<std::string, std::size_t>{{kSeedExpansion, 100}}));
    EXPECT_EQ(tally.counted(), tally.declared);
    for (const auto& failure : tally.failures) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace keldorix::crypto
