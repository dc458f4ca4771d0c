#include "protocol.hpp"

namespace keldorix::relay {
namespace {

struct TooDeep {};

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
    // Depth is bounded while parsing: writing a deeply nested payload back out
    // would recurse once per level.
    const auto depth_guard = [&](int depth, Json::parse_event_t, Json&) {
        if (static_cast<std::size_t>(depth) > limits.max_depth) throw TooDeep{};
        return true;
    };
    Json msg;
    try {
        msg = Json::parse(text.begin(), text.end(), depth_guard, /*allow_exceptions=*/false);
    } catch (const TooDeep&) {
        return {};
    }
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

Frame packet_frame(std::string_view room, const Json& seq, const Json& payload,
                   std::size_t online) {
    // Written by hand so a large payload is serialised once, straight into the frame.
    std::string out = R"({"type":"packet","chatHash":)";
    out += dump(Json(room));
    out += R"(,"seq":)";
    out += dump(seq);
    out += R"(,"payload":)";
    out += dump(payload);
    out += R"(,"online":)";
    out += std::to_string(online);
    out += '}';
    return std::make_shared<const std::string>(std::move(out));
}

Frame replay_frame(std::string_view room, const Json& seq, Json payload) {
    payload["replayed"] = true;
    std::string out = R"({"type":"packet","chatHash":)";
    out += dump(Json(room));
    out += R"(,"seq":)";
    out += dump(seq);
    out += R"(,"payload":)";
    out += dump(payload);
    out += '}';
    return std::make_shared<const std::string>(std::move(out));
}

}  // namespace keldorix::relay
