/*
 * Provides ML-KEM's hash functions on OpenSSL digests. Each call absorbs its inputs into a fresh
 * context for one of four SHA-3 algorithms, which are fetched once. It then either finishes with a
 * fixed-length digest or squeezes a chosen length of SHAKE output. Shake128Stream keeps one
 * absorbed SHAKE128 context and serves output bytes by squeezing copies of it.
 */
#include "symmetric.hpp"

#include <algorithm>

namespace keldorix::crypto::mlkem768 {
namespace {

enum class Algorithm { sha3_256, sha3_512, shake128, shake256 };

// Fetched once: implicit fetches on every digest would dominate the KEM's cost.
const EVP_MD* algorithm(Algorithm which) {
    // The array order must match the Algorithm enumerators, which index it directly. A failed
    // fetch throws with the algorithm's name.
    static const std::array<ossl::Md, 4> fetched = [] {
        const auto fetch = [](const char* name) {
            return ossl::made<ossl::Md>(EVP_MD_fetch(nullptr, name, nullptr), name);
        };
        return std::array<ossl::Md, 4>{fetch("SHA3-256"), fetch("SHA3-512"), fetch("SHAKE128"),
                                       fetch("SHAKE256")};
    }();
    return fetched[static_cast<std::size_t>(which)].get();
}

// Parts are absorbed in list order, so hash_g({m, h}) hashes m || h.
ossl::MdCtx absorb(Algorithm which, std::initializer_list<std::span<const std::uint8_t>> parts) {
    auto ctx = ossl::made<ossl::MdCtx>(EVP_MD_CTX_new(), "digest context");
    ossl::check(EVP_DigestInit_ex2(ctx.get(), algorithm(which), nullptr) == 1, "SHA-3 init failed");
    for (const auto part : parts) {
        ossl::check(EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1,
                    "SHA-3 update failed");
    }
    return ctx;
}

void finish(EVP_MD_CTX* ctx, std::span<std::uint8_t> out) {
    unsigned int size = 0;
    // The length OpenSSL writes must equal out's size: 64 bytes for SHA3-512 and 32 for SHA3-256.
    ossl::check(EVP_DigestFinal_ex(ctx, out.data(), &size) == 1 && size == out.size(),
                "SHA-3 final failed");
}

void squeeze(EVP_MD_CTX* ctx, std::span<std::uint8_t> out) {
    ossl::check(EVP_DigestFinalXOF(ctx, out.data(), out.size()) == 1, "SHAKE final failed");
}

}  // namespace

GOutput hash_g(std::initializer_list<std::span<const std::uint8_t>> parts) {
    auto ctx = absorb(Algorithm::sha3_512, parts);
    SecretArray<64> digest;
    finish(ctx.get(), digest.value);
    GOutput out;
    // first receives digest bytes 0 to 31 and second receives bytes 32 to 63.
    std::copy_n(digest.value.begin(), 32, out.first.value.begin());
    std::copy_n(digest.value.begin() + 32, 32, out.second.value.begin());
    return out;
}

std::array<std::uint8_t, 32> hash_h(std::span<const std::uint8_t> data) {
    auto ctx = absorb(Algorithm::sha3_256, {data});
    std::array<std::uint8_t, 32> digest{};
    finish(ctx.get(), digest);
    return digest;
}

SecretArray<32> hash_j(std::initializer_list<std::span<const std::uint8_t>> parts) {
    auto ctx = absorb(Algorithm::shake256, parts);
    SecretArray<32> out;
    squeeze(ctx.get(), out.value);
    return out;
}

void prf(Bytes32 seed, std::uint8_t nonce, std::span<std::uint8_t> out) {
    const std::uint8_t nonce_bytes[1] = {nonce};
    // The seed is absorbed before the single nonce byte, so nonce 3 on seed s hashes s || 0x03.
    auto ctx = absorb(Algorithm::shake256, {seed, nonce_bytes});
    squeeze(ctx.get(), out);
}

Shake128Stream::Shake128Stream(std::span<const std::uint8_t> input)
    : absorbed_(absorb(Algorithm::shake128, {input})) {}

std::uint8_t Shake128Stream::at(std::size_t index) {
    if (index >= output_.size()) {
        // Three rate blocks cover a SampleNTT call most of the time.
        const std::size_t length = std::max<std::size_t>(3 * 168, 2 * output_.size());
        auto copy = ossl::made<ossl::MdCtx>(EVP_MD_CTX_new(), "digest context");
        // absorbed_ itself is never finalised, which lets every refill squeeze again from the
        // beginning of the stream.
        ossl::check(EVP_MD_CTX_copy_ex(copy.get(), absorbed_.get()) == 1, "SHAKE copy failed");
        output_.resize(length);
        squeeze(copy.get(), output_);
    }
    return output_[index];
}

}  // namespace keldorix::crypto::mlkem768
