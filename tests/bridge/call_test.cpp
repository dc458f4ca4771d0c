// A posted bridge call: the launch key first, then the arguments' JSON text,
// then the answer text; and what is overwritten once the answer is made.
#include "bridge/call.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bridge/dispatcher.hpp"
#include "command_table.hpp"

namespace {

namespace kb = keldorix::bridge;
using kb::Json;

// The key every call below is answered against: 64 characters, so the refused keys differ from it
// by one character, by length, or by being a prefix.
const std::string kKey(64, 'a');

struct Recorder {
    int calls = 0;
    std::string name;
    Json args;
    // Counts calls and records the name and arguments that reached it, answering with a fixed
    // success, so a test can tell whether the handler ran at all.
    kb::Handler handler() {
        return [this](std::string_view n, const Json& a) {
            ++calls;
            name = n;
            args = a;
            return kb::Outcome::success("done");
        };
    }
};

kb::PostedCall posted(std::optional<std::string> key, std::optional<std::string> command,
                      std::optional<std::string> args) {
    return {std::move(key), std::move(command), std::move(args)};
}

// Copies the WipedText answer into a plain string for comparison.
std::string answer(kb::PostedCall call, const kb::Handler& handler) {
    const kb::WipedText text = kb::answer_call(call, kKey, handler);
    return std::string(text.begin(), text.end());
}

// Checks up to the capacity, not the size, so the storage past the end of the text must be
// overwritten as well.
bool all_zero(const std::string& s) {
    return std::all_of(s.data(), s.data() + s.capacity(), [](char c) { return c == '\0'; });
}

// The exact JSON text of a refusal, so answers are compared byte for byte.
std::string refused(const std::string& error) {
    return Json{{"ok", false}, {"error", error}}.dump();
}

TEST(BridgeCall, TheKeyIsCheckedBeforeAnythingElse) {
    struct Case {
        const char* label;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"one digit off", std::string(63, 'a') + "b"},
        {"a prefix", std::string(32, 'a')},
        {"longer", kKey + "a"},
    };
    // Every wrong key gets the same kNotFromPage refusal, and the handler never runs.
    for (const auto& c : cases) {
        Recorder recorder;
        // Arguments that cannot be read must not change the answer: no key, no reading.
        EXPECT_EQ(
            answer(posted(c.key, "sha256_hash", "{\"dataHex\":\"\\udc00\"}"), recorder.handler()),
            refused(kb::kNotFromPage))
            << c.label;
        EXPECT_EQ(recorder.calls, 0) << c.label;
    }
}

TEST(BridgeCall, ArgumentsThatAreNotJsonAreInvalidArguments) {
    const char* const cases[] = {
        R"({"dataHex":"\udc00"})",        // a lone surrogate, as the page writes it
        R"({"dataHex":"\ud800\u0041"})",  // a high surrogate without its pair
        "{\"dataHex\":\"\xff\"}",         // bytes that are not UTF-8
        R"({"dataHex":)",                 // cut short
        "",
    };
    // All of these fail JSON parsing and get one error text naming the command; the handler is not
    // called.
    for (const char* args : cases) {
        Recorder recorder;
        EXPECT_EQ(answer(posted(kKey, "sha256_hash", args), recorder.handler()),
                  refused("invalid args for command `sha256_hash`: the arguments cannot be "
                          "read as JSON"))
            << args;
        EXPECT_EQ(recorder.calls, 0) << args;
    }
}

TEST(BridgeCall, AReadableCallReachesTheHandler) {
    Recorder recorder;
    EXPECT_EQ(
        answer(posted(kKey, "kem_generate", R"({"a":[1,"\ud83d\ude00"]})"), recorder.handler()),
        R"({"ok":true,"value":"done"})");
    EXPECT_EQ(recorder.name, "kem_generate");
    // The escaped surrogate pair arrives decoded, so the handler sees parsed JSON, not the posted
    // text.
    EXPECT_EQ(recorder.args, Json::parse(R"({"a":[1,"😀"]})"));

    Recorder no_args;
    // Absent arguments still reach the handler, as a null Json.
    answer(posted(kKey, "get_relay_config", std::nullopt), no_args.handler());
    EXPECT_EQ(no_args.calls, 1);
    EXPECT_TRUE(no_args.args.is_null());

    Recorder no_command;
    // A valid key without a command is refused before the handler.
    EXPECT_EQ(answer(posted(kKey, std::nullopt, "null"), no_command.handler()),
              refused(kb::kNoCommand));
    EXPECT_EQ(no_command.calls, 0);
}

TEST(BridgeCall, AnswersThroughTheRealCommandTable) {
    // Goes through the real command table, so these expectations pin the commands' actual answers
    // and error texts.
    const kb::Dispatcher dispatcher(keldorix::commands::command_table());
    const kb::Handler handler = [&](std::string_view n, const Json& a) {
        return dispatcher.dispatch(n, a);
    };
    EXPECT_EQ(
        answer(posted(kKey, "sha256_hash", R"({"dataHex":"616263"})"), handler),
        R"({"ok":true,"value":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})");
    // A wrong argument type is reported with the argument's name, the command and the parser's
    // message.
    EXPECT_EQ(answer(posted(kKey, "sha256_hash", R"({"dataHex":5})"), handler),
              refused("invalid args `dataHex` for command `sha256_hash`: invalid type: integer "
                      "`5`, expected a string"));
    const auto config = Json::parse(answer(posted(kKey, "get_relay_config", "null"), handler));
    EXPECT_EQ(config["value"]["version"], "0.2.0");
}

TEST(BridgeCall, AnErrorTextThatIsNotUtf8StillGivesJson) {
    const kb::Handler handler = [](std::string_view, const Json&) {
        return kb::Outcome::failure("bad \xff byte");
    };
    const Json parsed = Json::parse(answer(posted(kKey, "x", "null"), handler));
    EXPECT_EQ(parsed["ok"], false);
    // The byte that is not UTF-8 is replaced by the replacement character's UTF-8 bytes, so the
    // answer still parses as JSON.
    EXPECT_EQ(parsed["error"], "bad \xEF\xBF\xBD byte");
}

TEST(BridgeWipe, PostedKeyAndArgumentsAreOverwrittenOnEveryPath) {
    const std::string secret_args = R"({"keyHex":")" + std::string(64, '7') + R"("})";
    struct Case {
        const char* label;
        std::string key;
        std::string args;
    };
    // The key and arguments are overwritten whether the call is answered, refused for its key, or
    // refused for its unreadable arguments.
    const Case cases[] = {
        {"answered", kKey, secret_args},
        {"refused for the key", std::string(64, 'b'), secret_args},
        {"refused for the arguments", kKey, secret_args + "}"},
    };
    for (const auto& c : cases) {
        kb::PostedCall call = posted(c.key, "aes_encrypt", c.args);
        Recorder recorder;
        kb::answer_call(call, kKey, recorder.handler());
        // The optionals stay set and the arguments keep their length: wiping overwrites in place
        // instead of clearing or resetting.
        ASSERT_TRUE(call.key && call.args) << c.label;
        EXPECT_EQ(call.args->size(), c.args.size()) << c.label;
        EXPECT_TRUE(all_zero(*call.args)) << c.label;
        EXPECT_TRUE(all_zero(*call.key)) << c.label;
    }
}

TEST(BridgeWipe, EveryStringInATreeIsOverwritten) {
    // Short strings sit beside one long enough to need storage of its own, nested in objects and
    // arrays, so both kinds must be overwritten.
    Json tree = Json::parse(
        R"({"secret_key":"00ff","nested":{"list":["abc",1,{"k":"longer than the short buffer of a string"}]},"n":5})");
    kb::wipe(tree);
    EXPECT_TRUE(all_zero(tree["secret_key"].get_ref<std::string&>()));
    EXPECT_EQ(tree["secret_key"].get_ref<std::string&>().size(), 4u);
    EXPECT_TRUE(all_zero(tree["nested"]["list"][0].get_ref<std::string&>()));
    EXPECT_TRUE(all_zero(tree["nested"]["list"][2]["k"].get_ref<std::string&>()));
    // Numbers are left as they were; only strings are overwritten.
    EXPECT_EQ(tree["n"], 5);
}

}  // namespace
