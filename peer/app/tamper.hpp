// Deliberate damage to outgoing packets, for tests: what a relay in the
// middle could do to a packet, so the reader's refusals can be seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/packet.hpp"

namespace keldorix::peer {

enum class TamperKind {
    strip_kem_ct,    // a KEM packet loses its kemCt
    damage_kem_ct,   // one digit of a KEM packet's kemCt changed
    bad_kem_pub,     // a KEM packet's kemPub replaced by a key no encapsulation takes
    inject_kem_pub,  // a packet between KEM steps gets a valid kemPub
    inject_kem_ct,   // a packet between KEM steps gets a valid kemCt
    damage_ct,       // one digit of ct changed
    bad_iv,          // the IV written in capitals
    drop_iv,         // no IV
    far_seq,         // seq moved past the bound on skipped packets
    drop,            // not sent at all: a lost packet
};

struct Tamper {
    TamperKind kind;
    std::optional<std::uint64_t> seq;  // that packet; else the next one it fits
    bool used = false;
};

// "strip-kemct", "damage-ct@3", …; empty when it names no tamper.
std::optional<Tamper> parse_tamper(std::string_view text);
std::string_view tamper_name(TamperKind kind);
// One line per kind, for --help.
std::string tamper_help();

// Applies every unused tamper that fits this packet; answers the names of
// those applied. A dropped packet has the member "drop" set to true (it
// must not be sent).
std::vector<std::string> apply_tampers(std::vector<Tamper>& tampers, Json& packet);

}  // namespace keldorix::peer
