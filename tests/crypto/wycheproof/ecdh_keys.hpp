// The keys of Wycheproof's three P-256 ECDH files in the forms the product
// takes: the peer's public key as SEC 1 point bytes, our private key as a
// 32-byte big-endian scalar. A form the product has no use for is refused
// with its reason rather than bent into shape.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "crypto/result.hpp"
#include "vectors.hpp"

namespace keldorix::wycheproof {

// How a file gives its keys: DER SubjectPublicKeyInfo (ecdh_secp256r1_test),
// SEC 1 point bytes (…_ecpoint_test) or JSON Web Keys (…_webcrypto_test).
enum class EcdhKeyForm { der, sec1, jwk };

inline const std::string kDerNotNamedP256 =
    "public key DER other than a named-curve P-256 SubjectPublicKeyInfo (the product takes SEC 1 "
    "points)";
inline const std::string kJwkNotEc = "JWK of another key type";
inline const std::string kScalarTooLong = "private key longer than 32 bytes";

// A JWK's coordinates are passed on as 0x04 || x || y whatever its "crv"
// says: a peer's key reaches the product as bare point bytes, so a point
// of another curve must be refused by the point check itself.
crypto::Result<Bytes> ecdh_public_key(const Vector& vector, EcdhKeyForm form);

using Scalar = std::array<std::uint8_t, 32>;
crypto::Result<Scalar> ecdh_private_key(const Vector& vector, EcdhKeyForm form);

}  // namespace keldorix::wycheproof
