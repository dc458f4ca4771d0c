// Feeds arbitrary bridge calls to the dispatcher with the real command table.
// Input layout: the command name, a line break, then the argument JSON text
// (anything that does not parse is passed as "no arguments", as the shell does).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/dispatcher.hpp"
#include "command_table.hpp"
#include "crypto/utf8.hpp"

using keldorix::bridge::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const keldorix::bridge::Dispatcher dispatcher(keldorix::commands::command_table());

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view name = input.substr(0, line_end);
    const std::string_view rest =
        line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

    // Names reach the host as JavaScript strings, so they are always UTF-8.
    if (keldorix::crypto::utf8_check({data, name.size()})) return 0;

    Json args = Json::parse(rest, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) args = nullptr;

    const auto outcome = dispatcher.dispatch(name, args);
    // The shell writes every answer back as JSON text; that must always work
    // (dump() throws on invalid UTF-8, which would end the fuzzer here).
    const Json answer = outcome.ok() ? outcome.value() : Json(outcome.error());
    (void)answer.dump();
    if (!outcome.ok() && outcome.error().empty()) std::abort();  // a rejection always says why
    return 0;
}
