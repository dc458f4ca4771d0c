/*
 * Implements arithmetic in R_q for ML-KEM. This covers coefficient-wise addition and subtraction,
 * and the forward and inverse NTT driven by root tables built at compile time. It also covers
 * NTT-domain multiplication as 128 degree-one products, and the compression and bit packing used
 * by keys and ciphertexts. Polynomials must pass through ntt before multiply_ntts or
 * inner_product_ntt, and through inverse_ntt afterwards to return to normal form.
 */
#include "poly.hpp"

namespace keldorix::crypto::mlkem768 {
namespace {

// Reverses the low seven bits of i; for example, 1 becomes 64 and 3 becomes 96.
constexpr unsigned bit_reverse7(unsigned i) {
    unsigned r = 0;
    for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1u) << (6 - b);
    return r;
}

constexpr std::uint16_t power_of_zeta(unsigned exponent) {
    std::uint32_t result = 1;
    for (unsigned e = 0; e < exponent; ++e) result = (result * 17u) % kQ;  // compile time only
    return static_cast<std::uint16_t>(result);
}

// zeta^BitRev7(i) with zeta = 17, the primitive 256th root of unity mod q.
constexpr auto kZetas = [] {
    std::array<std::uint16_t, 128> table{};
    for (unsigned i = 0; i < 128; ++i) table[i] = power_of_zeta(bit_reverse7(i));
    return table;
}();

// zeta^(2 BitRev7(i) + 1), the moduli of the degree-one factors (Algorithm 11).
constexpr auto kGammas = [] {
    std::array<std::uint16_t, 128> table{};
    for (unsigned i = 0; i < 128; ++i) table[i] = power_of_zeta(2 * bit_reverse7(i) + 1);
    return table;
}();

// 128 * 3303 = 422,784, which is 127 * 3329 + 1.
constexpr std::uint16_t kInverse128 = 3303;  // 128^-1 mod q

}  // namespace

void poly_add(Poly& a, const Poly& b) {
    for (std::size_t i = 0; i < kN; ++i) a[i] = field::add(a[i], b[i]);
}

void poly_sub(Poly& a, const Poly& b) {
    for (std::size_t i = 0; i < kN; ++i) a[i] = field::sub(a[i], b[i]);
}

void ntt(Poly& f) {
    // Entry 0 of kZetas is never read here. The seven layers need 1 + 2 + ... + 64 = 127 roots,
    // which are taken in order from index 1 to 127.
    std::size_t k = 1;
    for (std::size_t len = 128; len >= 2; len /= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::uint16_t zeta = kZetas[k++];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::uint16_t t = field::mul(zeta, f[j + len]);
                f[j + len] = field::sub(f[j], t);
                f[j] = field::add(f[j], t);
            }
        }
    }
}

void inverse_ntt(Poly& f) {
    // The inverse walks the same roots backwards, from index 127 down to 1, undoing the layers
    // from the smallest length up.
    std::size_t k = 127;
    for (std::size_t len = 2; len <= 128; len *= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::uint16_t zeta = kZetas[k--];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::uint16_t t = f[j];
                f[j] = field::add(t, f[j + len]);
                f[j + len] = field::mul(zeta, field::sub(f[j + len], t));
            }
        }
    }
    // Each of the seven inverse layers doubles every value, a factor of 2^7 = 128 in all, which
    // this scaling removes.
    for (auto& c : f) c = field::mul(c, kInverse128);
}

Poly multiply_ntts(const Poly& f, const Poly& g) {
    Poly h{};
    // Pair i uses kGammas[i], so the pairs must stay in the bit-reversed order the NTT leaves them
    // in.
    for (std::size_t i = 0; i < 128; ++i) {
        // Algorithm 12: (a0 + a1 X)(b0 + b1 X) mod (X^2 - gamma).
        const std::uint16_t a0 = f[2 * i], a1 = f[2 * i + 1];
        const std::uint16_t b0 = g[2 * i], b1 = g[2 * i + 1];
        h[2 * i] = field::add(field::mul(a0, b0), field::mul(field::mul(a1, b1), kGammas[i]));
        h[2 * i + 1] = field::add(field::mul(a0, b1), field::mul(a1, b0));
    }
    return h;
}

Poly inner_product_ntt(const PolyVec& a, const PolyVec& b) {
    Poly sum = multiply_ntts(a[0], b[0]);
    for (std::size_t j = 1; j < kK; ++j) poly_add(sum, multiply_ntts(a[j], b[j]));
    return sum;
}

void compress(Poly& f, unsigned d) {
    // round(2^d x / q) mod 2^d; q is odd, so there are no ties.
    const std::uint32_t mask = (1u << d) - 1;
    for (auto& c : f) {
        // Example with d = 1: 832 gives (1664 + 1664) / 3329 = 0 and 1665 gives 4994 / 3329 = 1.
        // 3328 gives 2, which the mask wraps to 0.
        c = static_cast<std::uint16_t>(field::divide((std::uint32_t{c} << d) + kQ / 2) & mask);
    }
}

void decompress(Poly& f, unsigned d) {
    // round(q y / 2^d)
    for (auto& c : f)
        c = static_cast<std::uint16_t>((std::uint32_t{c} * kQ + (1u << (d - 1))) >> d);
}

void byte_encode(const Poly& f, unsigned d, std::span<std::uint8_t> out) {
    // Coefficient bits are laid out least significant first, bytes in order.
    std::uint32_t buffer = 0;
    unsigned bits = 0;
    std::size_t at = 0;
    for (const auto c : f) {
        // Coefficients are not masked here, so each must already fit in d bits. At most 7 bits
        // wait in the buffer, so with d up to 12 it never holds more than 19. out must hold 32 * d
        // bytes, and the 256 * d bits fill them exactly.
        buffer |= std::uint32_t{c} << bits;
        bits += d;
        while (bits >= 8) {
            out[at++] = static_cast<std::uint8_t>(buffer);
            buffer >>= 8;
            bits -= 8;
        }
    }
}

Poly byte_decode(std::span<const std::uint8_t> in, unsigned d) {
    Poly f{};
    const std::uint32_t mask = (1u << d) - 1;
    std::uint32_t buffer = 0;
    unsigned bits = 0;
    std::size_t at = 0;
    for (auto& c : f) {
        // Bytes are read only as they are needed, so exactly 32 * d bytes of in are consumed.
        while (bits < d) {
            buffer |= std::uint32_t{in[at++]} << bits;
            bits += 8;
        }
        const std::uint32_t value = buffer & mask;
        buffer >>= d;
        bits -= d;
        // For d = 12 the value is below 2^12 < 2q; smaller d never reach q.
        c = d == 12 ? field::reduce_once(value) : static_cast<std::uint16_t>(value);
    }
    return f;
}

}  // namespace keldorix::crypto::mlkem768
