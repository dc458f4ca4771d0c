/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL's EVP interface. Sealing first checks the
 * length limits. aes256gcm_seal then draws a random nonce and hands it to
 * aes256gcm_seal_with_nonce, which feeds the associated data and then the message through `feed`
 * in chunks and appends the tag. Opening splits the trailing tag off, decrypts into wiping memory,
 * sets the expected tag, and returns the plaintext only if the final step succeeds. The cipher
 * object is fetched once and shared by every call.
 */
#include "crypto/aes_gcm.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "crypto/random.hpp"
#include "openssl_handles.hpp"

namespace keldorix::crypto {
namespace {

// EVP update calls take an int length; feed larger inputs in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

const EVP_CIPHER* aes256gcm() {
    // A function-local static is initialised once, in a thread-safe way, on first use, so later
    // seals and opens reuse the fetched cipher.
    static const ossl::Cipher cipher = ossl::made<ossl::Cipher>(
        EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr), "AES-256-GCM unavailable");
    return cipher.get();
}

using Update = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

// Runs `update` over `in` (aad when `out` is null), returning the bytes written.
std::size_t feed(Update update, EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in,
                 std::uint8_t* out) {
    std::size_t written = 0;
    // Example: a 2.5 GiB input runs as pieces of 1 GiB, 1 GiB and 0.5 GiB, each of which fits in
    // an int. An empty input runs no iterations and returns 0.
    for (std::size_t at = 0; at < in.size(); at += kChunk) {
        const int size = static_cast<int>(std::min(kChunk, in.size() - at));
        int produced = 0;
        // Output advances by what each earlier piece produced, so the pieces land back to back in
        // `out`.
        ossl::check(
            update(ctx, out ? out + written : nullptr, &produced, in.data() + at, size) == 1,
            "AES-GCM update failed");
        written += static_cast<std::size_t>(produced);
    }
    return written;
}

}  // namespace

std::string associated_data(std::uint64_t seq, std::string_view msg_type) {
    // For seq 42 and type "text" this gives "keldorix:42:text".
    std::string aad = "keldorix:" + std::to_string(seq) + ":";
    aad.append(msg_type);
    return aad;
}

bool gcm_lengths_fit(std::uint64_t message_bytes, std::uint64_t aad_bytes) {
    // Both limits are inclusive, so a length equal to a maximum still fits.
    return message_bytes <= kGcmMaxMessageBytes && aad_bytes <= kGcmMaxAadBytes;
}

std::optional<Sealed> aes256gcm_seal(AesKeyView key, std::span<const std::uint8_t> message,
                                     std::span<const std::uint8_t> aad) {
    if (!gcm_lengths_fit(message.size(), aad.size())) return std::nullopt;
    GcmNonce nonce{};
    random_bytes(nonce);
    return aes256gcm_seal_with_nonce(key, nonce, message, aad);
}

std::optional<Sealed> aes256gcm_seal_with_nonce(AesKeyView key, const GcmNonce& nonce,
                                                std::span<const std::uint8_t> message,
                                                std::span<const std::uint8_t> aad) {
    if (!gcm_lengths_fit(message.size(), aad.size())) return std::nullopt;
    auto ctx = ossl::made<ossl::CipherCtx>(EVP_CIPHER_CTX_new(), "cipher context");
    ossl::check(EVP_EncryptInit_ex2(ctx.get(), aes256gcm(), key.data(), nonce.data(), nullptr) == 1,
                "AES-GCM init failed");

    // The buffer is sized for message plus 16 bytes so that the tag can be written directly after
    // the ciphertext.
    Sealed sealed{nonce, Bytes(message.size() + kGcmTagBytes)};
    // GCM takes the associated data before any message bytes, so this order is required.
    feed(EVP_EncryptUpdate, ctx.get(), aad, nullptr);
    std::size_t written = feed(EVP_EncryptUpdate, ctx.get(), message, sealed.ciphertext.data());
    int tail = 0;
    ossl::check(EVP_EncryptFinal_ex(ctx.get(), sealed.ciphertext.data() + written, &tail) == 1,
                "AES-GCM final failed");
    written += static_cast<std::size_t>(tail);
    // GCM produces one output byte per input byte, so `written` must equal the message size. The
    // tag then goes at exactly that offset, filling the last 16 bytes.
    ossl::check(written == message.size() &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes,
                                        sealed.ciphertext.data() + written) == 1,
                "AES-GCM tag failed");
    return sealed;
}

std::optional<SecretBytes> aes256gcm_open(AesKeyView key,
                                          std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                                          std::span<const std::uint8_t> sealed,
                                          std::span<const std::uint8_t> aad) {
    // Fewer than 16 bytes cannot hold a tag. An input of exactly 16 bytes opens as an empty
    // message.
    if (sealed.size() < kGcmTagBytes) return std::nullopt;
    const auto body = sealed.first(sealed.size() - kGcmTagBytes);
    const auto tag = sealed.last(kGcmTagBytes);
    if (!gcm_lengths_fit(body.size(), aad.size())) return std::nullopt;

    auto ctx = ossl::made<ossl::CipherCtx>(EVP_CIPHER_CTX_new(), "cipher context");
    ossl::check(EVP_DecryptInit_ex2(ctx.get(), aes256gcm(), key.data(), nonce.data(), nullptr) == 1,
                "AES-GCM init failed");
    // The plaintext goes into wiping memory, so it is cleared on the early return below as well as
    // on release.
    SecretBytes plain(body.size());
    feed(EVP_DecryptUpdate, ctx.get(), aad, nullptr);
    std::size_t written = feed(EVP_DecryptUpdate, ctx.get(), body, plain.data());
    // The tag is copied into a mutable array because the ctrl call takes a non-const pointer and
    // `tag` views const bytes.
    std::array<std::uint8_t, kGcmTagBytes> expected{};
    std::copy(tag.begin(), tag.end(), expected.begin());
    ossl::check(
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, expected.data()) == 1,
        "AES-GCM tag failed");
    int tail = 0;
    // OpenSSL compares the tag with CRYPTO_memcmp; on mismatch the buffer is
    // wiped by SecretBytes and nothing is returned.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &tail) != 1) {
        // Clears OpenSSL's error queue so the failed check is not picked up by a later, unrelated
        // call.
        ERR_clear_error();
        return std::nullopt;
    }
    return plain;
}

}  // namespace keldorix::crypto
