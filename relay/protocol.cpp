/*
 * Builds the JSON text frames the relay sends and parses what clients send. parse_client_message
 * walks the text once with JsonScanner, decoding only type, chatHash, nick and three payload
 * members, and keeps seq and payload as spans of the input. Any malformed or unrecognised message
 * yields an empty result. packet_frames reuses the client's payload text as it stands in a live
 * frame and, when asked, in a replay frame marked "replayed":true; the two frames share one copy
 * of the payload.
 */
#include "protocol.hpp"

#include <openssl/evp.h>

#include <tuple>

#include "json_scan.hpp"

namespace keldorix::relay {
namespace {

Frame make_frame(const Json& j) {
    return std::make_shared<const FrameText>(dump(j));
}

Json counted(const char* type, std::string_view room, std::size_t peers, std::size_t online) {
    Json j;
    j["type"] = type;
    j["chatHash"] = room;
    j["peers"] = peers;
    j["online"] = online;
    return j;
}

}  // namespace

std::string dump(const Json& value) {
    // Compact output with non-ASCII left as is; invalid UTF-8 is replaced rather than thrown on.
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

bool valid_room_name(std::string_view room, std::size_t max_length) {
    // Only bytes 0x21 to 0x7e pass, so "a b" fails on its space, and any non-ASCII byte fails.
    if (room.empty() || room.size() > max_length) return false;
    for (unsigned char c : room) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

ClientMessage parse_client_message(std::string_view text, const ParseLimits& limits) {
    // The texts read here are decoded; every other value is only checked.
    struct Text {
        bool present = false;
        bool is_string = false;
        std::string value;
    };
    Text type, room, nick;
    std::string_view seq, payload;
    bool seq_is_number = false, payload_is_object = false;
    PacketRequest packet;

    JsonScanner scan(text, limits.max_depth);
    const auto read_text = [&](Text& field) {
        field.present = true;
        field.value.clear();
        field.is_string = scan.peek() == '"';
        // A non-string value is still scanned past so parsing can go on; is_string then rejects it
        // below.
        return field.is_string ? scan.string(&field.value) : scan.value(1);
    };
    const auto span_of = [&](const auto& read) {
        scan.peek();  // past white space: the span starts at the value
        const std::size_t begin = scan.pos();
        const bool ok = read();
        // The span runs from the value's first byte to where the scanner stopped after it.
        return std::pair{ok, text.substr(begin, scan.pos() - begin)};
    };
    // The payload's own members are noted as they pass, so nothing reads it twice.
    const auto read_payload = [&] {
        // Reset because a repeated "payload" member is scanned again and replaces the earlier one.
        packet.members.clear();
        packet.payload_has_replayed = false;
        packet.p_type.clear();
        packet.target_hash.clear();
        packet.avatar_hint.clear();
        if (!scan.take('{')) return false;
        if (scan.take('}')) return true;
        for (;;) {
            if (scan.peek() != '"') return false;
            const std::size_t begin = scan.pos();
            PayloadMember member;
            if (!scan.string(&member.name) || !scan.take(':')) return false;
            // Only these three are decoded. member.text runs from the name's opening quote through
            // the value, e.g. "a":1.
            std::string* decoded = member.name == "pType"        ? &packet.p_type
                                   : member.name == "targetHash" ? &packet.target_hash
                                   : member.name == "avatarHint" ? &packet.avatar_hint
                                                                 : nullptr;
            if (decoded) decoded->clear();
            // A decoded name whose value is not a string is scanned like any other value, and its
            // field stays empty.
            const bool ok = decoded && scan.peek() == '"' ? scan.string(decoded) : scan.value(2);
            if (!ok) return false;
            member.text = text.substr(begin, scan.pos() - begin);
            if (member.name == "replayed") packet.payload_has_replayed = true;
            packet.members.push_back(std::move(member));
            if (scan.take('}')) return true;
            if (!scan.take(',')) return false;
        }
    };

    if (!scan.take('{')) return {};
    if (!scan.take('}')) {
        std::string key;
        for (;;) {
            key.clear();
            if (scan.peek() != '"' || !scan.string(&key) || !scan.take(':')) return {};
            bool ok = true;
            // A repeated member replaces the earlier one, as JSON.parse does.
            if (key == "type") {
                ok = read_text(type);
            } else if (key == "chatHash") {
                ok = read_text(room);
            } else if (key == "nick") {
                ok = read_text(nick);
            } else if (key == "seq") {
                const char first = scan.peek();
                // The number is kept as text, never converted, so its digits pass into frames
                // unchanged.
                seq_is_number = first == '-' || (first >= '0' && first <= '9');
                std::tie(ok, seq) = span_of([&] { return scan.value(1); });
            } else if (key == "payload") {
                payload_is_object = scan.peek() == '{';
                std::tie(ok, payload) =
                    span_of([&] { return payload_is_object ? read_payload() : scan.value(1); });
            } else {
                ok = scan.value(1);
            }
            if (!ok) return {};
            if (scan.take('}')) break;
            if (!scan.take(',')) return {};
        }
    }
    // Anything but white space after the object rejects the whole message.
    if (!scan.at_end()) return {};

    if (!type.is_string || !room.is_string) return {};
    const bool good_name = valid_room_name(room.value, limits.max_room_length);
    if (type.value == "join") {
        if (nick.present && (!nick.is_string || nick.value.size() > limits.max_nick_length)) {
            return {};
        }
        // A join with a bad name is still returned, flagged in its third field, while leave and
        // packet messages with a bad name are dropped. A missing nick gives an empty one.
        return JoinRequest{std::move(room.value), std::move(nick.value), !good_name};
    }
    if (!good_name) return {};
    if (type.value == "leave") return LeaveRequest{std::move(room.value)};
    if (type.value == "packet") {
        // "seq":12 with "payload":{} passes; "seq":"12" fails the number test, and "payload":[]
        // fails the object test.
        if (!seq_is_number || seq.size() > limits.max_seq_length || !payload_is_object) return {};
        packet.room = std::move(room.value);
        packet.seq = seq;
        packet.payload = payload;
        return packet;
    }
    return {};
}

Frame join_refused_frame(std::string_view room, JoinRefusal reason) {
    // Indexed by the enumerator's value, so this order must follow JoinRefusal's.
    static constexpr const char* reasons[] = {"room_limit", "bad_name", "rate", "address_limit"};
    Json j;
    j["type"] = "join_refused";
    j["chatHash"] = room;
    j["reason"] = reasons[static_cast<int>(reason)];
    return make_frame(j);
}

std::string ledger_chat_hash(std::string_view room) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The SHA-256 of the name, of which the first 6 bytes become 12 lowercase hex digits followed
    // by an ellipsis; a byte 0xab gives "ab".
    EVP_Digest(room.data(), room.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 6; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out + "\u2026";
}

Frame joined_frame(std::string_view room, std::size_t peers, std::size_t online) {
    return make_frame(counted("joined", room, peers, online));
}

Frame peer_joined_frame(std::string_view room, std::string_view nick, std::size_t peers,
                        std::size_t online) {
    Json j = counted("peer_joined", room, peers, online);
    j["nick"] = nick;
    return make_frame(j);
}

Frame peer_left_frame(std::string_view room, std::string_view nick, std::size_t peers,
                      std::size_t online) {
    Json j = counted("peer_left", room, peers, online);
    j["nick"] = nick;
    return make_frame(j);
}

std::string FrameText::text() const {
    std::string out;
    out.reserve(size());
    for (auto part : parts()) out += part;
    return out;
}

PacketFrames packet_frames(const PacketRequest& packet, std::size_t online, bool with_replay) {
    std::string head = R"({"type":"packet","chatHash":)";
    // Room names may hold '"' or '\', which dump escapes: a"b becomes "a\"b".
    head += dump(Json(packet.room));
    head += R"(,"seq":)";
    // Inserted verbatim: the parser accepted it only when it begins like a number.
    head += packet.seq;
    head += R"(,"payload":)";
    // The one copy of the payload; a file packet's 28 MB are not copied again.
    auto payload = std::make_shared<const std::string>(packet.payload);

    PacketFrames out;
    // Head, the payload from its first byte, then a tail with the online count:
    // ...,"payload":{...},"online":5}. Replay frames carry no count.
    out.live = std::make_shared<const FrameText>(head, payload, 0,
                                                 R"(,"online":)" + std::to_string(online) + "}");
    if (!with_replay) return out;

    if (packet.payload_has_replayed) {
        // Rare: the sender set it itself. Its members are spliced without it, not re-read.
        std::string body = head + R"({"replayed":true)";
        for (const auto& member : packet.members) {
            if (member.name == "replayed") continue;
            body += ',';
            body += member.text;
        }
        // The first '}' closes the payload and the second closes the frame.
        out.replay = std::make_shared<const FrameText>(body + "}}");
    } else if (packet.members.empty()) {
        out.replay = std::make_shared<const FrameText>(head + R"({"replayed":true}})");
    } else {
        // The payload text starts with its '{'; the kept frame goes on from after it.
        out.replay =
            std::make_shared<const FrameText>(head + R"({"replayed":true,)", payload, 1, "}");
    }
    return out;
}

}  // namespace keldorix::relay
