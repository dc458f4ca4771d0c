/*
 * Produces ML-KEM's random polynomials from SHAKE output. sample_ntt rejection-samples uniform
 * NTT-domain coefficients from a SHAKE128 stream over rho and two index bytes. sample_poly_cbd2
 * turns PRF bytes into small centred-binomial coefficients. expand_matrix fills A-hat with one
 * sample_ntt call per entry.
 */
#include "sampling.hpp"

#include <algorithm>

#include "symmetric.hpp"

namespace keldorix::crypto::mlkem768 {

Poly sample_ntt(std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i) {
    std::array<std::uint8_t, 34> input{};
    std::copy(rho.begin(), rho.end(), input.begin());
    input[32] = j;
    input[33] = i;
    Shake128Stream stream(input);

    // Rejection sampling runs on public data (the seed rho), so branching is fine.
    Poly a{};
    std::size_t count = 0, at = 0;
    while (count < kN) {
        const std::uint32_t b0 = stream.at(at), b1 = stream.at(at + 1), b2 = stream.at(at + 2);
        at += 3;
        // Three bytes give two 12-bit candidates. For example, bytes 0x01, 0x23, 0x45 give d1 =
        // 0x301 = 769 and d2 = 0x452 = 1106, and both are kept because they are below q.
        const std::uint32_t d1 = b0 | ((b1 & 0x0Fu) << 8);
        const std::uint32_t d2 = (b1 >> 4) | (b2 << 4);
        if (d1 < kQ) a[count++] = static_cast<std::uint16_t>(d1);
        // The second candidate is dropped once 256 coefficients are filled.
        if (d2 < kQ && count < kN) a[count++] = static_cast<std::uint16_t>(d2);
    }
    return a;
}

Poly sample_poly_cbd2(std::span<const std::uint8_t, 32> seed, std::uint8_t nonce) {
    static_assert(kEta1 == 2 && kEta2 == 2);
    SecretArray<64 * 2> bytes;
    prf(seed, nonce, bytes.value);
    Poly f{};
    for (std::size_t i = 0; i < bytes.value.size(); ++i) {
        // Each byte gives two coefficients, four bits each: (b0 + b1) - (b2 + b3).
        const std::uint32_t b = bytes.value[i];
        for (unsigned half = 0; half < 2; ++half) {
            const std::uint32_t nibble = b >> (4 * half);
            const std::uint32_t x = (nibble & 1u) + ((nibble >> 1) & 1u);
            const std::uint32_t y = ((nibble >> 2) & 1u) + ((nibble >> 3) & 1u);
            // x - y lies in [-2, 2] and is stored mod q. For example, nibble 0b0011 gives 2 and
            // nibble 0b1100 gives 3327.
            f[2 * i + half] = field::reduce_once(x + kQ - y);
        }
    }
    return f;
}

Matrix expand_matrix(std::span<const std::uint8_t, 32> rho) {
    Matrix a{};
    for (std::size_t i = 0; i < kK; ++i) {
        for (std::size_t j = 0; j < kK; ++j) {
            // j is passed before i, and kpke_encrypt relies on this layout when it reads a[j][i]
            // as the transpose.
            a[i][j] = sample_ntt(rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i));
        }
    }
    return a;
}

}  // namespace keldorix::crypto::mlkem768
