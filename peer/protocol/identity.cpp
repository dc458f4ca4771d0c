/*
 * Builds an identity from its secrets and derives the public names of its key. The P-256 public
 * key is hashed once. nick_from_hash picks words, a mark, digits and a prefix from fixed bytes of
 * that hash, avatar_hint takes the hash's first eight bytes in hex, and bundle_text writes the
 * key, nick and optional ML-KEM key as compact JSON. new_identity_secrets draws the secrets, and
 * make_identity turns them into the full record.
 */
#include "protocol/identity.hpp"

#include <array>
#include <string_view>

#include "crypto/hex.hpp"

namespace keldorix::peer {
namespace {

namespace kem = crypto::mlkem768;

constexpr std::array<std::string_view, 30> kAdjectives = {
    "Stil", "Snel",   "Slim",  "Wild",  "Koud",  "Vrij",  "Nacht", "Diep",  "Scherp", "Nevel",
    "Vlug", "Zwart",  "Goud",  "Stout", "Zeker", "Fel",   "Grijs", "Hoog",  "Fijn",   "Raak",
    "Koel", "Helder", "Ijzer", "Sterk", "Vast",  "Blauw", "Rood",  "Flink", "Handig", "Rustig"};
constexpr std::array<std::string_view, 30> kNouns = {
    "Vos",   "Kat",  "Wolf",  "Ster",   "Rots",    "Golf",  "Pijl",  "Haai",    "Lynx", "Uil",
    "Kraai", "Maan", "Kever", "Tijger", "Adelaar", "Cobra", "Arend", "Zeehond", "Ibis", "Zalm",
    "Beer",  "Das",  "Raaf",  "Eland",  "Slang",   "Haas",  "Aap",   "Krab",    "Mug",  "Gier"};
constexpr std::array<std::string_view, 8> kSymbols = {"_", "-", ".", "!", "@", "~", "#", "+"};
constexpr std::array<std::string_view, 10> kPrefixes = {"x", "z", "k", "q", "v",
                                                        "h", "j", "m", "r", ""};

// A big-endian 16-bit value from bytes i and i+1, taken before the caller reduces it modulo a
// list's size.
std::size_t pair_at(const crypto::Sha256Digest& h, std::size_t i) {
    return std::size_t{h[i]} * 256 + h[i + 1];
}

std::string hex(std::span<const std::uint8_t> bytes) {
    return crypto::hex_encode(bytes);
}

}  // namespace

std::string nick_from_hash(const crypto::Sha256Digest& h) {
    const std::string adj(kAdjectives[pair_at(h, 17) % 30]);
    const std::string noun(kNouns[pair_at(h, 19) % 30]);
    const std::string sym(kSymbols[h[21] % 8]);
    // A value from 100 to 999 cut to its first two digits, so always 10 to 99; a pair of 0 gives
    // "100" and then "10".
    const std::string num2 = std::to_string(pair_at(h, 22) % 900 + 100).substr(0, 2);
    const std::string pfx(kPrefixes[h[24] % 10]);
    const std::string adj2(kAdjectives[pair_at(h, 25) % 30]);
    std::string nick;
    // Byte 16 picks one of five patterns. The second adjective is used only by pattern 2, and the
    // prefix only by patterns 1 and 3.
    switch (h[16] % 5) {
        case 0:
            nick = adj + sym + noun + num2;
            break;
        case 1:
            nick = pfx + noun + adj.substr(0, 3) + num2;
            break;
        case 2:
            nick = noun + sym + adj2;
            break;
        case 3:
            nick = pfx + noun + num2;
            break;
        default:
            nick = adj.substr(0, 4) + noun + num2;
            break;
    }
    // The longest pattern can exceed 15: "Handig" + "_" + "Zeehond" + two digits is 16 characters
    // and loses its last digit. The shortest, an empty prefix with "Uil" and two digits, is 5.
    return nick.substr(0, 15);
}

std::string nick_of_key(std::span<const std::uint8_t> raw_public_key) {
    return nick_from_hash(crypto::sha256(raw_public_key));
}

std::string avatar_hint(const crypto::Sha256Digest& hash) {
    return hex(std::span(hash).first(8));
}

std::string hint_of_key(std::span<const std::uint8_t> raw_public_key) {
    return avatar_hint(crypto::sha256(raw_public_key));
}

// The members in the page's order; a nick needs no escaping (its characters
// are letters, digits and a few marks).
std::string bundle_text(const crypto::P256Public& public_key, const std::string& nick,
                        const kem::PublicKey* mlkem) {
    // Built by concatenation rather than by a JSON library, so the member order and the compact
    // form stay fixed.
    std::string text = R"({"ecdh":")" + hex(public_key) + R"(","nick":")" + nick + '"';
    if (mlkem) text += R"(,"mlkem":")" + hex(*mlkem) + '"';
    return text + '}';
}

IdentitySecrets new_identity_secrets(const RandomSource& random) {
    IdentitySecrets secrets;
    do {
        // Redraws the whole scalar until p256_public_key accepts it.
        random(secrets.scalar.value);
    } while (!crypto::p256_public_key(secrets.scalar.value));
    random(secrets.mlkem_seed.value);
    return secrets;
}

std::optional<Identity> make_identity(
    std::span<const std::uint8_t, crypto::kP256ScalarBytes> scalar,
    const crypto::SecretArray<kMlkemSeedBytes>* mlkem_seed) {
    const auto public_key = crypto::p256_public_key(scalar);
    if (!public_key) return std::nullopt;
    Identity id;
    std::copy(scalar.begin(), scalar.end(), id.scalar.value.begin());
    id.public_key = *public_key;
    if (mlkem_seed) {
        const std::span<const std::uint8_t, kMlkemSeedBytes> seed(mlkem_seed->value);
        // The seed's first and last 32 bytes are handed over as the two inputs of key generation.
        id.mlkem =
            kem::generate_from(seed.first<32>(), seed.last<32>(), kem::SeedExpansion::d_and_k);
    }
    // Hash, nick, hint and bundle all follow from the public key, so the same scalar always gives
    // the same names.
    id.hash = crypto::sha256(id.public_key);
    id.nick = nick_from_hash(id.hash);
    id.hint = avatar_hint(id.hash);
    id.bundle = bundle_text(id.public_key, id.nick, id.mlkem ? &id.mlkem->public_key : nullptr);
    return id;
}

std::optional<Identity> make_identity(const IdentitySecrets& secrets) {
    // Always passes the seed; only the span overload can build a classical-only identity.
    return make_identity(secrets.scalar.value, &secrets.mlkem_seed);
}

}  // namespace keldorix::peer
