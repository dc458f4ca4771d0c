/*
 * Hashes a byte span with SHA-256 through OpenSSL's one-shot EVP_Digest and hands ossl::check a
 * condition that holds only when the call succeeds and fills the whole digest.
 */
#include <openssl/evp.h>

#include "crypto/hash.hpp"
#include "openssl_handles.hpp"

namespace keldorix::crypto {

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    Sha256Digest digest{};
    unsigned int size = 0;
    ossl::check(
        EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1 &&
            size == digest.size(),
        "SHA-256 failed");
    return digest;
}

}  // namespace keldorix::crypto
