/*
 * Builds the RFC 6455 headers of server-to-client text frames and the frames that carry them,
 * either owning their text or pointing at bytes held in a shared block. A frame's first wire piece
 * starts with its header, so size() and text() skip header_size_ bytes of that piece.
 */
#include "io/frame_text.hpp"

namespace keldorix::relay {

std::size_t websocket_header(std::size_t size, char (&out)[10]) {
    std::size_t length = 0;
    out[length++] = static_cast<char>(0x81);  // FIN, text
    // A size of 125 fits in the second byte itself. A size of 300 takes the 126 marker and two
    // big-endian bytes (0x01, 0x2c), four bytes in all. A size of 70000 takes 127 and eight bytes,
    // ten in all, which is why out holds 10.
    if (size < 126) {
        out[length++] = static_cast<char>(size);
    } else if (size <= 0xffff) {
        out[length++] = 126;
        out[length++] = static_cast<char>(size >> 8);
        out[length++] = static_cast<char>(size & 0xff);
    } else {
        out[length++] = 127;
        for (int shift = 56; shift >= 0; shift -= 8) {
            out[length++] = static_cast<char>((size >> shift) & 0xff);
        }
    }
    return length;
}

namespace {

// What the allocator hands out beside an allocation's bytes (its header, rounding),
// and a shared pointer's control block, as glibc and libstdc++ make them.
constexpr std::size_t allocation_overhead = 16;
constexpr std::size_t shared_control = 32;

}  // namespace

FrameText::FrameText(std::string text, std::string id) : own_(std::move(text)), id_(std::move(id)) {
    header_size_ = websocket_header(own_.size(), header_);
    wire_ = {std::string_view(header_, header_size_), own_, {}};
    // libstdc++ keeps strings of up to 15 characters inside the object, so only a larger capacity
    // adds its bytes, the terminator and one allocation's overhead.
    footprint_ = sizeof(FrameText) + shared_control + allocation_overhead +
                 (own_.capacity() > 15 ? own_.capacity() + 1 + allocation_overhead : 0);
}

FrameText::FrameText(std::array<std::string_view, 3> wire, std::size_t header_size,
                     std::size_t footprint, std::string id)
    : header_{},
      wire_(wire),
      header_size_(header_size),
      footprint_(footprint),
      id_(std::move(id)) {}

std::size_t FrameText::size() const {
    return wire_[0].size() + wire_[1].size() + wire_[2].size() - header_size_;
}

std::string FrameText::text() const {
    std::string out;
    out.reserve(size());
    out += wire_[0].substr(header_size_);
    out += wire_[1];
    out += wire_[2];
    return out;
}

}  // namespace keldorix::relay
