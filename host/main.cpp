// keldorix: the desktop host. Start-up order only; everything else lives in
// the shell, the bridge and the commands.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "bridge/dispatcher.hpp"
#include "command_table.hpp"
#include "config.hpp"
#include "config_thread.hpp"
#include "shell/shell.hpp"

namespace {

constexpr int kStartupFailure = 101;

// The only argument read is the one WebKitWebDriver starts a browser with.
keldorix::shell::ShellOptions read_options(int argc, char** argv) {
    keldorix::shell::ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace keldorix;

    std::unique_ptr<shell::Shell> app;
    try {
        app = shell::create_shell(read_options(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "error while running KELDORIX: " << e.what() << "\n";
        return kStartupFailure;
    }

    // Filled on the configuration thread below, before the window can call
    // anything; get_relay_config answers from its relay endpoints.
    HostConfig config;
    const bridge::Dispatcher dispatcher(commands::command_table(config.relay));
    app->set_command_handler([&dispatcher](std::string_view name, const bridge::Json& args) {
        return dispatcher.dispatch(name, args);
    });

    // The display is open from here on: a failure is said on stderr and in a
    // dialog, since a person who started the program from a menu sees no stderr.
    const auto fail = [&app](const std::string& text) {
        std::cerr << text << "\n";
        app->report_startup_failure(text);
        return kStartupFailure;
    };

    try {
        config = assemble_on_config_thread(assemble_config);
    } catch (const ThreadStartError& e) {
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(std::string("unable to assemble the configuration: ") + e.what());
    }

    try {
        app->run(config);
    } catch (const shell::WindowSetupError& e) {
        return fail(std::string("Failed to setup app: ") + e.what());
    } catch (const std::exception& e) {
        return fail(std::string("error while running KELDORIX: ") + e.what());
    }
    return 0;
}
