#include "protocol.hpp"

#include <algorithm>

namespace keldorix::relay {
namespace {

// Deepest nesting of arrays and objects, brackets inside strings not counted. Only
// a bound for valid JSON; the parser rejects the rest.
std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Frame make_frame(const Json& j) { return std::make_shared<const std::string>(dump(j)); }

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
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

bool valid_room_name(std::string_view room, std::size_t max_length) {
    if (room.empty() || room.size() > max_length) return false;
    for (unsigned char c : room) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

ClientMessage parse_client_message(std::string_view text, const ParseLimits& limits) {
    // Writing a deeply nested payload back out would recurse once per level.
    if (nesting_depth(text) > limits.max_depth) return {};
    Json msg = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!msg.is_object()) return {};  // also covers a parse failure (discarded value)

    const Json* type = member(msg, "type");
    const Json* room = member(msg, "chatHash");
    if (!type || !type->is_string() || !room || !room->is_string()) return {};
    const auto& room_name = room->get_ref<const std::string&>();
    if (!valid_room_name(room_name, limits.max_room_length)) return {};

    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "join") {
        const Json* nick = member(msg, "nick");
        std::string nick_text;
        if (nick) {
            if (!nick->is_string()) return {};
            nick_text = nick->get<std::string>();
            if (nick_text.size() > limits.max_nick_length) return {};
        }
        return JoinRequest{room_name, std::move(nick_text)};
    }
    if (kind == "packet") {
        auto seq = msg.find("seq");
        auto payload = msg.find("payload");
        if (seq == msg.end() || !seq->is_number()) return {};
        if (payload == msg.end() || !payload->is_object()) return {};
        return PacketRequest{room_name, std::move(*seq), std::move(*payload)};
    }
    return {};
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

PacketFrames packet_frames(std::string_view room, const Json& seq, Json& payload,
                           std::size_t online, bool with_replay) {
    // The payload is written once and shared by both frames.
    std::string head = R"({"type":"packet","chatHash":)";
    head += dump(Json(room));
    head += R"(,"seq":)";
    head += dump(seq);
    head += R"(,"payload":)";
    const std::string body = dump(payload);

    std::string live;
    live.reserve(head.size() + body.size() + 32);
    live += head;
    live += body;
    live += R"(,"online":)";
    live += std::to_string(online);
    live += '}';
    PacketFrames out{std::make_shared<const std::string>(std::move(live)), nullptr};
    if (!with_replay) return out;

    std::string replay;
    replay.reserve(head.size() + body.size() + 24);
    replay += head;
    if (payload.contains("replayed")) {
        payload["replayed"] = true;  // rare: the sender set it; write the payload anew
        replay += dump(payload);
    } else {
        replay.append(body, 0, body.size() - 1);  // body is an object: drop its '}'
        replay += body.size() > 2 ? R"(,"replayed":true})" : R"("replayed":true})";
    }
    replay += '}';
    out.replay = std::make_shared<const std::string>(std::move(replay));
    return out;
}

}  // namespace keldorix::relay
