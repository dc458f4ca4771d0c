/*
 * Helpers for the vector tests. party builds a peer identity from a hex scalar and an optional hex
 * ML-KEM seed, and throws on a wrong size or a scalar that make_identity refuses. relay_frame
 * rewrites an outgoing packet envelope as a frame the way the relay delivers it, either fresh or
 * replayed.
 */
#include "session_parties.hpp"

#include <stdexcept>

namespace keldorix::vectors {

peer::Identity party(const Json& scalar_hex, const Json& seed_hex) {
    const auto scalar = bytes(scalar_hex);
    if (scalar.size() != crypto::kP256ScalarBytes) throw std::runtime_error("not a scalar");
    // A null seed gives an identity without an ML-KEM key.
    std::optional<crypto::SecretArray<peer::kMlkemSeedBytes>> seed;
    if (!seed_hex.is_null()) {
        const auto s = bytes(seed_hex);
        if (s.size() != peer::kMlkemSeedBytes) throw std::runtime_error("not a seed");
        seed.emplace();
        std::copy(s.begin(), s.end(), seed->value.begin());
    }
    auto id = peer::make_identity(
        std::span<const std::uint8_t, crypto::kP256ScalarBytes>(scalar.data(), scalar.size()),
        seed ? &*seed : nullptr);
    if (!id) throw std::runtime_error("scalar out of range");
    return std::move(*id);
}

std::string relay_frame(std::string_view envelope, bool replayed) {
    const Json m = Json::parse(envelope);
    const std::string head = R"({"type":"packet","chatHash":)" + m.at("chatHash").dump() +
                             R"(,"seq":)" + m.at("seq").dump() + R"(,"payload":)";
    const std::string payload = m.at("payload").dump();
    // A fresh frame ends with an online count of 2. A replayed frame instead puts "replayed":true
    // first in the payload by splicing it in after the payload's opening brace.
    if (!replayed) return head + payload + R"(,"online":2})";
    return head + R"({"replayed":true,)" + payload.substr(1) + "}";
}

}  // namespace keldorix::vectors
