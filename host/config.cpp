#include "config.hpp"

#include "build_settings.hpp"

namespace keldorix {

HostConfig assemble_config() {
    return HostConfig{
        .product_name = "keldorix",
        .version = build_settings::version,
        .identifier = build_settings::identifier,
        .entry_document = "index.html",
        .main_window =
            {
                .label = "main",
                .title = "KELDORIX \u2014 Post-Quantum Messenger",
                .width = 1280,
                .height = 860,
                .min_width = 800,
                .min_height = 600,
            },
    };
}

}  // namespace keldorix
