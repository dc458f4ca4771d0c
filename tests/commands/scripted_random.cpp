// Links in place of the library's random.cpp.
#include "scripted_random.hpp"

#include <algorithm>
#include <stdexcept>

#include "crypto/random.hpp"

namespace keldorix::crypto {
namespace {

// Shared by every draw in the process: `script` holds the scripted bytes and `drawn` counts those
// handed out so far.
Bytes script;
std::size_t drawn = 0;

}  // namespace

void testing::script_randomness(Bytes bytes) {
    script = std::move(bytes);
    drawn = 0;
}

std::size_t testing::randomness_left() {
    return script.size() - drawn;
}

void random_bytes(std::span<std::uint8_t> out) {
    // An overdraw throws before copying, so a failed draw consumes nothing.
    if (out.size() > testing::randomness_left()) {
        throw std::logic_error("a command drew more randomness than the test scripted");
    }
    std::copy_n(script.begin() + static_cast<std::ptrdiff_t>(drawn), out.size(), out.begin());
    drawn += out.size();
}

}  // namespace keldorix::crypto
