/*
 * Names and applies deliberate changes to outgoing packets, so that a receiver's handling of
 * damaged or unexpected packets can be tested. kKinds is the one table linking each kind to its
 * command-line name and help line. parse_tamper reads "name" or "name@seq". apply_tampers walks
 * the session's list and applies each unused tamper either to the packet with its seq or, given no
 * seq, to the first packet it fits; marking it used makes each one apply once.
 */
#include "tamper.hpp"

#include <array>

#include "crypto/hex.hpp"
#include "crypto/mlkem768.hpp"

namespace keldorix::peer {
namespace {

namespace kem = crypto::mlkem768;

struct KindInfo {
    TamperKind kind;
    std::string_view name;
    std::string_view help;
};

constexpr std::array<KindInfo, 10> kKinds = {{
    {TamperKind::strip_kem_ct, "strip-kemct", "remove kemCt from a KEM packet"},
    {TamperKind::damage_kem_ct, "damage-kemct", "change one digit of a KEM packet's kemCt"},
    {TamperKind::bad_kem_pub, "bad-kempub", "replace a KEM packet's kemPub by an invalid key"},
    {TamperKind::inject_kem_pub, "inject-kempub",
     "add a valid kemPub to a packet between KEM steps"},
    {TamperKind::inject_kem_ct, "inject-kemct", "add a valid kemCt to a packet between KEM steps"},
    {TamperKind::damage_ct, "damage-ct", "change one digit of ct"},
    {TamperKind::bad_iv, "bad-iv", "write the IV in capitals"},
    {TamperKind::drop_iv, "drop-iv", "leave the IV out"},
    {TamperKind::far_seq, "far-seq", "move seq 2,001 positions ahead"},
    {TamperKind::drop, "drop", "do not send the packet at all"},
}};

// The character at `at` becomes '1' if it was '0' and '0' otherwise, so it always changes; the
// string must be longer than `at`.
std::string flip_digit(std::string hex, std::size_t at) {
    hex[at] = hex[at] == '0' ? '1' : '0';
    return hex;
}

bool has(const Json& packet, const char* name) {
    return packet.contains(name);
}

// Whether the tamper fits a packet it was given no seq for.
bool fits(TamperKind kind, const Json& packet) {
    switch (kind) {
        case TamperKind::strip_kem_ct:
        case TamperKind::damage_kem_ct:
            return has(packet, "kemCt");
        case TamperKind::bad_kem_pub:
            return has(packet, "kemPub");
        case TamperKind::inject_kem_pub:
        case TamperKind::inject_kem_ct:
            return !has(packet, "kemCt") && !has(packet, "kemPub");
        default:
            return true;
    }
}

void apply(TamperKind kind, Json& packet) {
    switch (kind) {
        case TamperKind::strip_kem_ct:
            packet.erase("kemCt");
            break;
        case TamperKind::damage_kem_ct:
            // The character at index 40 is changed; the field's length stays the same.
            if (has(packet, "kemCt")) packet["kemCt"] = flip_digit(packet["kemCt"], 40);
            break;
        case TamperKind::bad_kem_pub:
            if (has(packet, "kemPub")) {
                // The first four characters are replaced, so the length stays the same.
                packet["kemPub"] = "ffff" + packet["kemPub"].get<std::string>().substr(4);
            }
            break;
        case TamperKind::inject_kem_pub:
            // A fresh key pair is made and only its public key is kept.
            packet["kemPub"] = crypto::hex_encode(kem::generate().public_key);
            break;
        case TamperKind::inject_kem_ct: {
            // Encapsulates to a fresh public key, so the ciphertext is well formed.
            const auto sent = kem::encapsulate(kem::generate().public_key);
            packet["kemCt"] = crypto::hex_encode(sent->ciphertext);
            break;
        }
        case TamperKind::damage_ct:
            // The character at index 10 of `ct` is changed.
            packet["ct"] = flip_digit(packet["ct"], 10);
            break;
        case TamperKind::bad_iv: {
            std::string iv = packet["iv"];
            // Each character goes to upper case; digits stay as they are.
            for (auto& c : iv) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            packet["iv"] = iv;
            break;
        }
        case TamperKind::drop_iv:
            packet.erase("iv");
            break;
        case TamperKind::far_seq:
            // Moves seq one position past kMaxSkip.
            packet["seq"] = packet["seq"].get<std::uint64_t>() + kMaxSkip + 1;
            break;
        case TamperKind::drop:
            // Only a marker: send_text sees it and neither queues nor prints the packet.
            packet["drop"] = true;
            break;
    }
}

}  // namespace

// Returns an empty name for a kind that is not in the table.
std::string_view tamper_name(TamperKind kind) {
    for (const auto& k : kKinds) {
        if (k.kind == kind) return k.name;
    }
    return {};
}

std::string tamper_help() {
    std::string text;
    for (const auto& k : kKinds) {
        // Each name is padded to 16 columns; every name in the table is shorter than that.
        text += "      " + std::string(k.name) + std::string(16 - k.name.size(), ' ') +
                std::string(k.help) + "\n";
    }
    return text;
}

std::optional<Tamper> parse_tamper(std::string_view text) {
    std::optional<std::uint64_t> seq;
    if (const auto at = text.find('@'); at != std::string_view::npos) {
        const auto digits = text.substr(at + 1);
        // "name@" with no digits, or any character other than a digit, is refused; at most 15
        // digits keeps stoull from overflowing.
        if (digits.empty() || digits.size() > 15 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        seq = std::stoull(std::string(digits));
        text = text.substr(0, at);
    }
    for (const auto& k : kKinds) {
        // The name must match exactly; an unknown name yields nullopt.
        if (k.name == text) return Tamper{k.kind, seq};
    }
    return std::nullopt;
}

std::vector<std::string> apply_tampers(std::vector<Tamper>& tampers, Json& packet) {
    std::vector<std::string> applied;
    // The packet must carry a seq that converts to an unsigned integer.
    const auto seq = packet["seq"].get<std::uint64_t>();
    for (auto& t : tampers) {
        // Tampers run in list order, so several of them can change the same packet.
        if (t.used || (t.seq ? *t.seq != seq : !fits(t.kind, packet))) continue;
        t.used = true;
        apply(t.kind, packet);
        applied.emplace_back(tamper_name(t.kind));
    }
    return applied;
}

}  // namespace keldorix::peer
