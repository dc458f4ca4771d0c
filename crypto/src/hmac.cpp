/*
 * Computes HMAC-SHA-256 through OpenSSL's EVP_MAC interface. The HMAC algorithm is fetched once
 * and shared by every call. Each call keys a fresh SHA-256 context, feeds it the data and finishes
 * into 32 bytes. Keying and finishing are separate functions so a keyed context can also be driven
 * outside the one-shot hmac_sha256.
 */
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "crypto/hash.hpp"
#include "hmac_context.hpp"
#include "openssl_handles.hpp"

namespace keldorix::crypto {
namespace {

EVP_MAC* hmac_algorithm() {
    // Fetched on first use and then kept. If the fetch fails it throws Failure, and because the
    // static was never initialised the next call tries again.
    static const ossl::Mac mac =
        ossl::made<ossl::Mac>(EVP_MAC_fetch(nullptr, "HMAC", nullptr), "HMAC unavailable");
    return mac.get();
}

}  // namespace

ossl::MacCtx hmac_sha256_keyed(std::span<const std::uint8_t> key) {
    auto ctx = ossl::made<ossl::MacCtx>(EVP_MAC_CTX_new(hmac_algorithm()),
                                        "HMAC context");
    // The array is writable because the parameter constructor takes a non-const char pointer. The
    // size 0 below lets OpenSSL take the string's length itself.
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end()};
    // HMAC pads its key with zeros, so an empty key and 32 zero bytes are the
    // same key; the explicit zeros keep OpenSSL away from its null-key path.
    static const std::uint8_t zeros[kSha256Bytes] = {};
    const bool empty = key.empty();
    ossl::check(EVP_MAC_init(ctx.get(), empty ? zeros : key.data(),
                             empty ? sizeof zeros : key.size(), params) == 1,
                "HMAC init failed");
    return ctx;
}

void hmac_sha256_finish(EVP_MAC_CTX* ctx, std::span<std::uint8_t, kSha256Bytes> out) {
    std::size_t size = 0;
    // A failed final call counts as failure, and so does any written length other than the full 32
    // bytes.
    ossl::check(EVP_MAC_final(ctx, out.data(), &size, out.size()) == 1 && size == out.size(),
                "HMAC final failed");
}

SecretArray<kSha256Bytes> hmac_sha256(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> data) {
    auto ctx = hmac_sha256_keyed(key);
    ossl::check(EVP_MAC_update(ctx.get(), data.data(), data.size()) == 1, "HMAC update failed");
    SecretArray<kSha256Bytes> out;
    hmac_sha256_finish(ctx.get(), out.value);
    return out;
}

}  // namespace keldorix::crypto
