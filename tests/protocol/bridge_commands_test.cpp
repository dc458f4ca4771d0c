// The bridge command vectors through the host's real dispatcher and command
// table, built with the system's random source replaced by the vector's
// scripted bytes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "bridge/dispatcher.hpp"
#include "command_table.hpp"
#include "crypto/hex.hpp"
#include "crypto/mlkem768.hpp"
#include "scripted_random.hpp"
#include "vector_file.hpp"

namespace keldorix::vectors {
namespace {

namespace kem = crypto::mlkem768;

bridge::Outcome call(const Json& in) {
    commands::RelayEndpoints relay;
    if (in.contains("relay")) {
        relay = {in.at("relay").at("url").get<std::string>(),
                 in.at("relay").at("onion").get<std::string>()};
    }
    const bridge::Dispatcher dispatcher(commands::command_table(relay));
    crypto::testing::script_randomness(bytes(in.at("random")));
    return dispatcher.dispatch(in.at("command").get<std::string>(), in.at("args"));
}

crypto::Bytes sha3_256(std::span<const std::uint8_t> data) {
    crypto::Bytes out(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha3_256(), nullptr);
    return out;
}

// A key pair as kem_generate hands it out: dk ‖ ek ‖ H(ek) ‖ z, the seed's z
// at the end, and it decapsulates what is encapsulated to it.
void expect_kem_pair(const std::string& public_hex, const std::string& secret_hex,
                     const std::string& z_hex) {
    const auto pk = bytes(Json(public_hex));
    const auto sk = bytes(Json(secret_hex));
    ASSERT_EQ(pk.size(), kem::kPublicKeyBytes);
    ASSERT_EQ(sk.size(), kem::kSecretKeyBytes);
    const std::span<const std::uint8_t> s(sk);
    EXPECT_EQ(hex(s.subspan(1152, kem::kPublicKeyBytes)), public_hex);
    EXPECT_EQ(hex(s.subspan(2336, 32)), hex(sha3_256(pk)));
    EXPECT_EQ(hex(s.subspan(2368, 32)), z_hex);
    std::array<std::uint8_t, 32> m{};
    m[0] = 1;
    const auto sent = kem::encapsulate_with(
        std::span<const std::uint8_t, kem::kPublicKeyBytes>(pk.data(), pk.size()), m);
    ASSERT_TRUE(sent);
    const auto got =
        kem::decapsulate(std::span<const std::uint8_t, kem::kSecretKeyBytes>(sk.data(), sk.size()),
                         sent->ciphertext);
    ASSERT_TRUE(got);
    EXPECT_EQ(hex(got->value), hex(sent->shared_secret.value));
}

TEST(ProtocolVectors, BridgeCommands) {
    for_each_test("bridge_commands.json", [](const std::string& type, const Json& test) {
        const auto& in = test.at("inputs");
        const auto outcome = call(in);
        if (type == "Refusal") {
            ASSERT_FALSE(outcome.ok()) << outcome.value().dump();
            EXPECT_EQ(invalid(outcome.error()), expected(test));
            return;
        }
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_EQ(crypto::testing::randomness_left(), 0u);
        if (type == "Call") {
            Json out;
            out["value"] = outcome.value();
            EXPECT_EQ(valid(out), expected(test));
        } else if (type == "HostKeygen") {
            const auto& want = test.at("outputs");
            if (in.at("command") == "kem_generate") {
                expect_kem_pair(outcome.value().at("public_key").get<std::string>(),
                                outcome.value().at("secret_key").get<std::string>(),
                                want.at("kemZ").get<std::string>());
            } else {
                // Public keys only: the P-256 key is fixed, the ML-KEM key is one of the right
                // size.
                const Json identity = Json::parse(outcome.value().get<std::string>());
                EXPECT_EQ(identity.at("ecdh"), want.at("ecdh"));
                EXPECT_EQ(identity.at("kem").get<std::string>().size(), 2 * kem::kPublicKeyBytes);
            }
            EXPECT_EQ(test.at("result"), "valid");
        } else {
            ADD_FAILURE() << "no check for test type " << type;
        }
    });
}

}  // namespace
}  // namespace keldorix::vectors
