// Wycheproof's vectors through the real dispatcher and command table, with
// the randomness each command draws scripted from the vector. Every test
// passes or is refused for a reason named in the table below, with its count.
#include <gtest/gtest.h>

#include <iostream>

#include "crypto/hex.hpp"
#include "scripted_random.hpp"
#include "support.hpp"
#include "wycheproof/ecdh_keys.hpp"
#include "wycheproof_cases.hpp"

namespace keldorix::commands::testing {

// Lets GoogleTest name a failing parameter by its file field instead of dumping the whole struct.
void PrintTo(const MappedFile& file, std::ostream* os) {
    *os << file.file;
}

namespace {

namespace wp = keldorix::wycheproof;
using wp::Verdict;

// Long hex values cut short: the start tells them apart.
std::string shortened(std::string text) {
    // Text over 100 characters keeps its first 100 and gains "...", so a 150-character dump
    // becomes 103 characters.
    if (text.size() > 100) text = text.substr(0, 100) + "...";
    return text;
}

std::string answer_text(const Outcome& outcome) {
    return outcome.ok() ? "value " + shortened(outcome.value().dump())
                        : "error \"" + outcome.error() + '"';
}

// Empty when the call answered as it must.
std::optional<std::string> mismatch(const BridgeCall& expected) {
    // Scripts the bytes this call may draw before it runs, so a command that draws randomness gets
    // the vector's values in place of fresh ones.
    crypto::testing::script_randomness(expected.randomness);
    const Outcome outcome = call(expected.command, expected.args);
    // A success is right only when the vector allows a value and it is equal, and a failure only
    // when the vector allows an error with exactly that text. When both are set, either answer
    // passes, which the message below spells as "value ... or error ...".
    const bool right = outcome.ok() ? expected.value && outcome.value() == *expected.value
                                    : expected.error && outcome.error() == *expected.error;
    if (!right) {
        std::string want = expected.value ? "value " + shortened(expected.value->dump()) : "";
        if (expected.error)
            want += (want.empty() ? "error \"" : " or error \"") + *expected.error + '"';
        return expected.command + " gave " + answer_text(outcome) + ", expected " + want;
    }
    // Checked only after a right success: scripted bytes left undrawn mean the command drew fewer
    // bytes than the vector supplies, and that fails too.
    if (outcome.ok() && crypto::testing::randomness_left() != 0) {
        return expected.command + " left " + std::to_string(crypto::testing::randomness_left()) +
               " scripted random bytes undrawn";
    }
    return std::nullopt;
}

Verdict run(const MappedFile& file, const wp::Vector& vector) {
    // The mapped calls run in order, and the first wrong one fails the vector, so the calls after
    // it are never made.
    const BridgeMapping mapping = file.map(vector);
    for (const auto& expected : mapping.calls) {
        if (const auto wrong = mismatch(expected)) return Verdict::fail(*wrong);
    }
    // A vector with a refusal still has its mapped calls checked first, and is counted as refused
    // only if they all answered right.
    return mapping.refusal.empty() ? Verdict::pass() : Verdict::refuse(mapping.refusal);
}

using Refusals = std::map<std::string, std::size_t>;

// What each file may not map onto the commands, and how often.
const std::map<std::string, Refusals>& expected_refusals() {
    // Each entry maps a refusal reason to how many vectors of that file give it, and an empty map
    // means every vector must map fully. The comparison is exact, so one refusal more or fewer
    // fails the file.
    static const std::map<std::string, Refusals> table = {
        {"aes_gcm", {{kAesKeyNot256, 211}, {kIvNot12, 39}, {kPlaintextNotText, 35}}},
        {"hmac_sha256", {{kNoHmacCommand, 174}}},
        {"hkdf_sha256", {{kHkdfSalt, 62}, {kHkdfInfoNotText, 14}}},
        {"ecdh_der", {{wp::kDerNotNamedP256, 255}}},
        {"ecdh_ecpoint", {}},
        {"ecdh_webcrypto", {}},
        {"mlkem_keygen", {{kGeneratedKeysDiffer, 100}}},
        {"mlkem_encaps", {}},
        {"mlkem_decaps", {{kSeedLength, 20}}},
        {"mlkem_semi_expanded_decaps", {}},
    };
    return table;
}

class WycheproofThroughTheBridge : public ::testing::TestWithParam<MappedFile> {};

TEST_P(WycheproofThroughTheBridge, EveryTestAnswersAsItMustOrIsRefusedForItsReason) {
    const MappedFile& file = GetParam();
    const wp::Tally tally =
        wp::run_file(file.file, [&](const wp::Vector& v) { return run(file, v); });
    // Printed for every file, whether it passes or not.
    std::cout << "[wycheproof] bridge " << file.name << ": " << tally.summary() << '\n';
    // Every vector the file declares must be counted, so none is silently skipped.
    EXPECT_EQ(tally.counted(), tally.declared);
    // at throws for a name missing from the table, so each mapped file needs its own entry.
    EXPECT_EQ(tally.refused, expected_refusals().at(file.name));
    // Nonfatal and one report per failing vector, so one bad vector does not hide the others.
    for (const auto& failure : tally.failures) ADD_FAILURE() << file.file << ' ' << failure;
}

// One test per mapped file, named by its name field.
INSTANTIATE_TEST_SUITE_P(Commands, WycheproofThroughTheBridge, ::testing::ValuesIn(mapped_files()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorix::commands::testing
