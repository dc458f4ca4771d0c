// Hex text: lower case out, either case in, two digits per byte, nothing else.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"
#include "crypto/result.hpp"

namespace keldorix::crypto {

// Lower-case digits; runs in time independent of the byte values.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Rejects with "Odd number of digits" (tested first) or
// "Invalid character 'c' at position i" (i = byte position of the first bad
// character). Digits are decoded without branching on their values.
Result<Bytes> hex_decode(std::string_view text);
Result<SecretBytes> hex_decode_secret(std::string_view text);

}  // namespace keldorix::crypto
