// The JSON messages that cross a relay socket, in both directions.
//
// Client to relay: {"type":"join","chatHash":ROOM,"nick":NICK},
// {"type":"leave","chatHash":ROOM} and
// {"type":"packet","chatHash":ROOM,"seq":NUMBER,"payload":OBJECT}. Anything else
// is dropped without an answer. A message is read once, by the validating scanner:
// payloads are checked for well-formed JSON and then passed on byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "io/frame_text.hpp"

namespace keldorix::relay {

using Json = nlohmann::ordered_json;  // keeps a payload's members in the sender's order

inline constexpr std::string_view presence_room = "__presence__";

struct JoinRequest {
    std::string room;  // as sent; checked by valid_room_name unless bad_name
    std::string nick;
    bool bad_name = false;  // answered with a refusal rather than dropped
};

struct LeaveRequest {
    std::string room;
};

// One top-level member of a payload: its decoded name and its `"name":value` text.
struct PayloadMember {
    std::string name;
    std::string_view text;
};

// Points into the received message: valid only while that message is handled.
struct PacketRequest {
    std::string room;
    std::string_view seq;                // JSON number text, as it came
    std::string_view payload;            // JSON object text, as it came, byte for byte
    std::vector<PayloadMember> members;  // top level, in the sender's order
    bool payload_has_replayed = false;   // the sender set "replayed" itself
    // Decoded string members the presence room acts on; empty when absent or not text.
    std::string p_type;
    std::string target_hash;
    std::string avatar_hint;
    std::string bundle;
};

struct ParseLimits {
    std::size_t max_room_length = 64;
    std::size_t max_nick_length = 64;
    std::size_t max_depth = 32;
    std::size_t max_seq_length = 64;
};

// monostate: not a message the relay acts on (bad JSON, unknown type, bad fields).
using ClientMessage = std::variant<std::monostate, JoinRequest, PacketRequest, LeaveRequest>;

ClientMessage parse_client_message(std::string_view text, const ParseLimits& limits);

// Room names are printable ASCII without spaces, so the ledger can cut them anywhere.
bool valid_room_name(std::string_view room, std::size_t max_length);

Frame joined_frame(std::string_view room, std::size_t peers, std::size_t online);
Frame peer_joined_frame(std::string_view room, std::string_view nick, std::size_t peers,
                        std::size_t online);
Frame peer_left_frame(std::string_view room, std::string_view nick, std::size_t peers,
                      std::size_t online);
// Why a join was refused; the texts are part of the protocol.
enum class JoinRefusal { room_limit, bad_name, rate, address_limit };
Frame join_refused_frame(std::string_view room, JoinRefusal reason);

// What the public ledger shows for a room: the first 12 hex digits of SHA-256 over
// the name, then "…". A one-way digest, so the ledger never gives the name away.
std::string ledger_chat_hash(std::string_view room);
// Whether an announced avatarHint is the address the page derives from the key in
// the announced bundle (its JSON text): the first 8 bytes of SHA-256 over the raw
// P-256 key in `ecdh`, as 16 lower-case hex digits. Only such a hint is an address
// that connection requests go to.
bool hint_matches_bundle(std::string_view hint, std::string_view bundle);
// Whether `text` has the ledger's form (for entries read back from a shared store).
bool is_ledger_chat_hash(std::string_view text);
// Whether `text` is one JSON number and nothing else, as a packet's seq must be.
bool is_json_number(std::string_view text, std::size_t max_length = 64);

// A packet as delivered live (with the online count) and, when asked for, as kept
// for later joiners ("replayed": true inside the payload).
struct PacketFrames {
    Frame live;
    Frame replay;
};
// `id` goes with the live frame (see FrameText::id).
PacketFrames packet_frames(const PacketRequest& packet, std::size_t online, bool with_replay,
                           std::string id = {});

// Text of a JSON value as the relay writes it (invalid UTF-8 replaced, never thrown).
std::string dump(const Json& value);

}  // namespace keldorix::relay
