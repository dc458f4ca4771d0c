// Polynomials of R_q = Z_q[X]/(X^256 + 1): field arithmetic, the NTT, and the
// compression and byte encodings (FIPS 203, sections 4.2.1 and 4.3).
// Coefficients are kept in [0, q). Nothing here branches on coefficient
// values or divides by a variable: reductions are Barrett multiplications.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "params.hpp"

namespace keldorix::crypto::mlkem768 {

using Poly = std::array<std::uint16_t, kN>;
using PolyVec = std::array<Poly, kK>;

namespace field {

// r - q when r >= q, for r < 2q.
constexpr std::uint16_t reduce_once(std::uint32_t r) {
    const std::uint32_t s = r - kQ;
    const std::uint32_t borrow = 0u - (s >> 31);  // all ones when r < q
    return static_cast<std::uint16_t>(s + (kQ & borrow));
}

// x mod q for any 32-bit x. floor(2^32 / q) underestimates x / q by less
// than one, so one conditional subtraction finishes it.
constexpr std::uint16_t reduce(std::uint32_t x) {
    const auto quotient = static_cast<std::uint32_t>((std::uint64_t{x} * 1290167u) >> 32);
    return reduce_once(x - quotient * kQ);
}

// floor(x / q), same technique.
constexpr std::uint32_t divide(std::uint32_t x) {
    auto quotient = static_cast<std::uint32_t>((std::uint64_t{x} * 1290167u) >> 32);
    const std::uint32_t rest = x - quotient * kQ;
    quotient += (kQ - 1 - rest) >> 31;  // one more when rest >= q
    return quotient;
}

constexpr std::uint16_t add(std::uint16_t a, std::uint16_t b) {
    return reduce_once(a + b);
}
constexpr std::uint16_t sub(std::uint16_t a, std::uint16_t b) {
    return reduce_once(a + kQ - b);
}
constexpr std::uint16_t mul(std::uint16_t a, std::uint16_t b) {
    return reduce(std::uint32_t{a} * b);
}

}  // namespace field

void poly_add(Poly& a, const Poly& b);  // a += b
void poly_sub(Poly& a, const Poly& b);  // a -= b

void ntt(Poly& f);          // Algorithm 9
void inverse_ntt(Poly& f);  // Algorithm 10
// Algorithm 11: h = f * g in the NTT domain.
Poly multiply_ntts(const Poly& f, const Poly& g);
// sum_j a[j] * b[j] in the NTT domain.
Poly inner_product_ntt(const PolyVec& a, const PolyVec& b);

// Compress_d / Decompress_d applied to every coefficient.
void compress(Poly& f, unsigned d);
void decompress(Poly& f, unsigned d);

// ByteEncode_d / ByteDecode_d (Algorithms 5 and 6); 32 * d bytes per poly.
// Decoding with d = 12 reduces each value mod q, as FIPS 203 defines it.
void byte_encode(const Poly& f, unsigned d, std::span<std::uint8_t> out);
Poly byte_decode(std::span<const std::uint8_t> in, unsigned d);

}  // namespace keldorix::crypto::mlkem768
