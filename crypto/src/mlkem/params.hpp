// ML-KEM-768 parameters (FIPS 203, table 2) and the sizes they imply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldorix::crypto::mlkem768 {

// Degree of the polynomials. kQ is the prime modulus and kK the rank of the vectors and matrix.
inline constexpr std::size_t kN = 256;
inline constexpr std::uint32_t kQ = 3329;
inline constexpr std::size_t kK = 3;
inline constexpr unsigned kEta1 = 2;
inline constexpr unsigned kEta2 = 2;
// Bits kept per coefficient when compressing u and v in a ciphertext.
inline constexpr unsigned kDu = 10;
inline constexpr unsigned kDv = 4;

inline constexpr std::size_t kPolyBytes = 384;                   // ByteEncode_12
inline constexpr std::size_t kPkeSecretBytes = kK * kPolyBytes;  // 1,152
// The encoded t plus the 32-byte seed rho, 1,184 bytes.
inline constexpr std::size_t kPkePublicBytes = kPkeSecretBytes + 32;
inline constexpr std::size_t kU_Bytes = kK * 32 * kDu;  // 960
inline constexpr std::size_t kV_Bytes = 32 * kDv;       // 128
// 960 + 128 = 1,088 bytes.
inline constexpr std::size_t kPkeCiphertextBytes = kU_Bytes + kV_Bytes;

}  // namespace keldorix::crypto::mlkem768
