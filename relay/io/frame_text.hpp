// A frame the relay sends: built once, shared by all its recipients, written as one
// WebSocket message. It carries its own WebSocket header (unmasked text frame, FIN
// set, RFC 6455 length encoding), so a batch of frames is written from where they
// lie, without copying. A packet's live and kept frames are views into one block
// that holds the payload once (see packet_frames).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace keldorix::relay {

// The header of a server-to-client text frame of `size` bytes; returns its length.
std::size_t websocket_header(std::size_t size, char (&out)[10]);

class FrameText {
  public:
    // A frame of one text, kept here.
    // `id`: the packet's, when a joiner may get the packet twice (see Replay).
    explicit FrameText(std::string text, std::string id = {});
    // A frame whose bytes (its header first, `header_size` bytes, then the text) are
    // the pieces of `wire`, held elsewhere for as long as this frame lives, in a
    // block of `footprint` bytes of memory in all.
    FrameText(std::array<std::string_view, 3> wire, std::size_t header_size, std::size_t footprint,
              std::string id = {});

    FrameText(const FrameText&) = delete;
    FrameText& operator=(const FrameText&) = delete;

    // What goes on the socket, header included; empty pieces are skipped.
    const std::array<std::string_view, 3>& wire() const { return wire_; }
    // The text alone.
    std::size_t size() const;
    std::string text() const;  // in one string (tests, the backplane)
    // The memory that keeping this frame keeps, its allocations included: what a
    // budget for kept frames counts.
    std::size_t footprint() const { return footprint_; }
    const std::string& id() const { return id_; }

  private:
    char header_[10];
    std::string own_;
    std::array<std::string_view, 3> wire_;
    std::size_t header_size_;
    std::size_t footprint_;
    std::string id_;
};
using Frame = std::shared_ptr<const FrameText>;

}  // namespace keldorix::relay
