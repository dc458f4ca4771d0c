// The relay's other processes, when several share rooms (RedisCluster), or none
// (Alone): what crosses to them, and what the state is told of what comes from them.
//
// The relay state calls every Cluster method with its own lock held: a cluster
// queues its work and returns, never blocks, and never calls back into the state
// from inside a call. What comes from the other processes reaches the state
// through ClusterEvents, called with no lock of the cluster's held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "state/state.hpp"

namespace keldorix::relay {

class Cluster {
  public:
    virtual ~Cluster() = default;

    // The first local member joined the room / the last one left it.
    virtual void room_opened(std::string_view room) = 0;
    virtual void room_closed(std::string_view room) = 0;
    // A frame for the room's members on the other processes.
    virtual void forward(std::string_view room, const Frame& frame) = 0;
    // A conversation packet's id, by which a joiner tells a kept copy from a live
    // one; empty when no other process can send it both. Any thread, no lock.
    virtual std::string packet_id() = 0;
    // A conversation packet for the room's members elsewhere, by its id.
    virtual void forward_packet(std::string_view room, const std::string& id,
                                const Frame& frame) = 0;

    // Presence: a local member's latest announcement (`key` is its text without the
    // time stamp), its end, and a connection request for whoever announced `target`.
    virtual void announce(std::uint64_t member, const std::string& key, const Frame& frame) = 0;
    virtual void withdraw(std::uint64_t member) = 0;
    virtual void request(std::string_view target, const Frame& frame) = 0;

    // Open sockets over every process, given this one's. Any thread, no lock.
    virtual std::size_t online(std::size_t local) = 0;
    // The queue towards the other processes when it is past its bound (what a
    // publisher waits for, as for a slow receiver); null otherwise.
    virtual Waitable* backlog() = 0;
};

// What the other processes tell the state; each call takes the state's lock.
class ClusterEvents {
  public:
    // A frame from another process for the local members of a room (a packet's
    // carries its id: FrameText::id).
    virtual void remote_frame(std::string_view room, const Frame& frame) = 0;
    // Presence on other processes, by an origin naming the process and its socket.
    virtual void remote_announcement(const std::string& origin, const std::string& key,
                                     Frame frame) = 0;
    virtual void remote_withdrawal(const std::string& origin) = 0;
    virtual void remote_request(std::string_view target, const Frame& frame) = 0;
    // Drops the announcements of origins that `gone` names (a process that died).
    virtual void forget_remote(const std::function<bool(std::string_view origin)>& gone) = 0;
    // Hands every local member's latest announcement to the cluster again, for a
    // process whose presence room has just opened.
    virtual void announce_all() = 0;
    // Open sockets of this process. No lock.
    virtual std::size_t local_members() const = 0;

  protected:
    ~ClusterEvents() = default;
};

// A relay on its own: nothing crosses.
class Alone final : public Cluster {
  public:
    void room_opened(std::string_view) override {}
    void room_closed(std::string_view) override {}
    void forward(std::string_view, const Frame&) override {}
    std::string packet_id() override { return {}; }
    void forward_packet(std::string_view, const std::string&, const Frame&) override {}
    void announce(std::uint64_t, const std::string&, const Frame&) override {}
    void withdraw(std::uint64_t) override {}
    void request(std::string_view, const Frame&) override {}
    std::size_t online(std::size_t local) override { return local; }
    Waitable* backlog() override { return nullptr; }
};

}  // namespace keldorix::relay
