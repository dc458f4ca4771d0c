// The JSON messages a client exchanges with the relay: room joins, packets
// in a conversation's room, and presence announcements and connection
// requests in the shared presence room; and what a client makes of each
// message that arrives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/p256.hpp"
#include "protocol/identity.hpp"
#include "protocol/packet.hpp"

namespace keldorix::peer {

inline constexpr std::string_view kPresenceRoom = "__presence__";

std::string join_message(std::string_view room, std::string_view nick);
// The packet's members but `v` and `seq`, in its room; `seq` rides in the envelope.
std::string packet_message(std::string_view chat_id, const Json& packet);
std::string presence_message(const Identity& me, std::int64_t now_ms);
// A request that the owner of `peer_key` connect back, named by its address hash.
std::string conn_request_message(const Identity& me, const crypto::P256Public& peer_key,
                                 std::int64_t now_ms);

// Who an announcement or a request comes from, taken from its key alone: a
// valid nick field, a bundle whose key is a point on the curve, and an
// avatar hint that is that key's. The nick is the one the key derives.
struct Sender {
    crypto::P256Public key;
    std::string id;    // hex of the identity hash
    std::string nick;  // derived from the key
    std::string hint;
    std::string bundle;
};
std::optional<Sender> sender_of(const Json& payload);

// One frame from the relay, as a client acts on it.
struct Incoming {
    enum class Kind {
        ignored,
        presence,      // payload: an announcement by someone else
        conn_request,  // payload: a request (for whom is still to check)
        packet,        // a conversation packet: room and the packet to read
        peer_left,     // nick
        join_refused,  // room, reason
    };
    Kind kind = Kind::ignored;
    Json payload;
    std::string room;  // "…" removed
    Json packet;       // v, type, the envelope's seq, then the payload's members
    std::string nick;
    std::string reason;
};
Incoming classify(const Json& message, std::string_view own_nick);

// Whether a packet delivered in `room` belongs to the conversation `chat_id`:
// either starts with the other's first 8 characters (the relay may name a
// room by a prefix).
bool matches_room(std::string_view chat_id, std::string_view room);

// A failure that is not reported: the relay sent the packet again, or its
// position has been read or passed over.
bool is_stale(const Json& packet, std::uint64_t recv_seq);

}  // namespace keldorix::peer
