/*
 * Zeroes memory with OPENSSL_cleanse, skipping null pointers and zero sizes.
 */
#include "crypto/bytes.hpp"

#include <openssl/crypto.h>

namespace keldorix::crypto {

void wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace keldorix::crypto
