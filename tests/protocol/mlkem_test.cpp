// The ML-KEM-768 vectors on the crypto library and the peer's key ring:
// seed expansion, encapsulation, implicit rejection and which kept secret
// key opens a kemCt.
#include <gtest/gtest.h>

#include <map>

#include "crypto/hash.hpp"
#include "crypto/mlkem768.hpp"
#include "protocol/kem_keys.hpp"
#include "protocol/texts.hpp"
#include "vector_file.hpp"

namespace keldorix::vectors {
namespace {

namespace kem = crypto::mlkem768;

// A key pair from d ‖ z, expanded as the product does (FIPS 203's G(d ‖ k)).
kem::KeyPair pair_from(const Json& seed_hex) {
    // The seed must be exactly 64 bytes: the first 32 are d and the last 32 are z.
    const auto seed = bytes(seed_hex);
    if (seed.size() != 2 * kem::kRandomBytes) throw std::runtime_error("not a 64-byte seed");
    const std::span<const std::uint8_t, 2 * kem::kRandomBytes> s(seed.data(), seed.size());
    return kem::generate_from(s.first<32>(), s.last<32>(), kem::SeedExpansion::d_and_k);
}

// Turns a byte vector into a fixed-extent span. It throws on a size mismatch, so a bad vector
// fails the test instead of being read at the wrong length.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const crypto::Bytes& b) {
    if (b.size() != N) throw std::runtime_error("wrong size");
    return std::span<const std::uint8_t, N>(b.data(), N);
}

TEST(ProtocolVectors, Mlkem) {
    for_each_test("mlkem.json", [](const std::string& type, const Json& test) {
        const auto& in = test.at("inputs");
        if (type == "SeedExpansion") {
            const auto pair = pair_from(in.at("seed"));
            Json out;
            out["publicKey"] = hex(pair.public_key);
            out["secretKeySha256"] = hex(crypto::sha256(pair.secret_key.value));
            EXPECT_EQ(valid(out), expected(test));
        } else if (type == "Encapsulation") {
            const auto pk = bytes(in.at("publicKey"));
            const auto m = bytes(in.at("m"));
            // Encapsulation uses the vector's m instead of fresh randomness, so the ciphertext and
            // shared secret are reproducible.
            const auto sent =
                kem::encapsulate_with(fixed<kem::kPublicKeyBytes>(pk), fixed<kem::kRandomBytes>(m));
            ASSERT_TRUE(sent);
            Json out;
            out["ct"] = hex(sent->ciphertext);
            out["ss"] = hex(sent->shared_secret.value);
            EXPECT_EQ(valid(out), expected(test));
        } else if (type == "ImplicitRejection") {
            const auto pair = pair_from(in.at("seed"));
            const auto ct = bytes(in.at("ct"));
            // Decapsulation yields a secret even for a ciphertext it rejects, and the
            // implicit-rejection value is computed separately so the vector can compare the two.
            const auto secret =
                kem::decapsulate(pair.secret_key.value, fixed<kem::kCiphertextBytes>(ct));
            ASSERT_TRUE(secret);
            const auto rejection =
                kem::implicit_rejection(pair.secret_key.value, fixed<kem::kCiphertextBytes>(ct));
            Json out;
            out["decapsulated"] = hex(secret->value);
            out["rejection"] = hex(rejection.value);
            // An empty keyring is searched with only the identity pair. When no key opens the
            // ciphertext, the outputs are still compared, together with kKemFailed.
            peer::KemKeyring ring;
            const auto found = ring.find(in.at("ct").get<std::string>(), &pair);
            if (found) out["ss"] = hex(found->secret.value);
            EXPECT_EQ(found ? valid(out) : invalid(peer::kKemFailed, out), expected(test));
        } else if (type == "CandidateSelection") {
            const auto identity = pair_from(in.at("identitySeed"));
            peer::KemKeyring ring;
            for (const auto& r : in.at("ratchet")) {
                // Each ratchet key is filed under its seq. Marking a seq as accepted lets the
                // vector check how that choice changes which key find tries.
                ring.add(pair_from(r.at("seed")), r.at("seq").get<std::uint64_t>());
            }
            if (!in.at("accepted").is_null()) {
                ring.accept(peer::KemKeyring::Found{{}, in.at("accepted").get<std::uint64_t>()});
            }
            const auto found = ring.find(in.at("kemCt").get<std::string>(), &identity);
            if (!found) {
                EXPECT_EQ(invalid(peer::kKemFailed), expected(test));
                return;
            }
            Json out;
            // taken is the ratchet seq whose key opened the kemCt, or "identity" when the identity
            // key did.
            out["taken"] = found->seq ? Json(*found->seq) : Json("identity");
            out["ss"] = hex(found->secret.value);
            EXPECT_EQ(valid(out), expected(test));
        } else {
            ADD_FAILURE() << "no check for test type " << type;
        }
    });
}

}  // namespace
}  // namespace keldorix::vectors
