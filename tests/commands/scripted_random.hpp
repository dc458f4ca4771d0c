// Stands in for the operating system's random source in the known-answer
// runs of the commands: what a command draws (a nonce, an ephemeral scalar,
// the KEM's m) is what a test vector fixes, handed out in order.
#pragma once

#include <cstddef>

#include "crypto/bytes.hpp"

namespace keldorix::crypto::testing {

// Replaces whatever is left of the previous script.
void script_randomness(Bytes bytes);

// Bytes not drawn yet. A draw beyond the script throws.
std::size_t randomness_left();

}  // namespace keldorix::crypto::testing
