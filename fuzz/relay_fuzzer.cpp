// libFuzzer target for the relay: arbitrary client messages from a few sockets go
// through message reading and the relay state (joins, leaves, packets, presence,
// kept packets, ledger) with small limits, so that evictions and refusals happen.
// Every frame the relay would write must be well-formed JSON.
//
// Input: messages separated by NUL bytes. Each message's first byte picks the
// socket (low two bits) and, rarely, closes it or ages the state; the rest is the
// text of a WebSocket text frame (skipped unless valid UTF-8, as the stream checks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "protocol/json_scan.hpp"
#include "protocol/protocol.hpp"
#include "state/memory_store.hpp"
#include "state/relay_state.hpp"

namespace {

using namespace keldorix::relay;

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

void check_json(const Frame& frame) {
    const std::string text = frame->text();
    JsonScanner scan(text, 64);
    if (!scan.value(0) || !scan.at_end()) abort();  // a client would fail to read it
}

struct FakeMember final : Member {
    std::size_t frames = 0;
    bool deliver(Outgoing out) override {
        if (out.replay) {
            for (const Frame& frame : out.replay->take(SIZE_MAX)) check_json(frame);
        } else {
            check_json(out.text);
        }
        return ++frames % 7 != 0;  // now and then "full", so publishers get a backlog
    }
    void when_drained(std::function<void()> resume) override { resume(); }
};

Limits small_limits() {
    Limits l;
    l.max_rooms_per_socket = 4;
    l.max_room_length = 24;
    l.max_presence_bytes = 600;
    l.socket_joins = {1e9, 1e9};
    l.announcements = {1e9, 6};
    l.requests = {1e9, 6};
    return l;
}

Retention small_retention() {
    Retention r;
    r.keep_per_room = 4;
    r.keep_total_bytes = 2048;
    r.keep_room_bytes = 1024;
    r.keep_sender_bytes = 1536;
    r.ledger_size = 16;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Limits limits = small_limits();
    static const Retention retention = small_retention();
    MemoryStore store(retention);
    Alone alone;
    RelayState state(limits, store, alone);
    const auto anyone = std::make_shared<UnlimitedClient>();
    FakeMember members[4];
    bool connected[4] = {};
    const ParseLimits parse{limits.max_room_length, limits.max_nick_length};

    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find('\0');
        std::string_view chunk = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (chunk.empty()) continue;
        const unsigned char control = static_cast<unsigned char>(chunk[0]);
        const std::string_view text = chunk.substr(1);
        FakeMember& member = members[control & 3];
        bool& on = connected[control & 3];
        if (!on) {
            state.connect(member, anyone);
            on = true;
        }
        if (control == 0xFF) {
            state.disconnect(member);
            on = false;
            continue;
        }
        if (control == 0xFE) {
            state.expire();
            continue;
        }
        if (!valid_utf8(text)) continue;
        auto message = parse_client_message(text, parse);
        if (auto* join = std::get_if<JoinRequest>(&message)) {
            state.join(member, std::move(*join));
        } else if (auto* leave = std::get_if<LeaveRequest>(&message)) {
            state.leave(member, *leave);
        } else if (auto* packet = std::get_if<PacketRequest>(&message)) {
            // The replayed copy must read as JSON too, with the flag set once.
            const auto frames = packet_frames(*packet, 1, true);
            check_json(frames.live);
            if (frames.replay) check_json(frames.replay);
            state.publish(member, *packet, text.size());
        }
    }
    for (const auto& entry : state.ledger()) {
        if (entry.chat_hash.size() != 12 + 3) abort();  // 12 digits and "…"
    }
    state.stats();
    for (int i = 0; i < 4; ++i) {
        if (connected[i]) state.disconnect(members[i]);
    }
    return 0;
}
