/*
 * Builds the JSON frames sent to the relay and sorts the frames that arrive. packet_message strips
 * v and seq from a conversation packet and moves seq into the envelope. classify rebuilds the
 * packet on arrival: it restores v, defaults type to "text" and takes seq back from the envelope.
 * Presence announcements and connection requests travel as packets in the shared presence room,
 * with the send time as seq. sender_of then derives their sender from the bundle's key.
 * matches_room and is_stale filter a rebuilt packet before it is read.
 */
#include "protocol/relay_messages.hpp"

#include <cmath>
#include <cstdlib>

#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "protocol/address.hpp"
#include "protocol/page_text.hpp"

namespace keldorix::peer {
namespace {

// `value !== text` where only a string can be equal.
bool same_text(const Json* value, std::string_view text) {
    return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

std::string text_of(const Json* value) {
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Here the envelope seq is the send time in milliseconds, not a chain position; classify never
// treats presence-room frames as conversation packets.
std::string packet_in_presence_room(const Json& payload, std::int64_t now_ms) {
    return Json{
        {"type", "packet"}, {"chatHash", kPresenceRoom}, {"seq", now_ms}, {"payload", payload}}
        .dump();
}

// The relay names a room whole or as a prefix followed by "…"; the first
// "…" goes.
std::string room_text(const Json* chat_hash) {
    std::string room = text_of(chat_hash);
    static constexpr std::string_view ellipsis = "\xE2\x80\xA6";
    // Only the first ellipsis is erased, so "abcd1234…" becomes "abcd1234". A missing or
    // non-string chatHash gives an empty room.
    if (const auto at = room.find(ellipsis); at != std::string::npos)
        room.erase(at, ellipsis.size());
    return room;
}

// A number as JavaScript's `<` coerces a JSON value; NaN when it gives none.
double as_number(const Json* value) {
    if (!value) return std::nan("");
    // Any JSON number, integer or float, converts to double.
    if (value->is_number()) return value->get<double>();
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_null()) return 0;
    if (value->is_string()) {
        // As in JavaScript, surrounding white space is ignored and an all-space string counts as
        // 0.
        const std::string text(trim_text(value->get_ref<const std::string&>()));
        if (text.empty()) return 0;
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // strtod must consume the whole trimmed text: "12" gives 12, while "12px" gives NaN.
        return end == text.c_str() + text.size() ? v : std::nan("");
    }
    // Objects and arrays fall through to NaN.
    return std::nan("");
}

}  // namespace

std::string join_message(std::string_view room, std::string_view nick) {
    return Json{{"type", "join"}, {"chatHash", room}, {"nick", nick}}.dump();
}

std::string packet_message(std::string_view chat_id, const Json& packet) {
    Json payload = Json::object();
    // Every member except v and seq goes into the payload, kemCt and kemPub included when present.
    for (const auto& [name, value] : packet.items()) {
        if (name != "v" && name != "seq") payload[name] = value;
    }
    Json message = {{"type", "packet"}, {"chatHash", chat_id}};
    // A packet without seq yields an envelope without one, and classify then rebuilds the packet
    // without seq too.
    if (const Json* seq = member(packet, "seq")) message["seq"] = *seq;
    message["payload"] = std::move(payload);
    return message.dump();
}

std::string presence_message(const Identity& me, std::int64_t now_ms) {
    return packet_in_presence_room({{"pType", "presence"},
                                    {"nick", me.nick},
                                    {"bundle", me.bundle},
                                    {"avatarHint", me.hint},
                                    {"ts", now_ms}},
                                   now_ms);
}

std::string conn_request_message(const Identity& me, const crypto::P256Public& peer_key,
                                 std::int64_t now_ms) {
    return packet_in_presence_room({{"pType", "conn_request"},
                                    {"nick", me.nick},
                                    {"bundle", me.bundle},
                                    {"avatarHint", me.hint},
                                    {"targetHash", hint_of_key(peer_key)},
                                    {"ts", now_ms}},
                                   now_ms);
}

std::optional<Sender> sender_of(const Json& payload) {
    const Json* nick = member(payload, "nick");
    const Json* bundle = member(payload, "bundle");
    if (!nick || !nick->is_string() || !valid_nick(nick->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    if (!bundle || !bundle->is_string()) return std::nullopt;
    // The bundle must parse as an address. Its key is what the id, nick and hint of the Sender are
    // derived from.
    const auto address = parse_address(bundle->get_ref<const std::string&>());
    if (!address.ok()) return std::nullopt;
    const auto hash = crypto::sha256(address.value().key);
    // The payload's nick is only validated; the Sender's nick comes from nick_from_hash, so the
    // nick a payload claims never replaces the key's own.
    Sender sender{address.value().key, crypto::hex_encode(hash), nick_from_hash(hash),
                  avatar_hint(hash), bundle->get<std::string>()};
    // The announced avatarHint must equal the hint derived from the key's hash, or the sender is
    // rejected.
    if (!same_text(member(payload, "avatarHint"), sender.hint)) return std::nullopt;
    return sender;
}

Incoming classify(const Json& message, std::string_view own_nick) {
    Incoming in;
    const Json* type = member(message, "type");
    if (same_text(type, "peer_left")) {
        in.kind = Incoming::Kind::peer_left;
        in.nick = text_of(member(message, "nick"));
        return in;
    }
    if (same_text(type, "join_refused")) {
        in.kind = Incoming::Kind::join_refused;
        in.room = text_of(member(message, "chatHash"));
        in.reason = text_of(member(message, "reason"));
        return in;
    }
    // Any other type, or none, leaves kind as ignored.
    if (!same_text(type, "packet")) return in;
    const Json* payload = member(message, "payload");
    if (!payload || !payload->is_object()) return in;

    // Any pType member, even null, routes the frame here, so it is never read as a conversation
    // packet.
    if (member(*payload, "pType")) {
        const Json* p_type = member(*payload, "pType");
        const Json* nick = member(*payload, "nick");
        const bool named = truthy(nick) && truthy(member(*payload, "bundle"));
        // Our own announcement, echoed by the relay, is recognised by our nick and stays ignored.
        if (same_text(p_type, "presence") && named && !same_text(nick, own_nick)) {
            in.kind = Incoming::Kind::presence;
        } else if (same_text(p_type, "conn_request") && named &&
                   truthy(member(*payload, "targetHash"))) {
            in.kind = Incoming::Kind::conn_request;
        }
        // The payload is kept even when kind stays ignored.
        in.payload = *payload;
        return in;  // echoes of our own presence and unknown kinds are dropped
    }
    const Json* chat_hash = member(message, "chatHash");
    // A missing chatHash passes and yields an empty room; only a non-string value is turned away.
    if (chat_hash && !chat_hash->is_string()) return in;
    // Everyone online can send into the presence room: nothing of it is a
    // conversation packet.
    if (same_text(chat_hash, kPresenceRoom)) return in;

    in.kind = Incoming::Kind::packet;
    in.room = room_text(chat_hash);
    const Json* type_member = member(*payload, "type");
    in.packet = Json::object();
    in.packet["v"] = kPacketVersion;
    // A missing or null type becomes "text", matching read_packet's default.
    in.packet["type"] = type_member && !type_member->is_null() ? *type_member : Json("text");
    if (const Json* seq = member(message, "seq")) in.packet["seq"] = *seq;
    // Payload members are copied last, so one named v, type or seq replaces the value set above.
    for (const auto& [name, value] : payload->items()) in.packet[name] = value;
    return in;
}

bool matches_room(std::string_view chat_id, std::string_view room) {
    // It is enough that one starts with the other's first 8 characters: chat id "abcd1234ef56"
    // matches room "abcd1234" and also room "abcd1234xyz".
    return chat_id.starts_with(room.substr(0, 8)) || room.starts_with(chat_id.substr(0, 8));
}

bool is_stale(const Json& packet, std::uint64_t recv_seq) {
    const Json* replayed = member(packet, "replayed");
    if (replayed && replayed->is_boolean() && replayed->get<bool>()) return true;
    // A seq that coerces to NaN compares false, so it is not stale and goes on to read_packet.
    // With recv_seq 9, a seq of 7 or "7" is stale, while 9 is not.
    return as_number(member(packet, "seq")) < static_cast<double>(recv_seq);
}

}  // namespace keldorix::peer
