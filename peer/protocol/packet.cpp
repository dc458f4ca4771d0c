#include "protocol/packet.hpp"

#include <cmath>

#include "crypto/aes_gcm.hpp"
#include "crypto/hex.hpp"
#include "protocol/kem_keys.hpp"
#include "protocol/page_text.hpp"
#include "protocol/texts.hpp"

namespace keldorix::peer {
namespace {

namespace kem = crypto::mlkem768;

constexpr std::int64_t kMaxSafeInteger = (std::int64_t{1} << 53) - 1;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Present and not null, as `!== undefined && !== null` tests it.
bool given(const Json* value) {
    return value && !value->is_null();
}

bool nonempty_text(const Json* value) {
    return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

bool canonical_iv(const std::string& iv) {
    return iv.size() == 24 && std::all_of(iv.begin(), iv.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

ReadResult refused(std::string text) {
    ReadResult r;
    r.outcome = ReadResult::Outcome::refused;
    r.error = std::move(text);
    return r;
}

// The KEM step of packet `seq`: an encapsulation to the peer's current key
// (when it takes) and a fresh ratchet pair whose public key goes out.
struct KemStep {
    std::optional<kem::Encapsulation> sent;
    std::optional<kem::KeyPair> fresh;
};

KemStep kem_step(const Conversation& conv, const RandomSource& random) {
    KemStep step;
    if (const auto pk = page_hex_bytes(*conv.peer_mlkem);
        pk && pk->size() == kem::kPublicKeyBytes) {
        crypto::SecretArray<kem::kRandomBytes> m;
        random(m.value);
        step.sent = kem::encapsulate_with(std::span<const std::uint8_t, kem::kPublicKeyBytes>(*pk),
                                          m.value);
    }
    crypto::SecretArray<2 * kem::kRandomBytes> seed;
    random(seed.value);
    const std::span<const std::uint8_t, 2 * kem::kRandomBytes> s(seed.value);
    step.fresh = kem::generate_from(s.first<32>(), s.last<32>(), kem::SeedExpansion::d_and_k);
    return step;
}

// A JSON value as a JavaScript number that is a whole number within 2^53.
std::optional<std::int64_t> safe_integer(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(kMaxSafeInteger)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v > kMaxSafeInteger || v < -kMaxSafeInteger) return std::nullopt;
        return v;
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (!std::isfinite(v) || std::floor(v) != v || std::fabs(v) > double(kMaxSafeInteger)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

}  // namespace

std::string NonceLog::key(std::uint64_t seq, std::string_view iv) {
    return "r:" + std::to_string(seq) + ":" + std::string(iv.substr(0, 8));
}

SentPacket make_packet(Conversation& conv, std::string_view payload, const RandomSource& random,
                       std::string_view type) {
    const std::uint64_t seq = conv.send_seq;
    KemStep kem;
    if (conv.peer_mlkem && seq > 0 && seq % kKemInterval == 0) kem = kem_step(conv, random);

    std::optional<Key> kem_secret;
    if (kem.sent) {
        kem_secret.emplace();
        kem_secret->value = kem.sent->shared_secret.value;
    }
    const ChainStep step = ratchet(conv.send_chain.value, kem_secret ? &*kem_secret : nullptr);
    SentPacket out;
    out.seq = seq;
    out.pq = advance(conv, Direction::send, step.next, seq, kem_secret.has_value());
    std::string kem_pub;
    if (kem.fresh) {
        kem_pub = crypto::hex_encode(kem.fresh->public_key);
        conv.kem_keys.add(std::move(*kem.fresh), seq);
    }

    const auto plain = pad32(bytes_of(payload));
    crypto::GcmNonce iv;
    random(iv);
    const auto sealed = crypto::aes256gcm_seal_with_nonce(
        step.message.value, iv, plain, bytes_of(crypto::associated_data(seq, type)));
    if (!sealed) throw crypto::Failure("message too long for AES-GCM");

    out.packet = Json{{"v", kPacketVersion},
                      {"type", type},
                      {"seq", seq},
                      {"iv", crypto::hex_encode(sealed->nonce)},
                      {"ct", crypto::hex_encode(sealed->ciphertext)}};
    if (kem.sent) out.packet["kemCt"] = crypto::hex_encode(kem.sent->ciphertext);
    if (!kem_pub.empty()) out.packet["kemPub"] = kem_pub;
    conv.tags += 1;
    out.text = out.packet.dump();
    return out;
}

ReadResult read_packet(Conversation& conv, const Identity& me, const Json& packet, NonceLog& log,
                       bool from_relay) {
    const Json* seq_value = member(packet, "seq");
    const Json* iv_value = member(packet, "iv");
    const Json* ct_value = member(packet, "ct");
    const Json* kem_ct = member(packet, "kemCt");
    const Json* kem_pub = member(packet, "kemPub");
    const Json* replayed = member(packet, "replayed");
    const Json* type_value = member(packet, "type");
    const Json text_type = "text";
    const Json& type_json = given(type_value) ? *type_value : text_type;

    if (!nonempty_text(iv_value) || !nonempty_text(ct_value) || !given(seq_value)) {
        return refused(std::string(kMissingInfo));
    }
    const auto seq_number = safe_integer(*seq_value);
    if (!seq_number || *seq_number < 0 || !type_json.is_string()) {
        return refused(std::string(kMissingInfo));
    }
    const auto seq = static_cast<std::uint64_t>(*seq_number);
    const auto& type = type_json.get_ref<const std::string&>();
    const auto& iv = iv_value->get_ref<const std::string&>();
    const auto& ct = ct_value->get_ref<const std::string&>();
    if (!canonical_iv(iv)) return refused(std::string(kBadIv));

    // A KEM step's members belong only where the sender makes one: a
    // ciphertext taken anywhere else parts the chains for good, and a key
    // slipped in anywhere else would make our next step encapsulate to it.
    const bool has_kem = given(kem_ct);
    const bool has_pub = given(kem_pub);
    if ((has_kem || has_pub) && (seq == 0 || seq % kKemInterval != 0)) {
        return refused(std::string(kKemMisplaced));
    }
    // A key our next step could not encapsulate to is refused here, rather
    // than quietly ending our KEM steps.
    if (has_pub &&
        !(kem_pub->is_string() && is_hex(kem_pub->get_ref<const std::string&>(), kMlkemPublicHex) &&
          kem_public_key_ok(*page_hex_bytes(kem_pub->get_ref<const std::string&>())))) {
        return refused(std::string(kBadKemPub));
    }
    if (seq < conv.recv_seq) return ReadResult{};
    if (seq - conv.recv_seq > kMaxSkip) return refused(std::string(kTooFarAhead));

    // Step a copy forward to the packet's position; the conversation's key stays.
    Key chain = conv.recv_chain;
    for (std::uint64_t pos = conv.recv_seq; pos < seq; ++pos) chain = ratchet(chain.value).next;
    const Key message_key = hkdf_key(chain.value, "msg");

    const auto sealed = page_hex_bytes(ct);
    const auto nonce = page_hex_bytes(iv);
    const auto opened =
        sealed ? crypto::aes256gcm_open(message_key.value,
                                        std::span<const std::uint8_t, 12>(nonce->data(), 12),
                                        *sealed, bytes_of(crypto::associated_data(seq, type)))
               : std::nullopt;
    if (!opened) {
        // Passed over a position where the peer may have made a KEM step:
        // without it no later packet reads, so say which one is missing.
        const std::uint64_t step_at = std::max(
            kKemInterval, (conv.recv_seq + kKemInterval - 1) / kKemInterval * kKemInterval);
        const bool peer_can_step = me.mlkem.has_value() || !conv.kem_keys.empty();
        return refused(step_at < seq && peer_can_step ? kem_missing(step_at)
                                                      : std::string(kDecryptFailed));
    }
    auto plain = unpad32(*opened);
    if (!plain.ok()) return refused(plain.error());

    // Only an authentic packet is looked up in the log: junk laid under the
    // key of a packet read before is no replay.
    std::string nonce_key = NonceLog::key(seq, iv);
    if (log.has(nonce_key)) {
        if (from_relay && replayed && replayed->is_boolean() && replayed->get<bool>()) {
            return ReadResult{};
        }
        conv.replays += 1;
        return refused(std::string(kAlreadyRead));
    }
    std::optional<KemKeyring::Found> kem;
    if (has_kem) {
        static const std::string none;
        const auto& ct_hex = kem_ct->is_string() ? kem_ct->get_ref<const std::string&>() : none;
        kem = conv.kem_keys.find(ct_hex, me.mlkem ? &*me.mlkem : nullptr);
        if (!kem) {
            return refused(std::string(conv.kem_keys.dropped() ? kKemKeyGone : kKemFailed));
        }
    }
    // The KEM secret enters the step past this packet, as on the sender's side.
    const ChainStep step = ratchet(chain.value, kem ? &kem->secret : nullptr);
    ReadResult result;
    result.pq = advance(conv, Direction::receive, step.next, seq, kem.has_value());
    if (kem) conv.kem_keys.accept(*kem);
    if (has_pub) conv.peer_mlkem = kem_pub->get<std::string>();
    conv.tags += 1;
    log.add(std::move(nonce_key));

    result.seq = seq;
    result.type = type;
    const std::string text = decode_utf8(plain.value());
    if (type == "text") {
        result.outcome = ReadResult::Outcome::shown;
        result.text = text;
        return result;
    }
    result.file = Json::parse(text, nullptr, false);
    if (result.file.is_discarded() || !result.file.is_object()) {
        return refused(std::string(kBadFile));
    }
    result.outcome = ReadResult::Outcome::shown;
    result.pq = false;  // a file shows no post-quantum mark
    return result;
}

}  // namespace keldorix::peer
