// HKDF is composed here on OpenSSL's HMAC rather than taken from its HKDF
// KDF, which in OpenSSL 3.0 refuses info strings above 1,024 bytes; the
// bridge lets any text through as info.
#include <algorithm>

#include "crypto/hash.hpp"
#include "hmac_context.hpp"
#include "openssl_handles.hpp"

namespace keldorix::crypto {

SecretArray<kSha256Bytes> hkdf_extract(std::span<const std::uint8_t> salt,
                                       std::span<const std::uint8_t> ikm) {
    return hmac_sha256(salt, ikm);  // an empty salt is 32 zero bytes by HMAC's key padding
}

std::optional<SecretBytes> hkdf_expand(std::span<const std::uint8_t, kSha256Bytes> prk,
                                       std::span<const std::uint8_t> info, std::size_t length) {
    if (length > kHkdfMaxLength) return std::nullopt;
    SecretBytes out(length);
    if (length == 0) return out;

    const auto keyed = hmac_sha256_keyed(prk);
    SecretArray<kSha256Bytes> block;
    std::size_t written = 0;
    for (unsigned counter = 1; written < length; ++counter) {
        auto ctx = ossl::made<ossl::MacCtx>(EVP_MAC_CTX_dup(keyed.get()), "HMAC context");
        const std::uint8_t counter_byte = static_cast<std::uint8_t>(counter);
        // T(i) = HMAC(PRK, T(i-1) || info || i), with T(0) empty.
        ossl::check((counter == 1 ||
                     EVP_MAC_update(ctx.get(), block.value.data(), block.value.size()) == 1) &&
                        EVP_MAC_update(ctx.get(), info.data(), info.size()) == 1 &&
                        EVP_MAC_update(ctx.get(), &counter_byte, 1) == 1,
                    "HMAC update failed");
        hmac_sha256_finish(ctx.get(), block.value);
        const std::size_t take = std::min(block.value.size(), length - written);
        std::copy_n(block.value.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(written));
        written += take;
    }
    return out;
}

std::optional<SecretBytes> hkdf_sha256(std::span<const std::uint8_t> salt,
                                       std::span<const std::uint8_t> ikm,
                                       std::span<const std::uint8_t> info, std::size_t length) {
    if (length > kHkdfMaxLength) return std::nullopt;
    const auto prk = hkdf_extract(salt, ikm);
    return hkdf_expand(prk.value, info, length);
}

}  // namespace keldorix::crypto
