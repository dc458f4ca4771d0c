// Message packets: making one and reading one. A packet is the compact JSON
// {"v","type","seq","iv","ct"[,"kemCt"][,"kemPub"]}: AES-256-GCM under the
// message key of its position on the sender's chain, with "keldorix:" seq
// ":" type as associated data; every eighth packet carries a KEM step.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "protocol/conversation.hpp"
#include "protocol/engine.hpp"
#include "protocol/identity.hpp"
#include "protocol/json_values.hpp"

namespace keldorix::peer {

inline constexpr std::string_view kPacketVersion = "keldorix-v2";
// How far ahead of the expected position a packet may lie. Each position
// passed over costs two HKDF derivations.
inline constexpr std::uint64_t kMaxSkip = 2000;

struct SentPacket {
    Json packet;
    std::string text;  // the packet's compact JSON text
    std::uint64_t seq = 0;
    bool pq = false;  // ML-KEM protected this packet's key
};

// Encrypts a message text (or, with type "file", the file payload's JSON
// text) into the conversation's next packet. The send chain moves past it.
SentPacket make_packet(Conversation& conv, std::string_view payload, const RandomSource& random,
                       std::string_view type = "text");

// Packets already read, by "r:" seq ":" the IV's first 8 digits: one packet
// of an earlier conversation with the same peer (same keys, same positions)
// is told apart from a new one by its IV.
class NonceLog {
  public:
    static std::string key(std::uint64_t seq, std::string_view iv);
    bool has(const std::string& key) const { return keys_.contains(key); }
    void add(std::string key) { keys_.insert(std::move(key)); }

  private:
    std::set<std::string> keys_;
};

struct ReadResult {
    enum class Outcome {
        shown,    // read: the message below
        dropped,  // in silence: a position read or passed over, or a relay repeat
        refused,  // `error` says why
    };
    Outcome outcome = Outcome::dropped;
    std::string error;
    std::uint64_t seq = 0;
    std::string type;
    std::string text;  // a text message, decoded as UTF-8
    Json file;         // a file packet's payload object
    bool pq = false;   // a KEM secret entered this packet's key
};

// Reads one packet. Nothing of the receive state changes unless the packet
// is authentic and fits (a file payload that is no object is refused after
// it was taken). `from_relay`: came over the relay socket, whose `replayed`
// mark lets an already-read packet pass in silence.
ReadResult read_packet(Conversation& conv, const Identity& me, const Json& packet, NonceLog& log,
                       bool from_relay);

}  // namespace keldorix::peer
