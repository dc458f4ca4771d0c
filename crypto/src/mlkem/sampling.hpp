// Sampling of polynomials (FIPS 203, section 4.2.2).
#pragma once

#include <cstdint>
#include <span>

#include "poly.hpp"

namespace keldorix::crypto::mlkem768 {

// Algorithm 7: a uniform polynomial in the NTT domain from SHAKE128(rho || j || i).
Poly sample_ntt(std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i);

// Algorithm 8 with eta = 2, over PRF_2(seed, nonce).
Poly sample_poly_cbd2(std::span<const std::uint8_t, 32> seed, std::uint8_t nonce);

// The matrix A-hat of public key seed rho, entry [i][j] = SampleNTT(rho || j || i).
using Matrix = std::array<PolyVec, kK>;
Matrix expand_matrix(std::span<const std::uint8_t, 32> rho);

}  // namespace keldorix::crypto::mlkem768
