// The state as the sessions see it: rooms and their members, kept packets, the
// public ledger and the counts, behind one small interface (RelayState is it; what
// differs between one process and a cluster is below it, in Store and Cluster).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/protocol.hpp"
#include "state/client.hpp"
#include "state/replay.hpp"

namespace keldorix::relay {

// What goes into one client's queue: a frame, or a join's replay (see Replay),
// whose frames count against that client alone.
struct Outgoing {
    Outgoing(Frame frame) : text(std::move(frame)) {}
    Outgoing(std::shared_ptr<Replay> frames) : replay(std::move(frames)) {}

    Frame text;  // null for a replay
    std::shared_ptr<Replay> replay;
};

// A queue a publisher may have to wait for: a receiver's, or the one towards the
// relay's other processes.
class Waitable {
  public:
    // Calls `resume` once, when the queue is back under its bound or gone. The
    // waiting publisher's work runs on the publisher's own executor: the callback
    // it hands in gets there itself (it may be invoked on any thread).
    virtual void when_drained(std::function<void()> resume) = 0;

  protected:
    ~Waitable() = default;
};

// One open WebSocket, as the state sees it. Its methods are safe from any thread,
// never re-enter the state and never block, so a state may call them while it
// holds its own lock.
class Member : public Waitable {
  public:
    // Queue a frame for this client. False when its queue is past its bound: whoever
    // caused the frame should wait for it to drain.
    virtual bool deliver(Outgoing frame) = 0;

  protected:
    ~Member() = default;
};

// What a publish filled: the publisher waits for all of it before it is read again.
struct Backlog {
    // Receivers past their bound. They may close on another thread meanwhile; the
    // server checks they are alive before waiting.
    std::vector<Member*> members;
    // The queue towards the other processes, when it is past its bound.
    Waitable* beyond = nullptr;

    bool empty() const { return members.empty() && !beyond; }
};

struct Stats {
    std::size_t online = 0;      // open WebSockets
    std::uint64_t messages = 0;  // conversation packets relayed
    std::uint64_t chats = 0;     // distinct conversation rooms seen
};

struct LedgerEntry {
    std::string chat_hash;  // digest prefix of the room followed by "…"
    std::string seq;        // JSON number text, as the packet carried it
    std::size_t bytes = 0;
    std::int64_t timestamp_ms = 0;
};

// The methods may be called from any thread, at once: each implementation
// serialises itself. A member passed in stays valid until disconnect() for it has
// returned; after that the state must not touch it.
class State {
  public:
    virtual ~State() = default;

    // `client` is who the member's socket belongs to: the budgets it shares with
    // the client's other sockets.
    virtual void connect(Member& member, std::shared_ptr<Client> client) = 0;
    // Leaves every room the member joined; the others there hear peer_left.
    virtual void disconnect(Member& member) = 0;
    // Answers with joined (and kept packets, or the presence snapshot) or join_refused.
    virtual void join(Member& member, JoinRequest request) = 0;
    virtual void leave(Member& member, const LeaveRequest& request) = 0;
    // Only members publish. frame_bytes: size of the client's message, as published
    // in the ledger.
    virtual Backlog publish(Member& member, const PacketRequest& request,
                            std::size_t frame_bytes) = 0;

    virtual Stats stats() = 0;
    virtual std::vector<LedgerEntry> ledger() = 0;  // newest first
    // Drops kept packets and ledger entries that have outlived their time.
    virtual void expire() = 0;
};

}  // namespace keldorix::relay
