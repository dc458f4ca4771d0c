// Text as the page reads it. The page runs on JavaScript strings (UTF-16),
// JSON numbers and Web APIs; where a peer must decide exactly as the page
// does, these helpers give the same answer for the same input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"

namespace keldorix::peer {

// The page's hex reader: white space is removed, then the text is read as
// pairs of UTF-16 units (a last single one is ignored); a pair that is not
// two hex digits reads as 0. Empty when no pair is left.
std::optional<crypto::Bytes> page_hex_bytes(std::string_view text);

// The text without any white space (JavaScript's \s).
std::string remove_space(std::string_view text);

// Exactly `length` hex digits of either case, nothing else.
bool is_hex(std::string_view text, std::size_t length);

// 1 to 20 of A-Z a-z 0-9 _ - . ! ~ @ # + and space.
bool valid_nick(std::string_view text);

// White space at either end removed, as String.prototype.trim does.
std::string_view trim_text(std::string_view text);

// UTF-8 decoded as TextDecoder does: a leading byte-order mark dropped, each
// maximal invalid part replaced by U+FFFD.
std::string decode_utf8(std::span<const std::uint8_t> bytes);

}  // namespace keldorix::peer
