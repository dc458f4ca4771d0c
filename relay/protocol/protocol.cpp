/*
 * Turns client text into typed requests and builds the frames the relay sends back.
 * parse_client_message makes one JsonScanner pass over a message and decodes only type, chatHash,
 * nick and a few payload members. It keeps seq, payload and each payload member as views into the
 * original text. packet_frames then lays a packet's live and kept frames into a single shared
 * buffer, splicing those views in rather than serialising the payload again. The smaller frames
 * are built with ordered_json and dump, and the ledger helpers derive and check the digest form of
 * a room name and the avatar hint taken from a published key.
 */
#include "protocol/protocol.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>

#include "protocol/json_scan.hpp"

namespace keldorix::relay {
namespace {

// Each of these frames owns its own text, dumped once.
Frame make_frame(const Json& j) {
    return std::make_shared<const FrameText>(dump(j));
}

// Json is ordered_json, so the members come out in this order: type, chatHash, peers, online.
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
    // Compact output (indent -1); invalid UTF-8 inside a string is replaced instead of making dump
    // throw.
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Only bytes 0x21 to 0x7E pass, so an empty name, a space, a control byte or any non-ASCII byte
// fails, as does a name longer than max_length.
bool valid_room_name(std::string_view room, std::size_t max_length) {
    if (room.empty() || room.size() > max_length) return false;
    for (unsigned char c : room) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

ClientMessage parse_client_message(std::string_view text, const ParseLimits& limits) {
    // The texts read here are decoded; every other value is only checked.
    struct Text {
        // present records that the member appeared at all. is_string is set again on each
        // appearance, so a later non-string repeat of a member voids an earlier string.
        bool present = false;
        bool is_string = false;
        std::string value;
    };
    Text type, room, nick;
    std::string_view seq, payload;
    bool seq_is_number = false, payload_is_object = false;
    PacketRequest packet;

    JsonScanner scan(text, limits.max_depth);
    // A string is decoded into the field. Any other value is only scanned at depth 1 and leaves
    // is_string false, which the checks after the loop reject for type and chatHash.
    const auto read_text = [&](Text& field) {
        field.present = true;
        field.value.clear();
        field.is_string = scan.peek() == '"';
        return field.is_string ? scan.string(&field.value) : scan.value(1);
    };
    // Returns whether read succeeded, together with the exact bytes it consumed, starting at the
    // value's first character rather than at white space before it.
    const auto span_of = [&](const auto& read) {
        scan.peek();  // past white space: the span starts at the value
        const std::size_t begin = scan.pos();
        const bool ok = read();
        return std::pair{ok, text.substr(begin, scan.pos() - begin)};
    };
    // The payload's own members are noted as they pass, so nothing reads it twice.
    const auto read_payload = [&] {
        // Reset on each call, so a repeated payload member leaves only the last one's members and
        // fields.
        packet.members.clear();
        packet.payload_has_replayed = false;
        packet.p_type.clear();
        packet.target_hash.clear();
        packet.avatar_hint.clear();
        packet.bundle.clear();
        if (!scan.take('{')) return false;
        if (scan.take('}')) return true;
        for (;;) {
            if (scan.peek() != '"') return false;
            // begin is at the name's opening quote, so member.text runs from the quoted name
            // through the end of its value.
            const std::size_t begin = scan.pos();
            PayloadMember member;
            if (!scan.string(&member.name) || !scan.take(':')) return false;
            std::string* decoded = member.name == "pType"        ? &packet.p_type
                                   : member.name == "targetHash" ? &packet.target_hash
                                   : member.name == "avatarHint" ? &packet.avatar_hint
                                   : member.name == "bundle"     ? &packet.bundle
                                                                 : nullptr;
            if (decoded) decoded->clear();
            // The four named members are decoded when they are strings. Every other value is
            // scanned at depth 2, one below the payload object, and a non-string value of a named
            // member leaves its field empty.
            const bool ok = decoded && scan.peek() == '"' ? scan.string(decoded) : scan.value(2);
            if (!ok) return false;
            member.text = text.substr(begin, scan.pos() - begin);
            if (member.name == "replayed") packet.payload_has_replayed = true;
            packet.members.push_back(std::move(member));
            if (scan.take('}')) return true;
            if (!scan.take(',')) return false;
        }
    };

    // The top-level object is walked here, not by scan.object, because each member's value is read
    // differently according to its key. Every failure returns a default-constructed variant, the
    // monostate.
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
                // value() sends text starting with a minus or a digit to number(), so
                // seq_is_number together with a successful scan means seq is exactly one JSON
                // number. Any other kind is scanned so the message can be read on, then rejected
                // below.
                seq_is_number = first == '-' || (first >= '0' && first <= '9');
                std::tie(ok, seq) = span_of([&] { return scan.value(1); });
            } else if (key == "payload") {
                // Only an object payload goes through read_payload. Other kinds are scanned so the
                // rest of the message can still be checked, then dropped below.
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
    // Anything but white space after the closing brace drops the message.
    if (!scan.at_end()) return {};

    if (!type.is_string || !room.is_string) return {};
    const bool good_name = valid_room_name(room.value, limits.max_room_length);
    // A join goes on even with a bad room name and carries bad_name, so it can be refused with a
    // reply. nick may be absent (it is then empty), but if present it must be a string of at most
    // max_nick_length bytes of decoded text.
    if (type.value == "join") {
        if (nick.present && (!nick.is_string || nick.value.size() > limits.max_nick_length)) {
            return {};
        }
        return JoinRequest{std::move(room.value), std::move(nick.value), !good_name};
    }
    // Leave and packet messages with a bad name, and every unknown type, are dropped.
    if (!good_name) return {};
    if (type.value == "leave") return LeaveRequest{std::move(room.value)};
    if (type.value == "packet") {
        // From {"type":"packet","chatHash":"r1","seq":7,"payload":{"a":1}}, seq becomes "7" and
        // payload {"a":1}, both views into text, so the request is usable only while text is.
        if (!seq_is_number || seq.size() > limits.max_seq_length || !payload_is_object) return {};
        packet.room = std::move(room.value);
        packet.seq = seq;
        packet.payload = payload;
        return packet;
    }
    return {};
}

Frame join_refused_frame(std::string_view room, JoinRefusal reason) {
    // Indexed by the enum's value, so this list must follow the order of JoinRefusal.
    static constexpr const char* reasons[] = {"room_limit", "bad_name", "rate", "address_limit"};
    Json j;
    j["type"] = "join_refused";
    j["chatHash"] = room;
    j["reason"] = reasons[static_cast<int>(reason)];
    return make_frame(j);
}

namespace {

// The first `bytes` bytes of SHA-256 over `data`, in lower-case hex.
std::string sha256_hex(std::string_view data, std::size_t bytes) {
    // Hex-encodes the first `bytes` bytes of the digest, two lower-case digits per byte; `bytes`
    // must not exceed SHA-256's 32.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string ledger_chat_hash(std::string_view room) {
    // 6 bytes give 12 hex digits followed by the ellipsis, which is the form is_ledger_chat_hash
    // accepts.
    return sha256_hex(room, 6) + "\u2026";
}

bool hint_matches_bundle(std::string_view hint, std::string_view bundle) {
    // The hint must be 16 characters, the hex of 8 digest bytes. It is compared exactly, so a hint
    // with upper-case digits never matches.
    if (hint.size() != 16) return false;
    // Parsed without exceptions: bad JSON gives a discarded value, which is not an object and
    // fails the next check.
    const Json parsed = Json::parse(bundle, nullptr, false);
    if (!parsed.is_object()) return false;
    const auto ecdh = parsed.find("ecdh");
    if (ecdh == parsed.end() || !ecdh->is_string()) return false;
    // As the page reads it: white space left out, hex digits of either case.
    std::string key;
    for (char c : ecdh->get_ref<const std::string&>()) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        key += c;
    }
    // 130 hex digits make 65 bytes, the size of an uncompressed P-256 point. Each pair becomes one
    // byte, high digit first.
    if (key.size() != 130) return false;
    std::string raw(65, '\0');
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const int high = hex_digit(key[2 * i]), low = hex_digit(key[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        raw[i] = static_cast<char>(high << 4 | low);
    }
    return sha256_hex(raw, 8) == hint;
}

bool is_ledger_chat_hash(std::string_view text) {
    constexpr std::string_view ellipsis = "\u2026";
    // ellipsis.size() is its encoded length in bytes, so the check allows exactly 12 lower-case
    // hex digits followed by the ellipsis and nothing else.
    if (text.size() != 12 + ellipsis.size() || !text.ends_with(ellipsis)) return false;
    return std::all_of(text.begin(), text.begin() + 12,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_json_number(std::string_view text, std::size_t max_length) {
    if (text.empty() || text.size() > max_length) return false;
    // The first-character check sends value() to number(), and at_end rejects trailing bytes, so
    // "1.5e3" passes while "01" and "1 2" fail.
    if (text.front() != '-' && (text.front() < '0' || text.front() > '9')) return false;
    JsonScanner scan(text, 1);
    return scan.value(0) && scan.at_end();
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

namespace {

// `text` as a JSON string. Room names are printable ASCII, so only a quote or a
// backslash needs escaping; such a name goes through the JSON library.
void append_quoted(std::string& out, std::string_view text) {
    // A byte of 0x80 or more fails this test whether char is signed or not, so such names go
    // through dump, as names with quotes or backslashes do.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    });
    if (!plain) {
        out += dump(Json(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// A packet's frames and the one block of bytes they are views of: the live frame
// whole, then the kept frame's own head and tail around the same payload.
struct PacketBlock {
    std::string bytes;
    std::optional<FrameText> live, replay;
};

// This prefix replaces the payload's leading brace, so the kept payload opens with "replayed":true
// ahead of the sender's members.
constexpr std::string_view replayed_member = R"({"replayed":true,)";
constexpr std::string_view online_member = R"(,"online":)";

}  // namespace

PacketFrames packet_frames(const PacketRequest& packet, std::size_t online, bool with_replay,
                           std::string id) {
    // Scratch for the head, reused by each packet of this thread (a room name and a
    // sequence number are short).
    thread_local std::string head;
    head.assign(R"({"type":"packet","chatHash":)");
    append_quoted(head, packet.room);
    head += R"(,"seq":)";
    head += packet.seq;
    head += R"(,"payload":)";
    char tail[32];
    char* tail_end = std::copy(online_member.begin(), online_member.end(), tail);
    // The output limit leaves one byte for the closing brace; for online 7 the tail reads
    // ,"online":7}.
    tail_end = std::to_chars(tail_end, tail + sizeof tail - 1, online).ptr;
    *tail_end++ = '}';
    const std::string_view live_tail(tail, tail_end - tail);
    const std::string_view payload = packet.payload;

    // The kept frame's text, unless it is the usual head, marker and payload.
    const bool splices = with_replay && !packet.payload_has_replayed && !packet.members.empty();
    std::string kept;
    // A payload {"replayed":false,"x":1} is kept as {"replayed":true,"x":1}, and {} is kept as
    // {"replayed":true}, each closed by the outer brace.
    if (with_replay && !splices) {
        kept = head;
        kept += R"({"replayed":true)";
        // The sender's own "replayed" member is left out, the rest spliced as they came.
        for (const auto& member : packet.members) {
            if (member.name == "replayed") continue;
            kept += ',';
            kept += member.text;
        }
        kept += "}}";
    }

    auto block = std::make_shared<PacketBlock>();
    std::string& bytes = block->bytes;
    char header[10];
    // One allocation covers both frames. The second header and head are counted as if splicing,
    // the extra byte is for the spliced frame's closing brace, and kept is empty unless it is
    // used.
    bytes.reserve(2 * sizeof header + 2 * head.size() + payload.size() + live_tail.size() +
                  replayed_member.size() + kept.size() + 1);

    // The live frame: header, head, payload (the one copy of it), tail.
    const std::size_t live_header =
        websocket_header(head.size() + payload.size() + live_tail.size(), header);
    // live_header is the number of header bytes websocket_header filled for the live frame's total
    // length; only that many are appended.
    bytes.append(header, live_header);
    bytes += head;
    const std::size_t payload_at = bytes.size();
    bytes += payload;
    bytes += live_tail;
    const std::size_t live_end = bytes.size();

    // The kept frame: "replayed": true first inside the payload.
    std::size_t kept_header = 0, kept_at = live_end, kept_tail_at = 0;
    if (splices) {
        // Spliced length: head, marker, the payload without its brace and one closing brace, which
        // adds up to head + marker + payload.size().
        kept_header =
            websocket_header(head.size() + replayed_member.size() + payload.size(), header);
        bytes.append(header, kept_header);
        bytes += head;
        bytes += replayed_member;
        kept_tail_at = bytes.size();
        bytes += '}';
    } else if (with_replay) {
        kept_header = websocket_header(kept.size(), header);
        bytes.append(header, kept_header);
        bytes += kept;
    }

    // The block is complete: the views below stay valid for its life. Whichever
    // frame is kept keeps the whole block.
    const std::string_view all(bytes);
    const std::size_t footprint = sizeof(PacketBlock) + 32 + 16 + bytes.capacity() + 1 + 16;
    // The live frame is one view from the start of the block. A spliced kept frame is three views:
    // its own header, head and marker; the live frame's payload after its brace; and its own
    // closing brace.
    block->live.emplace(std::array<std::string_view, 3>{all.substr(0, live_end), {}, {}},
                        live_header, footprint, std::move(id));
    if (splices) {
        block->replay.emplace(
            std::array<std::string_view, 3>{all.substr(kept_at, kept_tail_at - kept_at),
                                            all.substr(payload_at + 1, payload.size() - 1),
                                            all.substr(kept_tail_at, 1)},
            kept_header, footprint);
    } else if (with_replay) {
        block->replay.emplace(std::array<std::string_view, 3>{all.substr(kept_at), {}, {}},
                              kept_header, footprint);
    }

    PacketFrames out;
    // The aliasing constructor shares ownership of block while pointing at one FrameText, so the
    // buffer lives until both frames are gone.
    out.live = Frame(block, &*block->live);
    if (with_replay) out.replay = Frame(block, &*block->replay);
    return out;
}

}  // namespace keldorix::relay
