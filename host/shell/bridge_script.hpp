// The script injected at document start into top frames of the asset origin:
// it defines window.__KELDORIX__.invoke(command, args) -> Promise.
#pragma once

#include <string>
#include <string_view>

namespace keldorix::shell {

inline constexpr char kMessageHandlerName[] = "keldorix";

std::string bridge_script(std::string_view launch_key_hex);

}  // namespace keldorix::shell
