/*
 * Tests the ML-KEM-768 code from both ends. At the scheme level it checks results from fixed
 * seeds, compares them with digests computed directly through OpenSSL's EVP interface, and checks
 * the secret-key layout and the key checks that encapsulation and decapsulation make. Underneath,
 * it compares NTT multiplication with a slow schoolbook product, checks field reduction and
 * division across the 32-bit range, bounds the compression error and round-trips the byte
 * encodings. Random polynomials come from std::mt19937 with fixed seeds, so every run sees the
 * same inputs.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "crypto/hash.hpp"
#include "crypto/mlkem768.hpp"
#include "mlkem/poly.hpp"
#include "support.hpp"

namespace keldorix::crypto::mlkem768 {
namespace {

using testing::counting;
using testing::hex;

// Reference digests straight from OpenSSL, independent of the KEM's own wrappers.
Bytes reference_digest(const EVP_MD* md, std::span<const std::uint8_t> a,
                       std::span<const std::uint8_t> b, std::size_t xof_length = 0) {
    // Hashes a then b as one message. A nonzero xof_length reads that many bytes from an
    // extendable-output function such as SHAKE256; otherwise the output is the digest's fixed
    // size.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Bytes out(xof_length ? xof_length : static_cast<std::size_t>(EVP_MD_get_size(md)));
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, a.data(), a.size());
    EVP_DigestUpdate(ctx, b.data(), b.size());
    if (xof_length) {
        EVP_DigestFinalXOF(ctx, out.data(), out.size());
    } else {
        EVP_DigestFinal_ex(ctx, out.data(), nullptr);
    }
    EVP_MD_CTX_free(ctx);
    return out;
}

// Copies size bytes starting at offset at; the range must lie within bytes.
Bytes slice(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

// Fixed inputs shared by every test, so the same keys and ciphertexts recur from test to test.
const auto kD = counting<32>(0x00);
const auto kZ = counting<32>(0x20);
const auto kM = counting<32>(0x40);

// Expected digests from @noble/post-quantum 0.7.1 (the page's ML-KEM) with
// seed d || z = 00..3f and m = 40..5f.
TEST(MlKem768, Fips203FormMatchesThePagesImplementation) {
    // Keys and the ciphertext are compared through SHA-256 digests to keep the expected strings
    // short; the shared secret is compared whole.
    const auto pair = generate_from(kD, kZ, SeedExpansion::d_and_k);
    EXPECT_EQ(hex(sha256(pair.public_key)),
              "0b7934c83125c788995e2ba6bd761e33046b3e40571be53e023309a29f398cc9");
    EXPECT_EQ(hex(sha256(pair.secret_key.value)),
              "dac268bde6a8dd238e9887117d6b664e7a7a9350ad6b7c08a948e504809572a5");

    const auto sent = encapsulate_with(pair.public_key, kM);
    ASSERT_TRUE(sent);
    EXPECT_EQ(hex(sha256(sent->ciphertext)),
              "dbf4e9aa48b078ad46ec1c9c47bda8c2d2fec9d0e7a21bd48d2238a2abedb856");
    EXPECT_EQ(hex(sent->shared_secret.value),
              "9cddd089ffe70e3996e76f7c8d06746df34d07e8657bc0fcf2bb0e1c3084aea1");
    // Decapsulating the honest ciphertext must give back the same secret.
    EXPECT_EQ(decapsulate(pair.secret_key.value, sent->ciphertext)->value,
              sent->shared_secret.value);
}

TEST(MlKem768, SeedIsExpandedOverDAlone) {
    const auto ours = generate_from(kD, kZ);
    const auto fips = generate_from(kD, kZ, SeedExpansion::d_and_k);
    // The same seed gives a different pair in each form.
    EXPECT_NE(ours.public_key, fips.public_key);

    // rho, the last 32 bytes of the public key, is the first half of G's output.
    const std::uint8_t three[] = {3};
    // G is SHA3-512; the d_and_k form hashes d followed by the single byte 3.
    const Bytes g_d = reference_digest(EVP_sha3_512(), kD, {});
    const Bytes g_d3 = reference_digest(EVP_sha3_512(), kD, three);
    // The public key is 1184 bytes: 1152 bytes of t, which is three 384-byte polynomials, then the
    // 32 bytes of rho.
    EXPECT_EQ(slice(ours.public_key, 1152, 32), slice(g_d, 0, 32));
    EXPECT_EQ(slice(fips.public_key, 1152, 32), slice(g_d3, 0, 32));

    // Still a working pair.
    const auto sent = encapsulate_with(ours.public_key, kM);
    ASSERT_TRUE(sent);
    EXPECT_EQ(decapsulate(ours.secret_key.value, sent->ciphertext)->value,
              sent->shared_secret.value);
}

TEST(MlKem768, SecretKeyLayout) {
    const auto pair = generate_from(kD, kZ);
    const auto& sk = pair.secret_key.value;
    // Secret key layout: bytes 0 to 1151 hold the inner key, 1152 to 2335 the public key, 2336 to
    // 2367 its SHA3-256 digest and 2368 to 2399 z, 2400 bytes in all.
    EXPECT_EQ(slice(sk, 1152, 1184), Bytes(pair.public_key.begin(), pair.public_key.end()));
    EXPECT_EQ(slice(sk, 2336, 32), reference_digest(EVP_sha3_256(), pair.public_key, {}));
    EXPECT_EQ(slice(sk, 2368, 32), Bytes(kZ.begin(), kZ.end()));
}

TEST(MlKem768, ChangedCiphertextGivesTheImplicitRejectionSecret) {
    const auto pair = generate_from(kD, kZ);
    const auto sent = encapsulate_with(pair.public_key, kM);
    ASSERT_TRUE(sent);
    // The first byte, one in the middle, and the last byte of the ciphertext.
    for (const std::size_t at : {std::size_t{0}, std::size_t{500}, kCiphertextBytes - 1}) {
        Ciphertext changed = sent->ciphertext;
        changed[at] ^= 0x01;
        const auto first = decapsulate(pair.secret_key.value, changed);
        // Decapsulating twice shows the rejection secret is deterministic, not freshly random.
        const auto second = decapsulate(pair.secret_key.value, changed);
        ASSERT_TRUE(first && second);
        EXPECT_NE(first->value, sent->shared_secret.value) << at;
        EXPECT_EQ(first->value, second->value) << at;
        // K-bar = J(z || c)
        EXPECT_EQ(Bytes(first->value.begin(), first->value.end()),
                  reference_digest(EVP_shake256(), kZ, changed, 32))
            << at;
        EXPECT_EQ(implicit_rejection(pair.secret_key.value, changed).value, first->value) << at;
    }
    // The intact ciphertext decapsulates to something else.
    const auto right = decapsulate(pair.secret_key.value, sent->ciphertext);
    ASSERT_TRUE(right);
    // implicit_rejection computes the fallback even for an intact ciphertext, and that fallback
    // must differ from the true secret.
    EXPECT_NE(implicit_rejection(pair.secret_key.value, sent->ciphertext).value, right->value);
}

TEST(MlKem768, SecretKeyMustHoldTheHashOfItsPublicKey) {
    const auto pair = generate_from(kD, kZ);
    const auto sent = encapsulate_with(pair.public_key, kM);
    ASSERT_TRUE(sent);
    // A byte of the inner key or of z is not covered by the check; one of
    // the embedded ek or of H(ek) is.
    const std::pair<std::size_t, bool> cases[] = {{0, false},   {2399, false}, {1152, true},
                                                  {2335, true}, {2336, true},  {2367, true}};
    for (const auto& [at, refused] : cases) {
        SecretKey changed = pair.secret_key;
        changed.value[at] ^= 0x01;
        // An unchecked change still decapsulates to some secret; only a change in a checked range
        // makes decapsulate return nothing.
        EXPECT_EQ(decapsulate(changed.value, sent->ciphertext).has_value(), !refused) << at;
    }
}

// Sets coefficient `index` (0 .. 767) of t to `value` in a 12-bit encoding.
void set_coefficient(PublicKey& key, std::size_t index, std::uint16_t value) {
    // Two 12-bit coefficients share three bytes. An even index fills byte at and the low half of
    // at + 1, and an odd index fills the high half of at + 1 and byte at + 2. Index 767 is odd
    // with at = 1149, so it writes bytes 1150 and 1151, the last two bytes of t.
    const std::size_t at = index / 2 * 3;
    if (index % 2 == 0) {
        key[at] = static_cast<std::uint8_t>(value);
        // The mask keeps the neighbouring coefficient's half-byte; value must fit in 12 bits.
        key[at + 1] = static_cast<std::uint8_t>((key[at + 1] & 0xF0) | (value >> 8));
    } else {
        key[at + 1] = static_cast<std::uint8_t>((key[at + 1] & 0x0F) | ((value & 0x0F) << 4));
        key[at + 2] = static_cast<std::uint8_t>(value >> 4);
    }
}

TEST(MlKem768, PublicKeyMustHaveEveryCoefficientBelowQ) {
    const auto pair = generate_from(kD, kZ);
    struct Case {
        std::size_t index;
        std::uint16_t value;
        bool accepted;
    };
    // kQ - 1 is accepted, while kQ itself and 4095, the largest 12-bit value, are refused. The
    // cases cover the first, second, a middle and the last coefficient.
    for (const auto& c : {Case{0, kQ - 1, true}, Case{0, kQ, false}, Case{1, kQ, false},
                          Case{767, kQ - 1, true}, Case{767, kQ, false}, Case{400, 4095, false}}) {
        PublicKey key = pair.public_key;
        set_coefficient(key, c.index, c.value);
        EXPECT_EQ(encapsulate_with(key, kM).has_value(), c.accepted) << c.index << '=' << c.value;
        // encapsulate, which draws its own m, must make the same check as encapsulate_with.
        EXPECT_EQ(encapsulate(key).has_value(), c.accepted) << c.index << '=' << c.value;
    }
    // rho, the last 32 bytes, is a seed: any value will do.
    PublicKey key = pair.public_key;
    std::fill(key.end() - 32, key.end(), 0xFF);
    EXPECT_TRUE(encapsulate_with(key, kM).has_value());
    PublicKey all_ones;
    all_ones.fill(0xFF);
    // Every coefficient of an all-0xFF key decodes to 4095, which is at least kQ, so the key is
    // refused.
    EXPECT_FALSE(encapsulate(all_ones).has_value());
}

TEST(MlKem768, FreshRandomnessEachCall) {
    const auto a = generate();
    const auto b = generate();
    EXPECT_NE(a.public_key, b.public_key);
    const auto x = encapsulate(a.public_key);
    const auto y = encapsulate(a.public_key);
    ASSERT_TRUE(x && y);
    // Ciphertexts from the same key differ, yet each decapsulates to its own secret.
    EXPECT_NE(x->ciphertext, y->ciphertext);
    EXPECT_EQ(decapsulate(a.secret_key.value, x->ciphertext)->value, x->shared_secret.value);
    EXPECT_EQ(decapsulate(a.secret_key.value, y->ciphertext)->value, y->shared_secret.value);
}

// --- polynomial arithmetic -------------------------------------------------

Poly random_poly(std::mt19937& rng) {
    // Coefficients are uniform in 0 to kQ - 1, the range the NTT functions take.
    std::uniform_int_distribution<int> coefficient(0, kQ - 1);
    Poly p{};
    for (auto& c : p) c = static_cast<std::uint16_t>(coefficient(rng));
    return p;
}

// f * g mod (X^256 + 1, q), the slow way.
Poly schoolbook(const Poly& f, const Poly& g) {
    // 64-bit sums, because a coefficient adds up to 256 products each below kQ², which can exceed
    // a 32-bit signed int.
    std::array<std::int64_t, kN> acc{};
    for (std::size_t i = 0; i < kN; ++i) {
        for (std::size_t j = 0; j < kN; ++j) {
            const std::int64_t term = std::int64_t{f[i]} * g[j];
            // X^256 = -1 in this ring, so a term of degree i + j of 256 or more is subtracted at
            // degree i + j - 256; for example, f[200]·g[100] lands negated at degree 44.
            if (i + j < kN) {
                acc[i + j] += term;
            } else {
                acc[i + j - kN] -= term;
            }
        }
    }
    Poly h{};
    for (std::size_t i = 0; i < kN; ++i)
        h[i] = static_cast<std::uint16_t>(((acc[i] % kQ) + kQ) % kQ);
    return h;
}

TEST(Poly, NttMultiplicationIsNegacyclicMultiplication) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3; ++round) {
        const Poly f = random_poly(rng), g = random_poly(rng);
        Poly fh = f, gh = g;
        ntt(fh);
        ntt(gh);
        Poly back = fh;
        inverse_ntt(back);
        // The inverse transform must undo the forward one exactly before products are compared.
        EXPECT_EQ(back, f);
        Poly product = multiply_ntts(fh, gh);
        inverse_ntt(product);
        EXPECT_EQ(product, schoolbook(f, g));
    }
}

TEST(Poly, FieldReductionOverTheWholeRange) {
    // Steps of 65521 sample the whole 32-bit range; the top value, which the stepping can miss, is
    // checked on its own below.
    for (std::uint64_t x = 0; x <= 0xFFFFFFFFull; x += 65521) {
        const auto v = static_cast<std::uint32_t>(x);
        ASSERT_EQ(field::reduce(v), v % kQ) << v;
        ASSERT_EQ(field::divide(v), v / kQ) << v;
    }
    EXPECT_EQ(field::reduce(0xFFFFFFFFu), 0xFFFFFFFFu % kQ);
    EXPECT_EQ(field::divide(0xFFFFFFFFu), 0xFFFFFFFFu / kQ);
}

TEST(Poly, CompressionErrorIsBounded) {
    for (const unsigned d : {1u, 4u, 10u}) {
        // FIPS 203: |Decompress(Compress(x)) - x| mod+- q <= round(q / 2^(d+1)).
        const int bound = static_cast<int>((kQ + (1u << d)) >> (d + 1));
        Poly f{};
        // Batches of kN consecutive values cover every x from 0 to kQ - 1; the last batch wraps
        // back to small values rather than reaching kQ.
        for (std::uint32_t start = 0; start < kQ; start += kN) {
            for (std::size_t i = 0; i < kN; ++i)
                f[i] = static_cast<std::uint16_t>((start + i) % kQ);
            Poly g = f;
            compress(g, d);
            for (const auto c : g) ASSERT_LT(c, 1u << d);
            decompress(g, d);
            for (std::size_t i = 0; i < kN; ++i) {
                int diff = std::abs(static_cast<int>(g[i]) - static_cast<int>(f[i]));
                // The distance is taken around the circle mod kQ, so a value near kQ - 1 that
                // decompresses to 0 counts as close.
                diff = std::min(diff, static_cast<int>(kQ) - diff);
                ASSERT_LE(diff, bound) << "d=" << d << " x=" << f[i];
            }
        }
    }
}

TEST(Poly, ByteEncodingRoundTripsAndDecode12ReducesModQ) {
    std::mt19937 rng(11);
    for (const unsigned d : {1u, 4u, 10u, 12u}) {
        Poly f = random_poly(rng);
        if (d < 12) {
            // Below 12 bits, coefficients are masked to d bits so they fit the encoding.
            for (auto& c : f) c &= static_cast<std::uint16_t>((1u << d) - 1);
        }
        // 256 coefficients of d bits fill 32 × d bytes, 384 for d = 12.
        Bytes encoded(32 * d);
        byte_encode(f, d, encoded);
        EXPECT_EQ(byte_decode(encoded, d), f) << d;
    }
    const Bytes all_ones(384, 0xFF);
    const Poly reduced = byte_decode(all_ones, 12);
    // Decoding 12 bits reduces each 4095 by a single kQ, which the test expects as 4095 - kQ.
    for (const auto c : reduced) ASSERT_EQ(c, 4095 - kQ);
}

}  // namespace
}  // namespace keldorix::crypto::mlkem768
