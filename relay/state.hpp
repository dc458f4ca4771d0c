// The relay's shared state behind a small interface: rooms and their members,
// kept packets, the public ledger and the counts. The in-memory store is one
// implementation; a store shared by several relay processes could be another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol.hpp"

namespace keldorix::relay {

// A frame on its way to one client. Replayed frames are also held by the kept
// packet store, so a send queue does not count their bytes against its bound.
struct Outgoing {
    Frame text;
    bool replay = false;
};

// One open WebSocket, as the state sees it.
class Member {
  public:
    // Queue a frame for this client. Never re-enters the state.
    virtual void deliver(Outgoing frame) = 0;

  protected:
    ~Member() = default;
};

struct Stats {
    std::size_t online = 0;      // open WebSockets
    std::uint64_t messages = 0;  // conversation packets relayed
    std::uint64_t chats = 0;     // distinct conversation rooms seen
};

struct LedgerEntry {
    std::string chat_hash;  // room prefix followed by "…"
    std::string seq;        // JSON number text, as the packet carried it
    std::size_t bytes = 0;
    std::int64_t timestamp_ms = 0;
};

class State {
  public:
    virtual ~State() = default;

    virtual void connect(Member& member) = 0;
    // Leaves every room the member joined; the others there hear peer_left.
    virtual void disconnect(Member& member) = 0;
    virtual void join(Member& member, JoinRequest request) = 0;
    // frame_bytes: size of the client's message, as published in the ledger.
    virtual void publish(Member& member, const PacketRequest& request, std::size_t frame_bytes) = 0;

    virtual Stats stats() = 0;
    virtual std::vector<LedgerEntry> ledger() = 0;  // newest first
    // Drops kept packets and ledger entries that have outlived their time.
    virtual void expire() = 0;
};

}  // namespace keldorix::relay
