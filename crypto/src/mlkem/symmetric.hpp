// The hash functions of FIPS 203 section 4.1, on OpenSSL's SHA-3 family.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "../openssl_handles.hpp"
#include "crypto/bytes.hpp"

namespace keldorix::crypto::mlkem768 {

using Bytes32 = std::span<const std::uint8_t, 32>;

// G(c) = SHA3-512(c), split into two 32-byte halves.
struct GOutput {
    SecretArray<32> first;
    SecretArray<32> second;
};
GOutput hash_g(std::initializer_list<std::span<const std::uint8_t>> parts);

// H(s) = SHA3-256(s).
std::array<std::uint8_t, 32> hash_h(std::span<const std::uint8_t> data);

// J(s) = SHAKE256(s, 32 bytes).
SecretArray<32> hash_j(std::initializer_list<std::span<const std::uint8_t>> parts);

// PRF_eta(s, b) = SHAKE256(s || b, 64 * eta bytes).
void prf(Bytes32 seed, std::uint8_t nonce, std::span<std::uint8_t> out);

// SHAKE128 over a fixed input, read as a stream. OpenSSL 3.0 can squeeze a
// XOF only once, so the absorbed state is kept and longer outputs are taken
// from copies of it (a longer SHAKE output begins with the shorter one).
class Shake128Stream {
  public:
    explicit Shake128Stream(std::span<const std::uint8_t> input);
    // Byte `index` of the output stream.
    std::uint8_t at(std::size_t index);

  private:
    ossl::MdCtx absorbed_;
    std::vector<std::uint8_t> output_;
};

}  // namespace keldorix::crypto::mlkem768
