// The bridge's calling contract: lookup, argument reading in table order and
// the refusal texts, through the real command table.
#include <gtest/gtest.h>

#include "bridge/dispatcher.hpp"
#include "command_table.hpp"

namespace {

using keldorix::bridge::Dispatcher;
using keldorix::bridge::Json;

// Builds one dispatcher over the real command table on first use and gives every test the same
// instance. A function-local static is initialised only once, so no test can see a half-built
// table.
const Dispatcher& dispatcher() {
    static const Dispatcher d(keldorix::commands::command_table());
    return d;
}

// One refused call. The label becomes the case's test name, so it must stay unique and use only
// letters, digits and underscores. The error is compared as exact text.
struct Refusal {
    const char* label;
    const char* command;
    const char* args;  // JSON text of the argument value
    const char* error;
};

class BridgeRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(BridgeRefusal, RejectsWithExactText) {
    const auto& c = GetParam();
    // The arguments are parsed from text here, so a case can hand the dispatcher null, an array or
    // any other JSON value, not only an object.
    const auto outcome = dispatcher().dispatch(c.command, Json::parse(c.args));
    // ASSERT ends the case on an unexpected success, so error() is only read from a refused
    // outcome.
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.error);
}

constexpr char kKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Names match exactly and case-sensitively, and an unknown name is refused before any argument is
// looked at. A non-object argument value counts as every key missing. Arguments are read in table
// order and the first problem wins, so aes_encrypt without keyHex names keyHex although plaintext
// is missing too. Likewise, aes_decrypt with keyHex 1 reports the type before its later missing
// keys. A count must be an unsigned 64-bit integer: 1e3 and 2^64 reach the check as floating
// numbers and are shown that way.
INSTANTIATE_TEST_SUITE_P(
    Contract, BridgeRefusal,
    testing::Values(
        Refusal{"unknown", "open_file", "{}", "Command open_file not found"},
        Refusal{"capitalised", "SHA256_HASH", R"({"dataHex":"00"})", "Command SHA256_HASH not found"},
        Refusal{"empty_name", "", "{}", "Command  not found"},
        Refusal{"missing", "sha256_hash", "{}", "command sha256_hash missing required key dataHex"},
        Refusal{"no_object", "sha256_hash", "null", "command sha256_hash missing required key dataHex"},
        Refusal{"array_args", "sha256_hash", R"(["00"])",
                "command sha256_hash missing required key dataHex"},
        Refusal{"snake_case", "sha256_hash", R"({"data_hex":"00"})",
                "command sha256_hash missing required key dataHex"},
        Refusal{"other_case", "sha256_hash", R"({"DataHex":"00"})",
                "command sha256_hash missing required key dataHex"},
        Refusal{"number_for_string", "sha256_hash", R"({"dataHex":5})",
                "invalid args `dataHex` for command `sha256_hash`: invalid type: integer `5`, "
                "expected a string"},
        Refusal{"null_value", "sha256_hash", R"({"dataHex":null})",
                "invalid args `dataHex` for command `sha256_hash`: invalid type: null, expected a "
                "string"},
        Refusal{"bool_for_text", "hkdf_derive", R"({"ikmHex":"00","info":true,"length":1})",
                "invalid args `info` for command `hkdf_derive`: invalid type: boolean `true`, "
                "expected a string"},
        Refusal{"first_in_order", "aes_encrypt", R"({"seq":1,"msgType":"text"})",
                "command aes_encrypt missing required key keyHex"},
        Refusal{"second_in_order", "kem_decapsulate", R"({"secretKeyHex":"00"})",
                "command kem_decapsulate missing required key ciphertextHex"},
        Refusal{"type_before_later_missing", "aes_decrypt", R"({"keyHex":1})",
                "invalid args `keyHex` for command `aes_decrypt`: invalid type: integer `1`, "
                "expected a string"},
        Refusal{"negative_seq", "aes_encrypt",
                R"({"keyHex":"00","plaintext":"x","seq":-1,"msgType":"text"})",
                "invalid args `seq` for command `aes_encrypt`: invalid type: negative integer "
                "`-1`, expected a whole number from 0 to 18446744073709551615"},
        Refusal{"fractional_seq", "aes_encrypt",
                R"({"keyHex":"00","plaintext":"x","seq":1.5,"msgType":"text"})",
                "invalid args `seq` for command `aes_encrypt`: invalid type: number `1.5`, "
                "expected a whole number from 0 to 18446744073709551615"},
        Refusal{"exponent_seq", "aes_encrypt",
                R"({"keyHex":"00","plaintext":"x","seq":1e3,"msgType":"text"})",
                "invalid args `seq` for command `aes_encrypt`: invalid type: number `1000.0`, "
                "expected a whole number from 0 to 18446744073709551615"},
        Refusal{"seq_past_u64", "aes_encrypt",
                R"({"keyHex":"00","plaintext":"x","seq":18446744073709551616,"msgType":"text"})",
                "invalid args `seq` for command `aes_encrypt`: invalid type: number "
                "`1.8446744073709552e+19`, expected a whole number from 0 to "
                "18446744073709551615"},
        Refusal{"string_seq", "aes_encrypt",
                R"({"keyHex":"00","plaintext":"x","seq":"12","msgType":"text"})",
                "invalid args `seq` for command `aes_encrypt`: invalid type: string \"12\", "
                "expected a whole number from 0 to 18446744073709551615"},
        Refusal{"object_for_count", "hkdf_derive", R"({"ikmHex":"00","info":"","length":{}})",
                "invalid args `length` for command `hkdf_derive`: invalid type: object, "
                "expected a whole number from 0 to 18446744073709551615"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BridgeArguments, LargestCountPassesTheTypeCheck) {
    // 2^64-1 is a valid count, so the command body runs and judges the key.
    const auto outcome = dispatcher().dispatch(
        "aes_encrypt",
        Json::parse(R"({"keyHex":"00","plaintext":"x","seq":18446744073709551615,"msgType":"t"})"));
    // The call must still fail, because keyHex holds a single byte; what matters is where it
    // fails.
    ASSERT_FALSE(outcome.ok());
    // Neither bridge text may appear. That shows the count got past argument reading and the
    // refusal came from the command body.
    EXPECT_EQ(outcome.error().find("invalid args"), std::string::npos) << outcome.error();
    EXPECT_EQ(outcome.error().find("missing required key"), std::string::npos) << outcome.error();
}

TEST(BridgeArguments, ExtraMembersAreIgnored) {
    // Members the command does not name (another spelling included) change nothing.
    const auto outcome = dispatcher().dispatch(
        "sha256_hash", Json::parse(R"({"dataHex":"616263","unused":[1,2],"DataHex":5})"));
    // DataHex set to 5 would be a type error if it were read, so success also shows that lookup
    // uses the exact spelling dataHex and leaves other members alone.
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Comparing the whole list rather than a set catches a duplicate, a missing entry and a change of
// order alike; the list holds eleven names.
TEST(BridgeArguments, EveryCommandIsRegisteredOnce) {
    const auto table = keldorix::commands::command_table();
    std::vector<std::string> names;
    for (const auto& c : table) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "generate_identity", "ecdh_exchange", "kem_generate", "kem_encapsulate",
                         "kem_decapsulate", "hkdf_derive", "derive_master_key", "aes_encrypt",
                         "aes_decrypt", "sha256_hash", "get_relay_config"}));
}

TEST(BridgeDispatch, ThrowingBodyBecomesARejection) {
    // A dispatcher with a single entry whose body throws: dispatch must catch the exception and
    // turn it into a refusal instead of letting it reach the caller.
    const Dispatcher d({{"boom", {}, [](const auto&) -> keldorix::bridge::Outcome {
                             throw std::runtime_error("exploded");
                         }}});
    // Json() gives the body a null argument value, which it never reads.
    const auto outcome = d.dispatch("boom", Json());
    ASSERT_FALSE(outcome.ok());
    // The refusal text is the exception's message after the fixed prefix "internal error: ".
    EXPECT_EQ(outcome.error(), "internal error: exploded");
}

}  // namespace
