/*
 * Reads an address in one of three forms and keeps only what passes the checks. Text that is all
 * digits after removing space, and longer than a key's hex, is read as the QR number; anything
 * else is read as a JSON bundle. The P-256 key comes from the `ecdh` member or, failing that, from
 * the whole text. The `mlkem` member survives only when its coefficients check out, and the
 * request bundle is rebuilt from the checked members alone.
 */
#include "protocol/address.hpp"

#include <nlohmann/json.hpp>

#include "crypto/hex.hpp"
#include "protocol/kem_keys.hpp"
#include "protocol/page_text.hpp"
#include "protocol/texts.hpp"

namespace keldorix::peer {
namespace {

// An uncompressed P-256 point in hex: 0x04 and two 32-byte coordinates, 65 bytes.
constexpr std::size_t kP256Hex = 130;

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number of any length in lower-case hex, without leading zeros.
std::string decimal_to_hex(std::string_view digits) {
    std::vector<std::uint8_t> value;  // big-endian bytes
    for (const char d : digits) {
        // Each digit multiplies the big-endian value by 10 and adds itself, carrying from the last
        // byte upward. For "300" this gives [03], then [1E], then 300 = 0x12C gives [01 2C] and
        // "12c".
        unsigned carry = static_cast<unsigned>(d - '0');
        for (auto it = value.rbegin(); it != value.rend(); ++it) {
            const unsigned x = *it * 10u + carry;
            *it = static_cast<std::uint8_t>(x & 0xFF);
            carry = x >> 8;
        }
        if (carry) value.insert(value.begin(), static_cast<std::uint8_t>(carry));
    }
    std::string hex = crypto::hex_encode(value);
    const auto first = hex.find_first_not_of('0');
    // No digits, or only zeros, leave no bytes and give "0".
    return first == std::string::npos ? "0" : hex.substr(first);
}

struct Members {
    bool ecdh_given = false;  // present and not null
    std::string ecdh;         // "" when not text
    std::string nick;
    std::string mlkem;
    bool coded = false;
};

// The QR form: "0" and the number's hex give the P-256 key, then the
// ML-KEM-768 key when there is one. The key's leading 0x04 keeps its digits.
Members from_number(std::string_view digits) {
    Members m;
    // The number loses the key's leading zero digit, so it is put back. A size matching neither
    // form leaves every member empty.
    const std::string hex = "0" + decimal_to_hex(digits);
    if (hex.size() == kP256Hex || hex.size() == kP256Hex + kMlkemPublicHex) {
        m.ecdh = hex.substr(0, kP256Hex);
        m.ecdh_given = true;
        // Empty when the number held only the P-256 key.
        m.mlkem = hex.substr(kP256Hex);
        m.coded = true;
    }
    return m;
}

std::string text_member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Members from_json(std::string_view text) {
    Members m;
    // Parsed without exceptions: malformed JSON comes back discarded and, like a non-object,
    // yields no members.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return m;
    const auto ecdh = parsed.find("ecdh");
    if (ecdh != parsed.end() && !ecdh->is_null()) {
        m.ecdh_given = true;
        // An `ecdh` that is present but not text counts as given yet empty, so the whole text is
        // not tried as the key.
        m.ecdh = ecdh->is_string() ? ecdh->get<std::string>() : std::string();
    }
    m.nick = text_member(parsed, "nick");
    m.mlkem = text_member(parsed, "mlkem");
    return m;
}

}  // namespace

crypto::Result<Address> parse_address(std::string_view text) {
    const std::string digits = remove_space(text);
    Members m =
        digits.size() > kP256Hex && all_digits(digits) ? from_number(digits) : from_json(text);
    // Without an `ecdh` member the whole text is taken as the key.
    const std::string hex = remove_space(m.ecdh_given ? m.ecdh : std::string(text));
    const auto raw = is_hex(hex, kP256Hex) ? page_hex_bytes(hex) : std::nullopt;
    // Only a point in uncompressed form, first byte 0x04, is decoded.
    const auto key = raw && raw->front() == 0x04 ? crypto::p256_decode_point(*raw) : std::nullopt;
    if (!key) return crypto::Rejection{std::string(kInvalidAddress)};

    Address address;
    address.key = *key;
    const bool nick = valid_nick(m.nick);
    // The QR form names its owner even without a nick.
    address.named = nick || m.coded;
    if (is_hex(m.mlkem, kMlkemPublicHex) && kem_public_key_ok(*page_hex_bytes(m.mlkem))) {
        address.mlkem = m.mlkem;
    }
    nlohmann::ordered_json request;
    request["ecdh"] = crypto::hex_encode(address.key);
    if (nick) request["nick"] = m.nick;
    if (address.mlkem) request["mlkem"] = *address.mlkem;
    // Members are written in the order ecdh, nick, mlkem. The key is re-encoded from the decoded
    // point rather than copied from the text.
    address.request_bundle = request.dump();
    return address;
}

}  // namespace keldorix::peer
