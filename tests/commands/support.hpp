// Calls go through the real dispatcher and command table, as from the page.
#pragma once

#include <string>
#include <string_view>

#include "bridge/dispatcher.hpp"
#include "command_table.hpp"

namespace keldorix::commands::testing {

using bridge::Json;
using bridge::Outcome;

inline const bridge::Dispatcher& dispatcher() {
    static const bridge::Dispatcher instance(command_table());
    return instance;
}

inline Outcome call(std::string_view command, const Json& args = Json::object()) {
    return dispatcher().dispatch(command, args);
}

// The member names of a result object, in output order.
inline std::vector<std::string> members(const Json& object) {
    std::vector<std::string> names;
    for (const auto& item : object.items()) names.push_back(item.key());
    return names;
}

inline std::string zeros(std::size_t bytes) {
    return std::string(2 * bytes, '0');
}

}  // namespace keldorix::commands::testing
