// The ML-KEM-768 commands through the bridge.
#include <gtest/gtest.h>

#include "command_texts.hpp"
#include "support.hpp"

namespace keldorix::commands {
namespace {

using testing::call;
using testing::Json;
using testing::members;

// A key pair held as the hex strings kem_generate returns.
struct Pair {
    std::string public_key, secret_key;
};

// Calls kem_generate, checks its success and member order, and returns the pair. A failure is
// recorded and the test goes on with empty strings.
Pair generate() {
    const auto outcome = call("kem_generate");
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    const Json& result = outcome.value();
    EXPECT_EQ(members(result), (std::vector<std::string>{"public_key", "secret_key"}));
    return {result["public_key"], result["secret_key"]};
}

// Returns the shared-secret hex, or an empty string after a recorded failure.
std::string decapsulate(const std::string& secret_key, const std::string& ciphertext) {
    const auto outcome =
        call("kem_decapsulate", {{"secretKeyHex", secret_key}, {"ciphertextHex", ciphertext}});
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    return outcome.ok() ? outcome.value().get<std::string>() : std::string();
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(KemGenerate, SizesAndFreshPairs) {
    const Pair a = generate();
    const Pair b = generate();
    // 2368 and 4800 hex digits are 1,184 and 2,400 bytes, the ML-KEM-768 key sizes.
    EXPECT_EQ(a.public_key.size(), 2368u);
    EXPECT_EQ(a.secret_key.size(), 4800u);
    EXPECT_NE(a.public_key, b.public_key);
    EXPECT_NE(a.secret_key, b.secret_key);
    // The public key sits inside the secret key, after the 1,152-byte inner key.
    EXPECT_EQ(a.secret_key.substr(2304, 2368), a.public_key);
}

TEST(KemEncapsulate, RoundTripThroughDecapsulate) {
    const Pair pair = generate();
    const auto outcome = call("kem_encapsulate", {{"publicKeyHex", pair.public_key}});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    const Json& sent = outcome.value();
    EXPECT_EQ(members(sent), (std::vector<std::string>{"ciphertext", "shared_secret"}));
    const std::string ciphertext = sent["ciphertext"];
    const std::string shared = sent["shared_secret"];
    // 2176 and 64 hex digits are a 1,088-byte ciphertext and a 32-byte secret.
    EXPECT_EQ(ciphertext.size(), 2176u);
    EXPECT_EQ(shared.size(), 64u);

    EXPECT_EQ(decapsulate(pair.secret_key, ciphertext), shared);
    // Upper-case hex is accepted for both the key and the ciphertext.
    EXPECT_EQ(decapsulate(upper(pair.secret_key), upper(ciphertext)), shared);
}

TEST(KemDecapsulate, ChangedCiphertextGivesAnotherSecretEveryTimeTheSame) {
    const Pair pair = generate();
    const auto sent = call("kem_encapsulate", {{"publicKeyHex", pair.public_key}});
    ASSERT_TRUE(sent.ok());
    const std::string shared = sent.value()["shared_secret"];
    // The first, a middle and the last of the 2176 hex digits.
    for (const std::size_t at : {std::size_t{0}, std::size_t{1000}, std::size_t{2175}}) {
        std::string changed = sent.value()["ciphertext"];
        // The digit becomes 'a', or 'b' if it already was 'a', so it always changes.
        changed[at] = changed[at] == 'a' ? 'b' : 'a';
        const std::string first = decapsulate(pair.secret_key, changed);
        EXPECT_EQ(first.size(), 64u);
        EXPECT_NE(first, shared) << at;
        // Decapsulating the same changed ciphertext again gives the same secret, so that secret is
        // derived from its inputs, not drawn at random.
        EXPECT_EQ(decapsulate(pair.secret_key, changed), first) << at;
    }
}

TEST(KemDecapsulate, CiphertextForAnotherKeyDoesNotFail) {
    const Pair a = generate();
    const Pair b = generate();
    const auto sent = call("kem_encapsulate", {{"publicKeyHex", a.public_key}});
    ASSERT_TRUE(sent.ok());
    // No error is raised; the result is just a different 32-byte secret.
    const std::string wrong = decapsulate(b.secret_key, sent.value()["ciphertext"]);
    EXPECT_EQ(wrong.size(), 64u);
    EXPECT_NE(wrong, sent.value()["shared_secret"].get<std::string>());
}

TEST(KemEncapsulate, KeyWithCoefficientsOutOfRangeIsRefused) {
    // FIPS 203's modulus check: every coefficient of the key below q.
    const auto outcome = call("kem_encapsulate", {{"publicKeyHex", std::string(2368, 'f')}});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), testing::kBadKemPublic);
}

TEST(KemDecapsulate, SecretKeyWhoseStoredHashDoesNotMatchIsRefused) {
    // FIPS 203's hash check: H(ek) in the secret key is that of the ek beside it.
    const Pair pair = generate();
    const auto sent = call("kem_encapsulate", {{"publicKeyHex", pair.public_key}});
    ASSERT_TRUE(sent.ok());
    // 2500 lies in the public key, which spans digits 2304 to 4671. 4672 is the first digit of the
    // stored hash after it.
    for (const std::size_t at : {std::size_t{2500}, std::size_t{4672}}) {  // in ek, in H(ek)
        std::string changed = pair.secret_key;
        changed[at] = changed[at] == 'a' ? 'b' : 'a';
        const auto outcome =
            call("kem_decapsulate",
                 {{"secretKeyHex", changed}, {"ciphertextHex", sent.value()["ciphertext"]}});
        ASSERT_FALSE(outcome.ok()) << at;
        EXPECT_EQ(outcome.error(), testing::kBadKemSecret) << at;
    }
}

TEST(KemEncapsulate, FreshRandomnessEachCall) {
    const Pair pair = generate();
    const auto a = call("kem_encapsulate", {{"publicKeyHex", pair.public_key}});
    const auto b = call("kem_encapsulate", {{"publicKeyHex", pair.public_key}});
    ASSERT_TRUE(a.ok() && b.ok());
    // Two encapsulations to one key must differ in both ciphertext and secret.
    EXPECT_NE(a.value()["ciphertext"], b.value()["ciphertext"]);
    EXPECT_NE(a.value()["shared_secret"], b.value()["shared_secret"]);
}

}  // namespace
}  // namespace keldorix::commands
