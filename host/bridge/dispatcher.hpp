// Looks a command up by name, reads its arguments in order and runs it.
// Knows nothing of GTK or of the page: the shell hands it a name and the
// argument JSON and gets an Outcome back.
#pragma once

#include <string_view>
#include <vector>

#include "command.hpp"

namespace keldorix::bridge {

class Dispatcher {
public:
    explicit Dispatcher(std::vector<Command> commands);

    // `args` is the call's argument value; null or absent means "no arguments".
    Outcome dispatch(std::string_view name, const Json& args) const;

private:
    const Command* find(std::string_view name) const;
    std::vector<Command> commands_;
};

}  // namespace keldorix::bridge
