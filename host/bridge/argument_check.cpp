/*
 * Builds the type-mismatch text for one bridge argument. fits decides whether the JSON value
 * matches the declared ArgType; only when it does not are found and expected combined, so -3 for a
 * Count gives "invalid type: negative integer `-3`, expected a whole number from 0 to
 * 18446744073709551615".
 */
#include "argument_check.hpp"

namespace keldorix::bridge {
namespace {

std::string expected(ArgType type) {
    switch (type) {
        case ArgType::Text:
        case ArgType::HexText:
            return "a string";
        case ArgType::Count:
            return "a whole number from 0 to 18446744073709551615";
    }
    // Reached only for an ArgType value outside the named enumerators, as the switch has no
    // default.
    return "a value";
}

// The found value, described the way a person reading the error needs it.
std::string found(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_integer:
            // A signed value built in code rather than parsed can still be non-negative, so the
            // sign is tested.
            return value.get<std::int64_t>() < 0 ? "negative integer `" + value.dump() + "`"
                                                 : "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "number `" + value.dump() + "`";
        case Json::value_t::string:
            // dump() quotes and escapes the string, so the message shows it as JSON text.
            return "string " + value.dump();
        case Json::value_t::array:
            return "array";
        case Json::value_t::object:
            return "object";
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    return "unknown value";
}

bool fits(const Json& value, ArgType type) {
    switch (type) {
        case ArgType::Text:
        case ArgType::HexText:
            return value.is_string();
        case ArgType::Count:
            // The reader keeps every non-negative integral literal as unsigned;
            // fractions, exponents and values past 2^64-1 arrive as floats.
            return value.is_number_unsigned();
    }
    return false;
}

}  // namespace

std::optional<std::string> type_mismatch(const Json& value, ArgType type) {
    if (fits(value, type)) return std::nullopt;
    return "invalid type: " + found(value) + ", expected " + expected(type);
}

}  // namespace keldorix::bridge
