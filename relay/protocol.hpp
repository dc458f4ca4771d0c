// The JSON messages that cross a relay socket, in both directions.
//
// Client to relay: {"type":"join","chatHash":ROOM,"nick":NICK} and
// {"type":"packet","chatHash":ROOM,"seq":NUMBER,"payload":OBJECT}. Anything else
// is dropped without an answer.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace keldorix::relay {

using Json = nlohmann::ordered_json;  // keeps a payload's members in the sender's order

inline constexpr std::string_view presence_room = "__presence__";

struct JoinRequest {
    std::string room;
    std::string nick;
};

struct PacketRequest {
    std::string room;
    Json seq;      // a JSON number, passed on as it came
    Json payload;  // a JSON object, passed on as it came
};

struct ParseLimits {
    std::size_t max_room_length = 64;
    std::size_t max_nick_length = 64;
    std::size_t max_depth = 32;
};

// monostate: not a message the relay acts on (bad JSON, unknown type, bad fields).
using ClientMessage = std::variant<std::monostate, JoinRequest, PacketRequest>;

ClientMessage parse_client_message(std::string_view text, const ParseLimits& limits);

// Room names are printable ASCII without spaces, so the ledger can cut them anywhere.
bool valid_room_name(std::string_view room, std::size_t max_length);

// Frames the relay sends. Every frame is built once and shared by all recipients.
using Frame = std::shared_ptr<const std::string>;

Frame joined_frame(std::string_view room, std::size_t peers, std::size_t online);
Frame peer_joined_frame(std::string_view room, std::string_view nick, std::size_t peers,
                        std::size_t online);
Frame peer_left_frame(std::string_view room, std::string_view nick, std::size_t peers,
                      std::size_t online);
// A packet as delivered live (with the online count) and, when asked for, as kept
// for later joiners ("replayed": true inside the payload). The payload must be an
// object; it may be modified.
struct PacketFrames {
    Frame live;
    Frame replay;
};
PacketFrames packet_frames(std::string_view room, const Json& seq, Json& payload,
                           std::size_t online, bool with_replay);

// Text of a JSON value as the relay writes it (invalid UTF-8 replaced, never thrown).
std::string dump(const Json& value);

}  // namespace keldorix::relay
