// The host's configuration: assembled once at start-up, read-only afterwards.
#pragma once

#include <string>

#include "relay_config_command.hpp"

namespace keldorix {

struct WindowSettings {
    std::string label;
    std::string title;
    int width;
    int height;
    int min_width;
    int min_height;
};

struct HostConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string entry_document;  // the asset path the main window loads
    WindowSettings main_window;
    commands::RelayEndpoints relay;  // what get_relay_config answers
};

// Reads the relay settings (relay_config_sources.hpp); says on stderr what
// it ignores.
HostConfig assemble_config();

}  // namespace keldorix
