// Owning handles for OpenSSL objects, and a check that turns a failed call
// into a Failure.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "crypto/result.hpp"

namespace keldorix::crypto::ossl {

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* handle) const noexcept {
        Free(handle);
    }
};

using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<&EVP_MD_CTX_free>>;
using Md = std::unique_ptr<EVP_MD, Deleter<&EVP_MD_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<&EVP_CIPHER_CTX_free>>;
using Cipher = std::unique_ptr<EVP_CIPHER, Deleter<&EVP_CIPHER_free>>;
using Mac = std::unique_ptr<EVP_MAC, Deleter<&EVP_MAC_free>>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, Deleter<&EVP_MAC_CTX_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<&BN_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<&BN_free>>;
using SecretBn = std::unique_ptr<BIGNUM, Deleter<&BN_clear_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<&EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<&EC_POINT_clear_free>>;

// Throws Failure naming `what` when an OpenSSL call reports failure.
inline void check(bool ok, const char* what) {
    if (!ok) {
        ERR_clear_error();
        throw Failure(what);
    }
}

template <class Handle>
Handle made(typename Handle::pointer raw, const char* what) {
    check(raw != nullptr, what);
    return Handle(raw);
}

}  // namespace keldorix::crypto::ossl
