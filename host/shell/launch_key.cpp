/*
 * Draws 32 random bytes with getrandom, looping because a call can return fewer bytes than asked
 * or fail with EINTR. It returns them as 64 lowercase hex digits and wipes the raw bytes with
 * OPENSSL_cleanse first.
 */
#include "shell/launch_key.hpp"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace keldorix::shell {

std::string draw_launch_key_hex() {
    std::array<unsigned char, 32> key{};
    std::size_t filled = 0;
    while (filled < key.size()) {
        const ssize_t got = getrandom(key.data() + filled, key.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("the system random source failed");
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : key) {
        // High nibble first: the byte 0xA5 becomes "a5".
        hex += digits[b >> 4];
        hex += digits[b & 0xf];
    }
    OPENSSL_cleanse(key.data(), key.size());
    return hex;
}

}  // namespace keldorix::shell
