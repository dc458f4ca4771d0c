/*
 * Implements the inner public-key encryption of ML-KEM-768 on top of the polynomial and sampling
 * code. Key generation samples s and e, encryption samples y, e1 and e2 from the coins, and
 * decryption removes the mask using s. A public key is the 12-bit encoding of t-hat followed by
 * the 32-byte seed rho, and a ciphertext is the compressed u followed by the compressed v. Both
 * t-hat and s-hat are stored in the NTT domain, so encryption and decryption use them without
 * transforming them again.
 */
#include "kpke.hpp"

#include <algorithm>

#include "crypto/bytes.hpp"
#include "poly.hpp"
#include "sampling.hpp"

namespace keldorix::crypto::mlkem768 {
namespace {

// Writes kK polynomials back to back at 32 * d bytes each. For d = 12 that is 384 bytes per
// polynomial and 1,152 in all, and for d = kDu it is 320 and 960.
void encode_vector(const PolyVec& v, unsigned d, std::span<std::uint8_t> out) {
    const std::size_t stride = 32 * d;
    for (std::size_t i = 0; i < kK; ++i) byte_encode(v[i], d, out.subspan(i * stride, stride));
}

PolyVec decode_vector(std::span<const std::uint8_t> in, unsigned d) {
    const std::size_t stride = 32 * d;
    PolyVec v{};
    for (std::size_t i = 0; i < kK; ++i) v[i] = byte_decode(in.subspan(i * stride, stride), d);
    return v;
}

}  // namespace

void kpke_keygen(std::span<const std::uint8_t, 32> rho, std::span<const std::uint8_t, 32> sigma,
                 std::span<std::uint8_t, kPkePublicBytes> public_key,
                 std::span<std::uint8_t, kPkeSecretBytes> secret_key) {
    const Matrix a = expand_matrix(rho);
    // Nonces 0 to 2 go to s and 3 to 5 go to e. This order fixes which PRF output each polynomial
    // gets, so changing it changes every key derived from a given seed.
    std::uint8_t nonce = 0;
    Wiped<PolyVec> s, e;
    for (auto& p : s.value) p = sample_poly_cbd2(sigma, nonce++);
    for (auto& p : e.value) p = sample_poly_cbd2(sigma, nonce++);
    for (auto& p : s.value) ntt(p);
    for (auto& p : e.value) ntt(p);

    PolyVec t{};  // t-hat = A-hat s-hat + e-hat
    for (std::size_t i = 0; i < kK; ++i) {
        t[i] = inner_product_ntt(a[i], s.value);
        poly_add(t[i], e.value[i]);
    }
    // t-hat stays in the NTT domain and fills the first 1,152 bytes, with rho in the last 32.
    encode_vector(t, 12, public_key.first<kPkeSecretBytes>());
    std::copy(rho.begin(), rho.end(), public_key.begin() + kPkeSecretBytes);
    encode_vector(s.value, 12, secret_key);
}

bool kpke_public_key_is_reduced(std::span<const std::uint8_t, kPkePublicBytes> public_key) {
    // The key is public, so an ordinary comparison will do.
    const auto t = public_key.first<kPkeSecretBytes>();
    std::array<std::uint8_t, kPkeSecretBytes> again{};
    // Decoding reduces each 12-bit value mod q, so any stored value of q or more re-encodes
    // differently. For example, a stored 3329 comes back as 0 and the comparison fails.
    encode_vector(decode_vector(t, 12), 12, again);
    return std::equal(again.begin(), again.end(), t.begin());
}

void kpke_encrypt(std::span<const std::uint8_t, kPkePublicBytes> public_key,
                  std::span<const std::uint8_t, 32> message,
                  std::span<const std::uint8_t, 32> coins,
                  std::span<std::uint8_t, kPkeCiphertextBytes> ciphertext) {
    const PolyVec t = decode_vector(public_key.first<kPkeSecretBytes>(), 12);
    const auto rho = public_key.last<32>();
    const Matrix a = expand_matrix(rho);

    // Nonces 0 to 2 give y, 3 to 5 give e1 and 6 gives e2. Only y moves to the NTT domain, because
    // the errors are added after the inverse transform.
    std::uint8_t nonce = 0;
    Wiped<PolyVec> y, e1;
    Wiped<Poly> e2, mu;
    for (auto& p : y.value) p = sample_poly_cbd2(coins, nonce++);
    for (auto& p : e1.value) p = sample_poly_cbd2(coins, nonce++);
    e2.value = sample_poly_cbd2(coins, nonce++);
    for (auto& p : y.value) ntt(p);

    Wiped<PolyVec> u;  // u = NTT^-1(A-hat^T y-hat) + e1
    for (std::size_t i = 0; i < kK; ++i) {
        PolyVec column{};
        // Taking column i of A-hat forms the product with A-hat's transpose without building the
        // transposed matrix.
        for (std::size_t j = 0; j < kK; ++j) column[j] = a[j][i];
        u.value[i] = inner_product_ntt(column, y.value);
        inverse_ntt(u.value[i]);
        poly_add(u.value[i], e1.value[i]);
    }

    // Each message bit becomes a coefficient of 0 or 1, and decompressing with d = 1 turns 1 into
    // 1665, about q / 2.
    mu.value = byte_decode(message, 1);
    decompress(mu.value, 1);
    Wiped<Poly> v;  // v = NTT^-1(t-hat^T y-hat) + e2 + mu
    v.value = inner_product_ntt(t, y.value);
    inverse_ntt(v.value);
    poly_add(v.value, e2.value);
    poly_add(v.value, mu.value);

    for (auto& p : u.value) compress(p, kDu);
    compress(v.value, kDv);
    encode_vector(u.value, kDu, ciphertext.first<kU_Bytes>());
    byte_encode(v.value, kDv, ciphertext.last<kV_Bytes>());
}

void kpke_decrypt(std::span<const std::uint8_t, kPkeSecretBytes> secret_key,
                  std::span<const std::uint8_t, kPkeCiphertextBytes> ciphertext,
                  std::span<std::uint8_t, 32> message) {
    Wiped<PolyVec> u, s;
    Wiped<Poly> w;
    u.value = decode_vector(ciphertext.first<kU_Bytes>(), kDu);
    for (auto& p : u.value) {
        decompress(p, kDu);
        ntt(p);
    }
    w.value = byte_decode(ciphertext.last<kV_Bytes>(), kDv);
    decompress(w.value, kDv);
    s.value = decode_vector(secret_key, 12);

    // w = v - NTT^-1(s-hat^T NTT(u))
    Wiped<Poly> product;
    product.value = inner_product_ntt(s.value, u.value);
    inverse_ntt(product.value);
    poly_sub(w.value, product.value);
    // Rounds each coefficient to the nearer of 0 and q / 2 modulo q, giving one message bit per
    // coefficient. A value near 1665 becomes 1, and one near 0 or 3328 becomes 0.
    compress(w.value, 1);
    byte_encode(w.value, 1, message);
}

}  // namespace keldorix::crypto::mlkem768
