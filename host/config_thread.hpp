// Runs the configuration assembly on its own thread with an 8 MiB stack and
// waits for it.
#pragma once

#include <functional>
#include <stdexcept>

#include "config.hpp"

namespace keldorix {

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

struct ThreadStartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws ThreadStartError when the thread cannot be created, and rethrows
// whatever `assemble` threw.
HostConfig assemble_on_config_thread(const std::function<HostConfig()>& assemble);

}  // namespace keldorix
