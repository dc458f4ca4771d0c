// Checks one argument value against its declared type and, when it does not
// fit, describes what was found and what was expected.
#pragma once

#include <optional>
#include <string>

#include "command.hpp"

namespace keldorix::bridge {

// Empty when `value` fits `type`; otherwise "invalid type: <found>, expected <wanted>".
std::optional<std::string> type_mismatch(const Json& value, ArgType type);

}  // namespace keldorix::bridge
