#include "dispatcher.hpp"

#include <exception>

#include "argument_check.hpp"

namespace keldorix::bridge {

Dispatcher::Dispatcher(std::vector<Command> commands) : commands_(std::move(commands)) {}

const Command* Dispatcher::find(std::string_view name) const {
    for (const auto& command : commands_) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

Outcome Dispatcher::dispatch(std::string_view name, const Json& args) const {
    const Command* command = find(name);
    if (!command) return Outcome::failure("Command " + std::string(name) + " not found");

    // Anything that is not an object carries no keys: the first argument is missing.
    static const Json no_arguments = Json::object();
    const Json& object = args.is_object() ? args : no_arguments;

    for (const auto& spec : command->args) {
        const auto it = object.find(spec.key);
        if (it == object.end()) {
            return Outcome::failure("command " + command->name + " missing required key " +
                                    spec.key);
        }
        if (auto mismatch = type_mismatch(*it, spec.type)) {
            return Outcome::failure("invalid args `" + spec.key + "` for command `" +
                                    command->name + "`: " + *mismatch);
        }
    }
    try {
        return command->body(Arguments(object));
    } catch (const std::exception& e) {
        // A body that throws is a bug; the caller still gets a rejection, never a crash.
        return Outcome::failure(std::string("internal error: ") + e.what());
    }
}

}  // namespace keldorix::bridge
