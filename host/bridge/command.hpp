// One native command as the bridge sees it: a name, the arguments it reads
// (in the order they are read) and a body that runs once they are valid.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace keldorix::bridge {

using Json = nlohmann::ordered_json;

enum class ArgType {
    Text,     // a JSON string
    HexText,  // a JSON string; its digits are checked by the command body
    Count,    // a JSON number without fraction or exponent, 0 .. 2^64-1
};

struct ArgSpec {
    std::string key;
    ArgType type;
};

// The outcome of a command: a JSON success value, or one command error text.
class Outcome {
public:
    static Outcome success(Json value) { return Outcome(true, std::move(value), {}); }
    static Outcome failure(std::string error) { return Outcome(false, {}, std::move(error)); }

    bool ok() const { return ok_; }
    const Json& value() const { return value_; }
    // Moves the value out, so the one copy can be overwritten after use.
    Json take_value() { return std::move(value_); }
    const std::string& error() const { return error_; }

private:
    Outcome(bool ok, Json value, std::string error)
        : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
    bool ok_;
    Json value_;
    std::string error_;
};

// Arguments after the bridge has checked them against the command's specs;
// a body only asks for keys its spec names, so lookups cannot fail.
class Arguments {
public:
    explicit Arguments(const Json& object) : object_(object) {}
    const std::string& text(std::string_view key) const {
        return object_.at(std::string(key)).get_ref<const std::string&>();
    }
    std::uint64_t count(std::string_view key) const {
        return object_.at(std::string(key)).get<std::uint64_t>();
    }

private:
    const Json& object_;
};

using Body = std::function<Outcome(const Arguments&)>;

struct Command {
    std::string name;
    std::vector<ArgSpec> args;
    Body body;
};

}  // namespace keldorix::bridge
