// Whether WebKit's web-process sandbox can be switched on. It runs each web
// process under bubblewrap with D-Bus reached through xdg-dbus-proxy; where
// either is missing, or namespaces cannot be created (some containers), the
// web process would never start and the window would stay blank, so the
// sandbox is then left off and the reason said.
#pragma once

#include <string>
#include <string_view>

namespace keldorix::shell {

struct SandboxChoice {
    bool enabled = false;
    std::string reason;  // why it is off; empty when on
};

// Looks for bwrap and xdg-dbus-proxy in `search_path` (PATH's form) and
// tries bwrap once with the namespaces WebKit asks for.
SandboxChoice choose_sandbox(std::string_view search_path);

}  // namespace keldorix::shell
