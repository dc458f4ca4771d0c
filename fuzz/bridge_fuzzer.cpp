// Feeds arbitrary bridge calls through the call reader and the dispatcher
// with the real command table, as the shell does.
// Input layout: the command name, a line break, then the arguments' JSON
// text (absent without a line break: no arguments).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/call.hpp"
#include "bridge/dispatcher.hpp"
#include "command_table.hpp"
#include "crypto/utf8.hpp"

using keldorix::bridge::Json;
namespace kb = keldorix::bridge;

namespace {

const std::string kLaunchKey(64, 'k');

Json read_answer(const kb::WipedText& text) {
    // Every answer is JSON text the bridge script can parse.
    Json answer = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!answer.is_object() || !answer.contains("ok")) std::abort();
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kb::Dispatcher dispatcher(keldorix::commands::command_table());
    static const kb::Handler handler = [](std::string_view name, const Json& args) {
        return dispatcher.dispatch(name, args);
    };

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view name = input.substr(0, line_end);
    // Names reach the host as JavaScript strings, so they are always UTF-8.
    if (keldorix::crypto::utf8_check({data, name.size()})) return 0;

    std::optional<std::string> args;
    if (line_end != std::string_view::npos) args = std::string(input.substr(line_end + 1));

    // With a wrong key nothing past the key check may run.
    kb::PostedCall forged{std::string(64, 'f'), std::string(name), args};
    const Json refused = read_answer(kb::answer_call(forged, kLaunchKey, handler));
    if (refused["ok"] != false || refused["error"] != kb::kNotFromPage) std::abort();

    kb::PostedCall call{kLaunchKey, std::string(name), args};
    const Json answer = read_answer(kb::answer_call(call, kLaunchKey, handler));
    // A rejection always says why.
    if (answer["ok"] == false && answer["error"].get_ref<const std::string&>().empty()) std::abort();
    return 0;
}
