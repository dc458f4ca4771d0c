// The command error texts the page is given, spelled out as it expects them.
#pragma once

namespace keldorix::commands::testing {

inline constexpr char kOdd[] = "Odd number of digits";
inline constexpr char kKeySize[] = "Key moet 32 bytes zijn";
inline constexpr char kHkdfTooLong[] = "HKDF expand failed";
inline constexpr char kDecryptionFailed[] = "Decryption failed — wrong key or tampered message";
inline constexpr char kBadEcdh[] = "Invalid key: Ongeldige ECDH public key";
inline constexpr char kBadKemPublic[] = "Invalid key: Ongeldige KEM public key";
inline constexpr char kBadKemSecret[] = "Invalid key: Ongeldige KEM secret key";
inline constexpr char kBadKemCiphertext[] = "KEM error: Ongeldige ciphertext";

}  // namespace keldorix::commands::testing
