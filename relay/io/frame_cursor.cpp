/*
 * Follows WebSocket frame boundaries in a byte stream that arrives in pieces of any size. Between
 * calls, advance() keeps either the part of a header seen so far (header_have_ bytes in header_)
 * or the payload bytes still due (payload_left_, while in_payload_ is set). until_frame_end()
 * works on a copy of that state to say how many bytes of the next piece belong to the current
 * frame, without changing anything.
 */
#include "io/frame_cursor.hpp"

#include <algorithm>
#include <limits>

namespace keldorix::relay {

// Returns 0 until both fixed bytes are there. Otherwise the size is 2, plus 2 or 8 when the 7-bit
// length is 126 or 127, plus 4 when the mask bit is set; it ranges from 2 to 14.
std::size_t FrameCursor::header_size(const unsigned char* bytes, std::size_t have) {
    if (have < 2) return 0;
    const unsigned length = bytes[1] & 0x7f;
    const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    const std::size_t mask = (bytes[1] & 0x80) ? 4 : 0;
    return 2 + extended + mask;
}

std::uint64_t FrameCursor::payload_size(const unsigned char* header) {
    const unsigned length = header[1] & 0x7f;
    if (length < 126) return length;
    const std::size_t count = length == 126 ? 2 : 8;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < count; ++i) size = (size << 8) | header[2 + i];
    return size;
}

std::size_t FrameCursor::until_frame_end(std::string_view next) const {
    if (in_payload_) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(next.size(), payload_left_));
    }
    // The header so far and what follows, as far as a header reaches.
    std::array<unsigned char, max_header> header = header_;
    std::size_t have = header_have_;
    for (std::size_t i = 0; have < max_header && i < next.size(); ++i) {
        header[have++] = static_cast<unsigned char>(next[i]);
    }
    const std::size_t size = header_size(header.data(), have);
    // Example: with a fresh cursor and next = 0x81 0x85, four mask bytes, five payload bytes and
    // more, size is 6 and the payload is 5, so 11 is returned.
    if (size == 0 || have < size) return next.size();  // all of it is header
    const std::uint64_t rest = size - header_have_;
    const std::uint64_t payload = payload_size(header.data());
    // A length past what memory holds is Beast's to refuse; hand on what there is.
    if (payload > std::numeric_limits<std::uint64_t>::max() - rest) return next.size();
    return static_cast<std::size_t>(std::min<std::uint64_t>(next.size(), rest + payload));
}

void FrameCursor::advance(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (in_payload_) {
            const auto part = std::min<std::uint64_t>(payload_left_, bytes.size() - at);
            payload_left_ -= part;
            at += static_cast<std::size_t>(part);
            if (payload_left_ == 0) in_payload_ = false;
            continue;
        }
        header_[header_have_++] = static_cast<unsigned char>(bytes[at++]);
        const std::size_t size = header_size(header_.data(), header_have_);
        if (size == 0 || header_have_ < size) continue;
        payload_left_ = payload_size(header_.data());
        header_have_ = 0;
        // A frame with an empty payload leaves in_payload_ false, so the next byte starts a new
        // header.
        in_payload_ = payload_left_ > 0;
    }
}

}  // namespace keldorix::relay
