// generate_identity under OpenSSL allocation failures: whichever allocation
// fails, the call still succeeds, with either a whole identity or the in-band
// {"error":"..."} text, and nothing crashes or leaks. Needs its own main:
// OpenSSL's allocator can only be replaced before its first allocation.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>

#include "support.hpp"

namespace {

// Allocations still allowed before they start failing; negative: never fail.
long allowance = -1;

void* counted_malloc(std::size_t size, const char*, int) {
    if (allowance == 0) return nullptr;
    if (allowance > 0) --allowance;
    return std::malloc(size);
}

void* counted_realloc(void* pointer, std::size_t size, const char*, int) {
    if (allowance == 0) return nullptr;
    if (allowance > 0) --allowance;
    return std::realloc(pointer, size);
}

void plain_free(void* pointer, const char*, int) {
    std::free(pointer);
}

using keldorix::commands::testing::call;
using keldorix::commands::testing::Json;
using keldorix::commands::testing::members;

TEST(GenerateIdentity, ReportsFailuresInsideItsSuccessString) {
    // One call first, so OpenSSL's one-time set-up (which stays broken if an
    // allocation fails inside it) and our fetched algorithms are in place.
    ASSERT_TRUE(call("generate_identity").ok());
    bool saw_ecdh_failure = false, saw_kem_failure = false, saw_identity = false;
    for (long allowed = 0; allowed < 5000 && !saw_identity; ++allowed) {
        allowance = allowed;
        const auto outcome = call("generate_identity");
        allowance = -1;
        ASSERT_TRUE(outcome.ok()) << "rejected after " << allowed << ": " << outcome.error();
        const std::string text = outcome.value().get<std::string>();
        const Json parsed = Json::parse(text);
        if (parsed.contains("error")) {
            EXPECT_EQ(members(parsed), std::vector<std::string>{"error"});
            EXPECT_EQ(text, "{\"error\":\"" + parsed["error"].get<std::string>() + "\"}");
            const std::string error = parsed["error"];
            if (error.rfind("Invalid key: ", 0) == 0) {
                saw_ecdh_failure = true;
            } else if (error.rfind("KEM error: ", 0) == 0) {
                saw_kem_failure = true;
            } else {
                ADD_FAILURE() << "unexpected category: " << error;
            }
        } else {
            EXPECT_EQ(members(parsed), (std::vector<std::string>{"ecdh", "kem"}));
            saw_identity = true;
        }
    }
    EXPECT_TRUE(saw_ecdh_failure);
    EXPECT_TRUE(saw_kem_failure);
    EXPECT_TRUE(saw_identity);
}

}  // namespace

int main(int argc, char** argv) {
    if (CRYPTO_set_mem_functions(counted_malloc, counted_realloc, plain_free) != 1) {
        std::fputs("could not install the counting allocator\n", stderr);
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
