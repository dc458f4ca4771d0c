/*
 * Answers one posted bridge call: answer_call checks the launch key in constant time, then the
 * command name, parses the argument text, runs the handler and writes {ok, value} or {ok: false,
 * error}. Every answer, refusals included, is serialized by write straight into a WipedText, and a
 * scope guard wipes the posted key and arguments on every return path.
 */
#include "call.hpp"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

namespace keldorix::bridge {
namespace {

// Sizes are compared first because CRYPTO_memcmp reads the same length from both buffers; a
// missing key never matches.
bool key_matches(const std::optional<std::string>& given, std::string_view expected) {
    return given && given->size() == expected.size() &&
           CRYPTO_memcmp(given->data(), expected.data(), expected.size()) == 0;
}

// Written straight into a wiping buffer: dump() into a std::string would
// leave each smaller buffer it outgrew on the heap, secrets and all.
WipedText write(const Json& answer) {
    WipedText text;
    nlohmann::detail::serializer<Json> writer(
        nlohmann::detail::output_adapter<char, WipedText>(text), ' ',
        Json::error_handler_t::replace);
    writer.dump(answer, false, false, 0);
    return text;
}

}  // namespace

WipedText refusal(std::string text) {
    Json answer = Json::object();
    answer["ok"] = false;
    answer["error"] = std::move(text);
    return write(answer);
}

std::string unreadable_args(std::string_view command) {
    return "invalid args for command `" + std::string(command) + "`: " + kUnreadableArgsReason;
}

WipedText answer_call(PostedCall& call, std::string_view launch_key, const Handler& handler) {
    // Its destructor runs on every return, early refusals included.
    struct Wiper {
        PostedCall& call;
        ~Wiper() {
            if (call.key) wipe(*call.key);
            if (call.args) wipe(*call.args);
        }
    } wiper{call};

    if (!key_matches(call.key, launch_key)) return refusal(kNotFromPage);
    if (!call.command) return refusal(kNoCommand);
    const std::string& command = *call.command;

    Json args;  // null: no arguments
    if (call.args) {
        args = Json::parse(*call.args, nullptr, /*allow_exceptions=*/false);
        if (args.is_discarded()) return refusal(unreadable_args(command));
    }
    Outcome outcome = handler(command, args);
    wipe(args);

    Json answer = Json::object();
    answer["ok"] = outcome.ok();
    if (outcome.ok()) {
        answer["value"] = outcome.take_value();
    } else {
        answer["error"] = outcome.error();
    }
    WipedText text = write(answer);
    wipe(answer);
    return text;
}

}  // namespace keldorix::bridge
