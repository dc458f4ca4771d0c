// Where a client's WebSocket frames begin and end in the bytes read off its socket
// (RFC 6455: a 2-byte header, then 2 or 8 bytes of extended length, then a 4-byte
// mask key when the mask bit is set, then the payload). The read-ahead uses it to
// hand Beast one frame per read, never the start of the next: Beast then has nothing
// buffered after a message, so the next message is a read of its own, which the
// read-ahead can serve at once from memory. Only lengths are looked at; whether a
// frame is valid is Beast's to decide.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keldorix::relay {

class FrameCursor {
  public:
    // How many of `next` (the bytes that follow those advanced over so far) belong to
    // the frame under way, or all of them when its header is not yet whole.
    std::size_t until_frame_end(std::string_view next) const;

    // Moves past bytes handed on.
    void advance(std::string_view bytes);

  private:
    static constexpr std::size_t max_header = 14;

    // The header's full size once its first two bytes are known, else 0.
    static std::size_t header_size(const unsigned char* bytes, std::size_t have);
    static std::uint64_t payload_size(const unsigned char* header);

    std::array<unsigned char, max_header> header_{};
    std::size_t header_have_ = 0;     // bytes of the current header seen so far
    std::uint64_t payload_left_ = 0;  // payload bytes still to come once the header is whole
    bool in_payload_ = false;
};

}  // namespace keldorix::relay
