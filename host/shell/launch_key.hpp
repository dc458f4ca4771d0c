// The per-launch bridge key: 32 bytes from the OS random source, as hex.
#pragma once

#include <string>

namespace keldorix::shell {

// Throws std::runtime_error when the random source fails; there is no
// weaker fallback.
std::string draw_launch_key_hex();

}  // namespace keldorix::shell
