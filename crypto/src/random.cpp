#include "crypto/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace keldorix::crypto {

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // Without flags getrandom blocks until the kernel pool is seeded and
        // then never fails short of a broken system.
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Keys made from anything weaker would be worse than no keys at all.
            std::fputs("keldorix: the system random source failed\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace keldorix::crypto
