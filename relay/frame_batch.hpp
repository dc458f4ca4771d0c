// Several server-to-client frames as one gathered write. The WebSocket headers are
// built here (unmasked text frames with FIN set, RFC 6455 length encoding); the
// header and the short texts around a payload are copied into one scratch string,
// and each shared payload is written from where it lies, never copied.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "net.hpp"
#include "protocol.hpp"

namespace keldorix::relay {

class FrameBatch {
  public:
    void clear() {
        scratch_.clear();
        pieces_.clear();
        buffers_.clear();
    }

    void add(const FrameText& frame) {
        const auto parts = frame.parts();
        append_header(frame.size());
        copy(parts[0]);
        if (!parts[1].empty()) pieces_.push_back({parts[1].data(), 0, parts[1].size()});
        copy(parts[2]);
    }

    // Valid until the next clear() or add(), and as long as the frames added live.
    const std::vector<net::const_buffer>& buffers() {
        buffers_.clear();
        buffers_.reserve(pieces_.size());
        for (const Piece& piece : pieces_) {
            const char* base = piece.data ? piece.data : scratch_.data() + piece.offset;
            buffers_.push_back(net::buffer(base, piece.size));
        }
        return buffers_;
    }

  private:
    // Either a span of the scratch string (data null; the string may still move while
    // frames are added) or a payload held by a frame.
    struct Piece {
        const char* data;
        std::size_t offset;
        std::size_t size;
    };

    void append_header(std::size_t size) {
        char header[10];
        std::size_t length = 0;
        header[length++] = static_cast<char>(0x81);  // FIN, text
        if (size < 126) {
            header[length++] = static_cast<char>(size);
        } else if (size <= 0xffff) {
            header[length++] = 126;
            header[length++] = static_cast<char>(size >> 8);
            header[length++] = static_cast<char>(size & 0xff);
        } else {
            header[length++] = 127;
            for (int shift = 56; shift >= 0; shift -= 8) {
                header[length++] = static_cast<char>((size >> shift) & 0xff);
            }
        }
        copy({header, length});
    }

    void copy(std::string_view text) {
        if (text.empty()) return;
        if (pieces_.empty() || pieces_.back().data) {
            pieces_.push_back({nullptr, scratch_.size(), 0});
        }
        scratch_ += text;
        pieces_.back().size += text.size();
    }

    std::string scratch_;
    std::vector<Piece> pieces_;
    std::vector<net::const_buffer> buffers_;
};

}  // namespace keldorix::relay
