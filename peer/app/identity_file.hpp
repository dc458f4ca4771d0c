// The identity file: the secrets an identity is made from, in a text file
// only its owner may read.
//
//   keldorix-peer identity 1
//   p256-private-key: <64 hex digits: the P-256 scalar, big-endian>
//   ml-kem-768-seed: <128 hex digits: d || z of FIPS 203 key generation>
//
// The public keys, the nick and the bundle follow from these. The ML-KEM-768
// key pair is expanded as FIPS 203 does (G(d || k)), so the same seed gives
// the same keys in any FIPS 203 implementation.
#pragma once

#include <string>

#include "crypto/result.hpp"
#include "protocol/identity.hpp"

namespace keldorix::peer {

// Writes fresh secrets to `path`, created with mode 0600; an existing file is
// never overwritten.
crypto::Result<IdentitySecrets> create_identity_file(const std::string& path,
                                                     const RandomSource& random);

// Reads the secrets back. Refused when the file is readable or writable by
// others than its owner, or does not hold the format above.
crypto::Result<IdentitySecrets> read_identity_file(const std::string& path);

// The file's text for these secrets (wiped memory).
crypto::SecretBytes identity_file_text(const IdentitySecrets& secrets);

// The secrets in a file's text.
crypto::Result<IdentitySecrets> parse_identity_file(std::span<const std::uint8_t> text);

}  // namespace keldorix::peer
