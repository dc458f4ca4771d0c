// The host's configuration: assembled once at start-up, read-only afterwards.
#pragma once

#include <string>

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
};

HostConfig assemble_config();

}  // namespace keldorix
