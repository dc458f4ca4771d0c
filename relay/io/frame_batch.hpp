// Several server-to-client frames as one gathered write. Each frame carries its
// WebSocket header beside its text (see FrameText), so the batch is only the list
// of where their bytes lie: nothing is copied.
#pragma once

#include <vector>

#include "io/frame_text.hpp"
#include "io/net.hpp"

namespace keldorix::relay {

class FrameBatch {
  public:
    void clear() { buffers_.clear(); }

    // `frame` must live until the batch is cleared or written.
    void add(const FrameText& frame) {
        for (const std::string_view piece : frame.wire()) {
            if (!piece.empty()) buffers_.push_back(net::buffer(piece.data(), piece.size()));
        }
    }

    const std::vector<net::const_buffer>& buffers() const { return buffers_; }

  private:
    std::vector<net::const_buffer> buffers_;
};

}  // namespace keldorix::relay
