// Randomness from the operating system's source.
#pragma once

#include <cstdint>
#include <span>

namespace keldorix::crypto {

// Fills `out` from the kernel's random source. If the source cannot deliver,
// the process ends: there is no weaker fallback.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace keldorix::crypto
