/*
 * Converts the keys of Wycheproof's P-256 ECDH vectors into the forms the crypto library takes. A
 * public key given as SEC 1 bytes passes through unchanged. A DER SubjectPublicKeyInfo yields its
 * point only when it begins with one of two fixed prefixes. A JWK has its x and y decoded from
 * base64url and joined behind 0x04. Private keys, given as hex or as a JWK "d", lose their leading
 * zero bytes and are right-aligned in 32 bytes. A form the library cannot take comes back as a
 * Rejection carrying one of the header's reason strings, which the test runner counts as a
 * refusal.
 */
#include "ecdh_keys.hpp"

#include <algorithm>
#include <stdexcept>

#include "crypto/hex.hpp"

namespace keldorix::wycheproof {
namespace {

// The DER of a named-curve P-256 SubjectPublicKeyInfo up to its point:
// id-ecPublicKey, prime256v1, then a BIT STRING of 65 or 33 bytes. DER has
// one encoding per value, so any other prefix is another key or bad DER.
const Bytes& spki_prefix(std::size_t point_bytes) {
    // Both prefixes are decoded on the first call and kept for the process; the literals are
    // fixed, so .value() is taken without a check.
    static const Bytes uncompressed =
        crypto::hex_decode("3059301306072a8648ce3d020106082a8648ce3d030107034200").value();
    static const Bytes compressed =
        crypto::hex_decode("3039301306072a8648ce3d020106082a8648ce3d030107032200").value();
    // Any size other than 65 selects the compressed prefix; point_of_spki asks only for 65 and 33.
    return point_bytes == 65 ? uncompressed : compressed;
}

std::optional<Bytes> point_of_spki(const Bytes& der) {
    for (const std::size_t point_bytes : {std::size_t{65}, std::size_t{33}}) {
        const Bytes& prefix = spki_prefix(point_bytes);
        // The length test comes first, so std::equal never reads past the end of der, and a key
        // with extra or missing bytes matches neither form.
        if (der.size() == prefix.size() + point_bytes &&
            std::equal(prefix.begin(), prefix.end(), der.begin())) {
            // The result is everything after the prefix, exactly point_bytes bytes, which is what
            // p256_ecdh receives as the peer's point.
            return Bytes(der.begin() + static_cast<std::ptrdiff_t>(prefix.size()), der.end());
        }
    }
    return std::nullopt;
}

// RFC 4648 base64url without padding, as JWKs carry numbers.
Bytes base64url(const std::string& text) {
    Bytes out;
    // The buffer holds 6 bits per character; a byte is emitted whenever 8 or more are held. Only
    // the low bits below bits + 8 are ever read, so bits shifted off the top of the 32-bit buffer
    // are never needed.
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '-')
            value = 62;
        else if (c == '_')
            value = 63;
        else
            throw std::runtime_error("bad base64url in a JWK: " + text);
        // Trace for "QQ": Q is 16, so buffer is 16 with 6 bits; the second Q makes 1040 with 12
        // bits, so bits becomes 4 and 1040 >> 4 = 65 is emitted. The remaining 4 bits are dropped
        // at the end of the loop, and an '=' pad is thrown as bad input.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    return out;
}

}  // namespace

// A Rejection return is a refusal for this test; a throw, for example from at() on a missing JSON
// member, becomes a failure in run_file.
crypto::Result<Bytes> ecdh_public_key(const Vector& vector, EcdhKeyForm form) {
    switch (form) {
        case EcdhKeyForm::sec1:
            return vector.bytes("public");
        case EcdhKeyForm::der: {
            auto point = point_of_spki(vector.bytes("public"));
            // Any DER other than the two named-curve prefixes, including other curves and other
            // valid encodings, is refused here rather than parsed.
            if (!point) return crypto::Rejection{kDerNotNamedP256};
            return std::move(*point);
        }
        case EcdhKeyForm::jwk: {
            const Json& jwk = vector.field("public");
            // The comparison is against the JSON value, so a missing "kty" throws, while a non-EC
            // key type is refused.
            if (jwk.at("kty") != "EC") return crypto::Rejection{kJwkNotEc};
            Bytes point{0x04};
            for (const char* coordinate : {"x", "y"}) {
                // Coordinates are appended exactly as decoded and not padded, so a short x or y
                // produces a shorter point, which the library's point check must reject.
                const Bytes value = base64url(jwk.at(coordinate).get<std::string>());
                point.insert(point.end(), value.begin(), value.end());
            }
            return point;
        }
    }
    throw std::logic_error("unknown key form");
}

crypto::Result<Scalar> ecdh_private_key(const Vector& vector, EcdhKeyForm form) {
    // A JWK carries d in base64url; the other two forms carry the private key as hex.
    Bytes bytes = form == EcdhKeyForm::jwk
                      ? base64url(vector.field("private").at("d").get<std::string>())
                      : vector.bytes("private");
    // ASN.1 integers carry a leading zero when the top bit is set; short ones are padded.
    const auto first = std::find_if(bytes.begin(), bytes.end(), [](auto b) { return b != 0; });
    // Example: a 33-byte key 00 || k becomes the 32 bytes of k, and a 31-byte key is copied into
    // scalar[1..31] with scalar[0] left zero. All-zero input empties the buffer and yields the
    // zero scalar.
    bytes.erase(bytes.begin(), first);
    // Only keys still longer than 32 bytes after stripping are refused, so a zero prefix of any
    // length is accepted.
    if (bytes.size() > 32) return crypto::Rejection{kScalarTooLong};
    Scalar scalar{};
    std::copy(bytes.begin(), bytes.end(), scalar.end() - static_cast<std::ptrdiff_t>(bytes.size()));
    return scalar;
}

}  // namespace keldorix::wycheproof
