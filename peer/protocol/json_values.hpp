// JSON values read as the page's JavaScript reads them.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace keldorix::peer {

using Json = nlohmann::ordered_json;

// A member of an object; null when the value is no object or lacks it.
inline const Json* member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// JavaScript's truth of a value (absent is undefined, so false).
inline bool truthy(const Json* value) {
    if (!value || value->is_null()) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) {
        const double v = value->get<double>();
        return v != 0 && !std::isnan(v);
    }
    if (value->is_string()) return !value->get_ref<const std::string&>().empty();
    return true;
}

}  // namespace keldorix::peer
