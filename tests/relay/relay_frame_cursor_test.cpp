// The read-ahead hands Beast one client frame at a time: whatever sizes the reads
// and the arriving pieces have, no read may reach past the end of the frame it
// starts in, and a read that may take a whole frame takes it to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "io/frame_cursor.hpp"

namespace keldorix::relay {
namespace {

// A frame's header and payload; the payload's bytes do not matter here.
std::string frame(std::size_t payload, bool masked, unsigned char opcode = 0x1) {
    std::string out(1, static_cast<char>(0x80 | opcode));
    const char mask_bit = masked ? static_cast<char>(0x80) : 0;
    if (payload < 126) {
        out += static_cast<char>(mask_bit | payload);
    } else if (payload <= 0xffff) {
        out += static_cast<char>(mask_bit | 126);
        out += static_cast<char>(payload >> 8);
        out += static_cast<char>(payload & 0xff);
    } else {
        out += static_cast<char>(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((payload >> shift) & 0xff);
    }
    if (masked) out += "\x11\x22\x33\x44";
    out += std::string(payload, 'p');
    return out;
}

struct Stream {
    std::string bytes;
    std::vector<std::size_t> ends;  // offsets where frames end

    void add(const std::string& f) {
        bytes += f;
        ends.push_back(bytes.size());
    }
};

struct Reading {
    const char* name;
    std::size_t arrives;  // bytes that come off the socket at a time
    std::size_t asks;     // the most one read asks for
};

TEST(RelayFrameCursor, ReadsStopAtFrameEndsHoweverTheBytesArrive) {
    Stream stream;
    for (const std::size_t payload : {0, 1, 125, 126, 300, 65535, 65536, 70000}) {
        stream.add(frame(payload, true));
    }
    stream.add(frame(4, true, 0x9));  // a ping among the messages
    stream.add(frame(20, false));     // unmasked: Beast refuses it, the cursor still counts it
    stream.add(frame(3, true));

    const Reading readings[] = {
        {"everything at once, large reads", 1 << 20, 1 << 20},
        {"everything at once, Beast's 1,536-byte reads", 1 << 20, 1536},
        {"byte by byte", 1, 1 << 20},
        {"7-byte pieces, 5-byte reads", 7, 5},
        {"64 KiB pieces, large reads", 64 * 1024, 1 << 20},
    };
    for (const auto& reading : readings) {
        SCOPED_TRACE(reading.name);
        FrameCursor cursor;
        std::size_t arrived = 0, taken = 0;
        std::size_t next_end = 0;  // index into stream.ends
        while (taken < stream.bytes.size()) {
            if (taken == arrived)
                arrived = std::min(stream.bytes.size(), arrived + reading.arrives);
            const std::string_view held =
                std::string_view(stream.bytes).substr(taken, arrived - taken);
            const std::size_t may = cursor.until_frame_end(held);
            ASSERT_GT(may, 0u);
            ASSERT_LE(may, held.size());
            const std::size_t n = std::min(may, reading.asks);
            const std::size_t frame_end = stream.ends[next_end];
            ASSERT_LE(taken + n, frame_end) << "a read went past the end of a frame at " << taken;
            // Whole frames held and asked for are taken to their end.
            if (arrived >= frame_end && reading.asks >= frame_end - taken) {
                EXPECT_EQ(taken + n, frame_end);
            }
            cursor.advance(held.substr(0, n));
            taken += n;
            if (taken == frame_end) ++next_end;
        }
        EXPECT_EQ(next_end, stream.ends.size());
    }
}

}  // namespace
}  // namespace keldorix::relay
