/*
 * Implements P-256 key generation, public-key derivation, point parsing and ECDH on OpenSSL's
 * EC_GROUP and BIGNUM interfaces. A single lazily built Curve supplies the group and the field
 * prime p to every call. Scalars are range-checked without branching on their bytes and loaded
 * into constant-time bignums from the secure heap. Peer points go through decode, which accepts
 * uncompressed, compressed and an x-only form, and rejects points off the curve or at infinity.
 * Public points are returned in uncompressed encoding.
 */
#include "crypto/p256.hpp"

#include <openssl/obj_mac.h>

#include <algorithm>

#include "crypto/random.hpp"
#include "openssl_handles.hpp"

namespace keldorix::crypto {
namespace {

// The group order n of P-256, big-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

// 0 < scalar < n, decided without branching on the scalar's bytes.
bool scalar_in_range(std::span<const std::uint8_t, 32> scalar) {
    // less and greater record whether the scalar is below or above n at the first byte where they
    // differ. Once either is set, decided masks off all later bytes, and any gathers every bit so
    // that zero can be caught.
    unsigned less = 0, greater = 0, any = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned a = scalar[i], b = kOrder[i];
        const unsigned decided = less | greater;
        // a - b wraps to a value with the top bit set only when a < b. For example, a = 0xfe
        // against b = 0xff sets less.
        less |= ((a - b) >> 31) & (decided ^ 1u);
        greater |= ((b - a) >> 31) & (decided ^ 1u);
        any |= a;
    }
    // any is at most 255, so 0 - any has its top bit set exactly when some byte was nonzero.
    const unsigned nonzero = (0u - any) >> 31;
    // A scalar equal to n leaves less at 0, so n itself is rejected along with zero and larger
    // values.
    return (less & nonzero) == 1;
}

struct Curve {
    ossl::Group group;
    ossl::Bn field;  // p
};

const Curve& curve() {
    // Built once on first use. The field prime p is read from the group because decode needs it
    // for the compact form.
    static const Curve instance = [] {
        Curve c{ossl::made<ossl::Group>(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                        "P-256 unavailable"),
                ossl::made<ossl::Bn>(BN_new(), "bignum")};
        ossl::check(
            EC_GROUP_get_curve(c.group.get(), c.field.get(), nullptr, nullptr, nullptr) == 1,
            "P-256 parameters");
        return c;
    }();
    return instance;
}

ossl::SecretBn scalar_bn(std::span<const std::uint8_t, 32> scalar) {
    auto bn = ossl::made<ossl::SecretBn>(BN_secure_new(), "bignum");
    // The scalar is secret, so it lives in the secure heap, is cleared when freed and is flagged
    // for constant-time use.
    BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    ossl::check(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), bn.get()) != nullptr,
                "bignum");
    return bn;
}

P256Public encode_uncompressed(const EC_POINT* point, BN_CTX* ctx) {
    P256Public out{};
    // EC_POINT_point2oct returns the number of bytes written, and anything short of the whole
    // buffer throws.
    ossl::check(EC_POINT_point2oct(curve().group.get(), point, POINT_CONVERSION_UNCOMPRESSED,
                                   out.data(), out.size(), ctx) == out.size(),
                "P-256 point encoding");
    return out;
}

// Parses the forms we accept into a point on the curve, or nothing.
ossl::Point decode(std::span<const std::uint8_t> encoded, BN_CTX* ctx) {
    const EC_GROUP* group = curve().group.get();
    if (encoded.empty()) return nullptr;
    const std::uint8_t form = encoded[0];
    // Only these prefix and length pairs are accepted; any other prefix or length yields no point.
    const bool uncompressed = form == 0x04 && encoded.size() == 65;
    const bool compressed = (form == 0x02 || form == 0x03) && encoded.size() == 33;
    const bool compact = form == 0x05 && encoded.size() == 33;
    if (!uncompressed && !compressed && !compact) return nullptr;

    auto point = ossl::made<ossl::Point>(EC_POINT_new(group), "P-256 point");
    std::array<std::uint8_t, 33> as_compressed{};
    std::span<const std::uint8_t> octets = encoded;
    if (compact) {
        // Decompress with either parity, then keep the smaller of y and p - y.
        as_compressed[0] = 0x02;
        std::copy(encoded.begin() + 1, encoded.end(), as_compressed.begin() + 1);
        octets = as_compressed;
    }
    // OpenSSL checks that x and y are below p and that the point is on the curve.
    if (EC_POINT_oct2point(group, point.get(), octets.data(), octets.size(), ctx) != 1) {
        // Unparseable input is an expected outcome, so the error queue is cleared and no Failure
        // is thrown.
        ERR_clear_error();
        return nullptr;
    }
    if (compact) {
        auto x = ossl::made<ossl::Bn>(BN_new(), "bignum");
        auto y = ossl::made<ossl::Bn>(BN_new(), "bignum");
        auto other = ossl::made<ossl::Bn>(BN_new(), "bignum");
        ossl::check(
            EC_POINT_get_affine_coordinates(group, point.get(), x.get(), y.get(), ctx) == 1 &&
                BN_sub(other.get(), curve().field.get(), y.get()) == 1,
            "P-256 coordinates");
        // When p - y is smaller than y, negating the point replaces y with p - y, so the compact
        // form always ends with the smaller y.
        if (BN_cmp(other.get(), y.get()) < 0) {
            ossl::check(EC_POINT_invert(group, point.get(), ctx) == 1, "P-256 point negation");
        }
    }
    // This final check covers every accepted form, including a compact point that was just
    // negated.
    if (EC_POINT_is_at_infinity(group, point.get()) == 1 ||
        EC_POINT_is_on_curve(group, point.get(), ctx) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return point;
}

}  // namespace

P256KeyPair p256_generate() {
    P256KeyPair pair{};
    // Draws fresh random bytes until the scalar lies in [1, n - 1].
    do {
        random_bytes(pair.private_scalar.value);
    } while (!scalar_in_range(pair.private_scalar.value));
    auto public_key = p256_public_key(pair.private_scalar.value);
    ossl::check(public_key.has_value(), "P-256 key generation");
    pair.public_key = *public_key;
    return pair;
}

std::optional<P256Public> p256_public_key(std::span<const std::uint8_t, kP256ScalarBytes> scalar) {
    if (!scalar_in_range(scalar)) return std::nullopt;
    const EC_GROUP* group = curve().group.get();
    auto ctx = ossl::made<ossl::BnCtx>(BN_CTX_secure_new(), "bignum context");
    auto d = scalar_bn(scalar);
    auto point = ossl::made<ossl::Point>(EC_POINT_new(group), "P-256 point");
    // Multiplies the generator by d; the arguments for an extra point are null.
    ossl::check(EC_POINT_mul(group, point.get(), d.get(), nullptr, nullptr, ctx.get()) == 1,
                "P-256 multiplication");
    return encode_uncompressed(point.get(), ctx.get());
}

std::optional<P256Public> p256_decode_point(std::span<const std::uint8_t> encoded) {
    // A plain context is used here because only a public point is processed and no scalar is
    // involved.
    auto ctx = ossl::made<ossl::BnCtx>(BN_CTX_new(), "bignum context");
    auto point = decode(encoded, ctx.get());
    if (!point) return std::nullopt;
    return encode_uncompressed(point.get(), ctx.get());
}

std::optional<SecretArray<32>> p256_ecdh(std::span<const std::uint8_t, kP256ScalarBytes> scalar,
                                         std::span<const std::uint8_t> peer) {
    const EC_GROUP* group = curve().group.get();
    auto ctx = ossl::made<ossl::BnCtx>(BN_CTX_secure_new(), "bignum context");
    auto peer_point = decode(peer, ctx.get());
    // The peer is decoded before the scalar is checked, and either failure gives nullopt rather
    // than an exception.
    if (!peer_point || !scalar_in_range(scalar)) return std::nullopt;

    auto d = scalar_bn(scalar);
    auto product = ossl::made<ossl::Point>(EC_POINT_new(group), "P-256 point");
    // A single-point multiplication: OpenSSL runs it as a constant-time ladder.
    ossl::check(
        EC_POINT_mul(group, product.get(), nullptr, peer_point.get(), d.get(), ctx.get()) == 1,
        "P-256 multiplication");
    // A product at infinity has no x coordinate and is treated as a failure that throws.
    ossl::check(EC_POINT_is_at_infinity(group, product.get()) != 1, "P-256 multiplication");
    auto x = ossl::made<ossl::SecretBn>(BN_secure_new(), "bignum");
    ossl::check(
        EC_POINT_get_affine_coordinates(group, product.get(), x.get(), nullptr, ctx.get()) == 1,
        "P-256 coordinates");
    SecretArray<32> shared;
    // The shared secret is the x coordinate, big-endian and left-padded with zeros to 32 bytes.
    ossl::check(BN_bn2binpad(x.get(), shared.value.data(), 32) == 32, "P-256 coordinates");
    return shared;
}

}  // namespace keldorix::crypto
