// The packet and transcript vectors replayed with the peer library: the
// same two parties, the same random bytes in the same order, each event's
// packet, envelope, frame and outcome, and both sides' state after it.
//
// The peer library writes and reads the plaintext as it is: it never sends
// `caps` and reads a text bare. So a send takes its exact plaintext from the
// vector (the page's NUL-and-JSON form to a peer that sent `caps`, a file's
// JSON with `at` and `ttl`), seals it here and must give the page's packet
// byte for byte once the `caps` member every page packet ends with is added;
// a delivery must open to that same plaintext. What only the page decides
// is copied from the vector unchecked, in each event's "page" member: the
// text it shows of the new form, the send time and self-destruct minutes it
// takes from it, its notices ("1 bericht ontbreekt", a peer that started
// anew), whether it writes the new form, and what the room says of the peer.
#include <gtest/gtest.h>

#include "protocol/conversation.hpp"
#include "protocol/identity.hpp"
#include "protocol/packet.hpp"
#include "protocol/relay_messages.hpp"
#include "session_parties.hpp"
#include "vector_file.hpp"

namespace keldorix::vectors {
namespace {

Json state(const peer::Conversation& conv) {
    Json s;
    s["sendSeq"] = conv.send_seq;
    s["recvSeq"] = conv.recv_seq;
    s["sendChainKey"] = hex(conv.send_chain.value);
    s["recvChainKey"] = hex(conv.recv_chain.value);
    s["tags"] = conv.tags;
    s["replays"] = conv.replays;
    s["kemSteps"] = conv.kem_steps;
    s["kxType"] = conv.kx_type;
    return s;
}

// A hex member's digit at `at` with its lowest bit flipped.
std::string flip_digit(std::string hex_text, std::size_t at) {
    const int v = std::stoi(hex_text.substr(at, 1), nullptr, 16) ^ 1;
    hex_text[at] = "0123456789abcdef"[v];
    return hex_text;
}

Json edited(const std::string& packet_text, const Json& event) {
    Json p = Json::parse(packet_text);
    if (event.contains("change")) {
        for (const auto& [name, how] : event.at("change").items()) {
            auto value = p.at(name).get<std::string>();
            if (how.is_string()) {
                for (auto& c : value)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            } else {
                value = flip_digit(value, how.get<std::size_t>());
            }
            p[name] = value;
        }
    }
    if (event.contains("set")) {
        for (const auto& [name, value] : event.at("set").items()) p[name] = value;
    }
    if (event.contains("remove")) {
        for (const auto& name : event.at("remove")) p.erase(name.get<std::string>());
    }
    return p;
}

struct Sent {
    std::string packet;
    std::string envelope;
};

class Session {
  public:
    explicit Session(const Json& inputs)
        : a_(party(inputs.at("scalarA"), inputs.at("seedA"))),
          b_(party(inputs.at("scalarB"), inputs.at("seedB"))),
          random_(inputs.at("random")) {
        connect();
    }

    Json run(const Json& event, const Json& stored) {
        const auto op = event.at("op").get<std::string>();
        Json out = Json::object();
        if (op == "send") {
            out = send(event, stored);
        } else if (op == "deliver") {
            out = deliver(event);
        } else if (op == "reload") {
            const auto side = event.value("side", std::string());
            if (side != "B") conv_a_ = connected(a_, b_);
            if (side != "A") conv_b_ = connected(b_, a_);
        } else {
            throw std::runtime_error("unknown event " + op);
        }
        out["A"] = state(*conv_a_);
        out["B"] = state(*conv_b_);
        out["page"] = stored.at("page");
        return out;
    }

    bool random_used_up() const { return random_.exhausted(); }

  private:
    static peer::Conversation connected(const peer::Identity& me, const peer::Identity& other) {
        auto conv = peer::connect_conversation(me, other.bundle);
        if (!conv.ok()) throw std::runtime_error("no conversation");
        return std::move(conv).value();
    }

    void connect() {
        conv_a_ = connected(a_, b_);
        conv_b_ = connected(b_, a_);
    }

    peer::Conversation& conv(const Json& side) { return side == "A" ? *conv_a_ : *conv_b_; }
    const peer::Identity& me(const Json& side) const { return side == "A" ? a_ : b_; }

    Json send(const Json& event, const Json& stored) {
        auto& c = conv(event.at("from"));
        const auto type = event.value("type", std::string("text"));
        const auto plain = stored.at("plain").get<std::string>();
        // A bare text is the library's own form: the payload as it is.
        if (type == "text" && !plain.starts_with('\0')) {
            EXPECT_EQ(plain, event.at("payload"));
        }
        auto made = peer::make_packet(c, plain, random_.source(), type);
        made.packet["caps"] = 1;
        Sent s{made.packet.dump(), peer::packet_message(c.chat_id, made.packet)};
        Json out;
        out["packet"] = s.packet;
        out["envelope"] = s.envelope;
        out["plain"] = plain;
        sent_.push_back(std::move(s));
        return out;
    }

    Json deliver(const Json& event) {
        const auto& to = event.at("to");
        const auto& s = sent_.at(event.at("packet").get<std::size_t>());
        Json out = Json::object();
        Json packet;
        bool from_relay = false;
        if (event.at("via") == "relay") {
            const auto frame = relay_frame(s.envelope, event.value("replayed", false));
            out["frame"] = frame;
            const auto incoming = peer::classify(Json::parse(frame), me(to).nick);
            if (incoming.kind != peer::Incoming::Kind::packet)
                throw std::runtime_error("no packet");
            packet = incoming.packet;
            from_relay = true;
        } else {
            packet = edited(s.packet, event);
        }
        const auto read = peer::read_packet(conv(to), me(to), packet, log_, from_relay);
        switch (read.outcome) {
            case peer::ReadResult::Outcome::dropped:
                out["outcome"] = "dropped";
                break;
            case peer::ReadResult::Outcome::refused:
                // A frame from the relay is never refused to the user: the
                // page drops it (posting the text as a notice unless the
                // packet was read before or is stale; see "page").
                if (from_relay) {
                    out["outcome"] = "dropped";
                    break;
                }
                out["outcome"] = "refused";
                out["error"] = read.error;
                break;
            case peer::ReadResult::Outcome::shown:
                out["outcome"] = "shown";
                out["seq"] = read.seq;
                if (read.type == "text") {
                    out["plain"] = read.text;
                    out["pq"] = read.pq;
                } else {
                    out["file"] = read.file;
                }
                break;
        }
        return out;
    }

    peer::Identity a_, b_;
    ScriptedRandom random_;
    std::optional<peer::Conversation> conv_a_, conv_b_;
    // One page holds both parties: one nonce log, kept across reloads.
    peer::NonceLog log_;
    std::vector<Sent> sent_;
};

void replay_session_file(std::string_view file) {
    for_each_test(file, [](const std::string&, const Json& test) {
        const auto& in = test.at("inputs");
        Session session(in);
        Json events = Json::array();
        const auto& stored = test.at("outputs").at("events");
        for (std::size_t i = 0; i < in.at("events").size(); ++i) {
            events.push_back(session.run(in.at("events").at(i), stored.at(i)));
        }
        EXPECT_TRUE(session.random_used_up());
        Json outputs;
        outputs["events"] = events;
        const auto& last = events.back();
        const bool refused = last.contains("outcome") && last.at("outcome") == "refused";
        EXPECT_EQ(refused ? invalid(last.at("error").get<std::string>(), outputs) : valid(outputs),
                  expected(test));
    });
}

TEST(ProtocolVectors, Packets) {
    replay_session_file("packets.json");
}

TEST(ProtocolVectors, Transcripts) {
    replay_session_file("transcripts.json");
}

}  // namespace
}  // namespace keldorix::vectors
