// One bridge call as the bridge script posts it (launch key, command name,
// arguments as JSON text), read and answered without GTK: the shell hands
// the members over and sends back the text it gets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"
#include "wipe.hpp"

namespace keldorix::bridge {

inline constexpr char kNotFromPage[] = "bridge call refused: not from the application page";
inline constexpr char kNoCommand[] = "bridge call without a command";

// The refusal of arguments that are not JSON. The bridge script refuses
// arguments it cannot write as JSON (a function, a symbol, a cycle) with
// the same text, so the page sees one answer for both.
std::string unreadable_args(std::string_view command);
inline constexpr char kUnreadableArgsReason[] = "the arguments cannot be read as JSON";

// The members of a posted call; each is empty when missing or not a string.
struct PostedCall {
    std::optional<std::string> key;
    std::optional<std::string> command;
    std::optional<std::string> args;  // JSON text; empty means no arguments
};

// The answer text of a refused call.
WipedText refusal(std::string text);

using Handler = std::function<Outcome(std::string_view name, const Json& args)>;

// Checks the launch key in constant time before anything else, reads the
// arguments and runs `handler`. Answers with the JSON text of {ok, value}
// or {ok: false, error}. The posted key and argument text, the parsed
// arguments and the handler's value are overwritten before they are freed;
// the answer overwrites itself when freed.
WipedText answer_call(PostedCall& call, std::string_view launch_key, const Handler& handler);

}  // namespace keldorix::bridge
