// The application shell: window, web view, asset origin and bridge transport.
// The host talks to it only through this interface, so another platform's
// web view can stand beside the WebKitGTK one.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bridge/command.hpp"
#include "config.hpp"

namespace keldorix::shell {

// The event loop or the shell's run-time environment could not be created.
struct ShellStartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The main window or its web view could not be created.
struct WindowSetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using CommandHandler = std::function<bridge::Outcome(std::string_view name, const bridge::Json& args)>;

struct ShellOptions {
    bool automation = false;  // let WebDriver drive the window
};

class Shell {
public:
    virtual ~Shell() = default;
    virtual void set_command_handler(CommandHandler handler) = 0;
    // Shows a start-up failure in a dialog and returns once it is closed.
    virtual void report_startup_failure(const std::string& text) = 0;
    // Opens the main window and runs the event loop until it closes.
    virtual void run(const HostConfig& config) = 0;
};

// Creates the platform's shell; draws the per-launch bridge key.
std::unique_ptr<Shell> create_shell(const ShellOptions& options);

}  // namespace keldorix::shell
