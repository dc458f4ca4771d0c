// Identities: nicks from identity hashes, the bundle's exact text and the
// avatar hint.
#include "protocol/identity.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "crypto/hex.hpp"

namespace keldorix::peer {
namespace {

crypto::Sha256Digest hash_of(auto byte_at) {
    crypto::Sha256Digest h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(byte_at(i));
    return h;
}

TEST(Identity, NickFromHash) {
    EXPECT_EQ(nick_from_hash(hash_of([](auto) { return 0; })), "Stil_Vos10");
    EXPECT_EQ(nick_from_hash(hash_of([](auto) { return 255; })), "Fel+Cobra83");
    EXPECT_EQ(nick_from_hash(hash_of([](auto i) { return i; })), "vSlangKoe35");
    // Form 0 with "Scherp" (8) and "Zeehond" (17), the underscore and num 100:
    // 16 characters, cut to 15.
    auto h = hash_of([](auto) { return 0; });
    h[18] = 8;
    h[20] = 17;
    EXPECT_EQ(nick_from_hash(h), "Scherp_Zeehond1");
}

TEST(Identity, MadeFromSecretsWithTheBundleInThePagesForm) {
    IdentitySecrets secrets;
    secrets.scalar.value.fill(0x11);
    secrets.mlkem_seed.value.fill(0x22);
    const auto id = make_identity(secrets);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->nick, nick_of_key(id->public_key));
    EXPECT_EQ(id->hint, crypto::hex_encode(std::span(id->hash).first(8)));
    EXPECT_EQ(id->hint, hint_of_key(id->public_key));
    const auto bundle = nlohmann::ordered_json::parse(id->bundle);
    std::vector<std::string> names;
    for (const auto& [name, _] : bundle.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"ecdh", "nick", "mlkem"}));
    EXPECT_EQ(bundle.dump(), id->bundle);  // compact
    EXPECT_EQ(id->bundle.size(), 2530 + id->nick.size());
    EXPECT_EQ(bundle["ecdh"], crypto::hex_encode(id->public_key));
    EXPECT_EQ(bundle["mlkem"], crypto::hex_encode(id->mlkem->public_key));
    // Made again from the same secrets: the same identity.
    EXPECT_EQ(make_identity(secrets)->bundle, id->bundle);
}

TEST(Identity, WithoutMlkemTheBundleIsClassical) {
    crypto::P256Scalar scalar;
    scalar.value.fill(0x11);
    const auto id = make_identity(scalar.value, nullptr);
    ASSERT_TRUE(id);
    EXPECT_FALSE(id->mlkem);
    EXPECT_EQ(id->bundle.size(), 151 + id->nick.size());
}

TEST(Identity, ScalarOutOfRangeIsRefused) {
    crypto::P256Scalar zero;
    EXPECT_FALSE(make_identity(zero.value, nullptr));
    crypto::P256Scalar all_ones;
    all_ones.value.fill(0xFF);  // above the group order
    EXPECT_FALSE(make_identity(all_ones.value, nullptr));
}

TEST(Identity, FreshSecretsAreDrawnUntilTheScalarFits) {
    int calls = 0;
    // The first draw is above the group order, the second is not.
    const RandomSource random = [&](std::span<std::uint8_t> out) {
        std::fill(out.begin(), out.end(), calls++ == 0 ? 0xFF : 0x07);
    };
    const auto secrets = new_identity_secrets(random);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(secrets.scalar.value[0], 0x07);
    EXPECT_TRUE(make_identity(secrets));
}

}  // namespace
}  // namespace keldorix::peer
