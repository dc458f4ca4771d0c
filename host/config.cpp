/*
 * Builds the host's configuration from fixed product and window values and the build settings, and
 * takes the relay endpoints from commands::read_relay_endpoints, which reports on std::cerr what
 * it ignores.
 */
#include "config.hpp"

#include <iostream>

#include "build_settings.hpp"
#include "relay_config_sources.hpp"

namespace keldorix {

// Each call reads the relay sources again; nothing here is cached.
HostConfig assemble_config() {
    return HostConfig{
        .product_name = "keldorix",
        .version = build_settings::version,
        .identifier = build_settings::identifier,
        // The messenger itself, not the landing page a browser shows first.
        .entry_document = "index.html#app",
        .main_window =
            {
                .label = "main",
                .title = "KELDORIX \u2014 Post-Quantum Messenger",
                .width = 1280,
                .height = 860,
                .min_width = 480,
                .min_height = 600,
            },
        .relay = commands::read_relay_endpoints(std::cerr),
    };
}

}  // namespace keldorix
