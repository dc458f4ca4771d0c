// Shared by HMAC and HKDF: a keyed HMAC-SHA-256 context that can be
// duplicated per block instead of re-keyed.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/hash.hpp"
#include "openssl_handles.hpp"

namespace keldorix::crypto {

ossl::MacCtx hmac_sha256_keyed(std::span<const std::uint8_t> key);
void hmac_sha256_finish(EVP_MAC_CTX* ctx, std::span<std::uint8_t, kSha256Bytes> out);

}  // namespace keldorix::crypto
