// The peer's protocol library behind JSON lines, for the interoperability
// test with the page's own code (page_interop.mjs). One identity and one
// conversation at a time; the nonce log lives as long as the process, as the
// page's does.
//   {"op":"identity","scalar":HEX,"seed":HEX}  -> {"nick","hint","bundle"}
//   {"op":"connect","address":TEXT}            -> the conversation, or {"error"}
//   {"op":"send","text":TEXT}                  -> {"packet":TEXT}
//   {"op":"read","packet":OBJECT,"relay":BOOL} -> {"outcome","error","text","pq","seq"}
//   {"op":"state"}                             -> the conversation's counters
#include <iostream>
#include <optional>
#include <string>

#include "crypto/hex.hpp"
#include "protocol/conversation.hpp"
#include "protocol/identity.hpp"
#include "protocol/packet.hpp"

namespace kc = keldorix::crypto;
namespace kp = keldorix::peer;
using kp::Json;

namespace {

// Keeps state between input lines. An identity must come first, then a conversation. The nonce log
// is shared by every read for the life of the process, and sends draw from the system random
// source.
struct Tool {
    std::optional<kp::Identity> me;
    std::optional<kp::Conversation> conv;
    kp::NonceLog log;
    kp::RandomSource random = kp::system_random();

    Json identity(const Json& in) {
        const auto scalar = kc::hex_decode_secret(in.at("scalar").get<std::string>());
        const auto seed = kc::hex_decode_secret(in.at("seed").get<std::string>());
        // Bad hex, or a scalar that is not 32 bytes or a seed that is not 64, is refused before
        // the current identity changes.
        if (!scalar.ok() || scalar.value().size() != 32 || !seed.ok() ||
            seed.value().size() != 64) {
            return {{"error", "bad scalar or seed"}};
        }
        kp::IdentitySecrets secrets;
        std::copy(scalar.value().begin(), scalar.value().end(), secrets.scalar.value.begin());
        std::copy(seed.value().begin(), seed.value().end(), secrets.mlkem_seed.value.begin());
        // A scalar out of range leaves me empty, so later operations answer "no identity yet"
        // until a good identity arrives.
        me = kp::make_identity(secrets);
        if (!me) return {{"error", "scalar out of range"}};
        return {{"nick", me->nick}, {"hint", me->hint}, {"bundle", me->bundle}};
    }

    Json connect(const Json& in) {
        // If connecting fails, the previous conversation, if any, stays in place.
        auto made = kp::connect_conversation(*me, in.at("address").get<std::string>());
        if (!made.ok()) return {{"error", made.error()}};
        conv = std::move(made).value();
        return {{"chatId", conv->chat_id},
                {"safetyNums", conv->safety_numbers},
                {"initiator", conv->initiator},
                {"name", conv->name},
                {"kxType", conv->kx_type},
                {"sendChainKey", kc::hex_encode(conv->send_chain.value)},
                {"recvChainKey", kc::hex_encode(conv->recv_chain.value)},
                {"peerMLKEM", conv->peer_mlkem ? Json(*conv->peer_mlkem) : Json()},
                {"requestBundle", conv->request_bundle}};
    }

    Json send(const Json& in) {
        // make_packet advances the conversation's send state; pq reports whether this packet
        // carries the post-quantum mark.
        const auto sent = kp::make_packet(*conv, in.at("text").get<std::string>(), random);
        return {{"packet", sent.text}, {"pq", sent.pq}};
    }

    Json read(const Json& in) {
        // relay defaults to false when the field is absent.
        const auto r = kp::read_packet(*conv, *me, in.at("packet"), log, in.value("relay", false));
        // The outcome is used as an index into these names, which assumes the enum lists shown,
        // dropped and refused in that order.
        static constexpr const char* names[] = {"shown", "dropped", "refused"};
        Json out = {{"outcome", names[static_cast<int>(r.outcome)]}};
        if (r.outcome == kp::ReadResult::Outcome::refused) out["error"] = r.error;
        if (r.outcome == kp::ReadResult::Outcome::shown) {
            out["seq"] = r.seq;
            // Any other type, such as "file", answers with the file object instead, and without
            // pq.
            if (r.type == "text") {
                out["text"] = r.text;
                out["pq"] = r.pq;
            } else {
                out["file"] = r.file;
            }
        }
        return out;
    }

    Json state() const {
        return {{"sendSeq", conv->send_seq},
                {"recvSeq", conv->recv_seq},
                {"recvChainKey", kc::hex_encode(conv->recv_chain.value)},
                {"peerMLKEM", conv->peer_mlkem ? Json(*conv->peer_mlkem) : Json()},
                {"kemCnt", conv->kem_steps},
                {"tagsCnt", conv->tags},
                {"repCnt", conv->replays},
                {"kxType", conv->kx_type}};
    }

    // The order of checks sets what each op needs: identity works at any time, connect needs an
    // identity, and the rest need a conversation.
    Json handle(const Json& in) {
        const auto op = in.at("op").get<std::string>();
        if (op == "identity") return identity(in);
        if (!me) return {{"error", "no identity yet"}};
        if (op == "connect") return connect(in);
        if (!conv) return {{"error", "no conversation yet"}};
        if (op == "send") return send(in);
        if (op == "read") return read(in);
        if (op == "state") return state();
        return {{"error", "unknown op " + op}};
    }
};

}  // namespace

int main() {
    Tool tool;
    std::string line;
    while (std::getline(std::cin, line)) {
        Json answer;
        // Any exception, such as malformed JSON or a missing or mistyped field, becomes an error
        // line prefixed "tool: ", and the loop goes on with the next line.
        try {
            answer = tool.handle(Json::parse(line));
        } catch (const std::exception& e) {
            answer = {{"error", std::string("tool: ") + e.what()}};
        }
        // Invalid UTF-8 in the answer is replaced rather than thrown on, and endl flushes so the
        // driver gets each answer at once.
        std::cout << answer.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    }
}
