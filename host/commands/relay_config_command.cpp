/*
 * Supplies the relay endpoints compiled in from build_settings, and turns any endpoints into
 * get_relay_config's JSON object, adding the build's version and identifier.
 */
#include "relay_config_command.hpp"

#include "build_settings.hpp"

namespace keldorix::commands {

const RelayEndpoints& build_relay_endpoints() {
    // Built once on first use, so the returned reference stays valid for the rest of the program.
    static const RelayEndpoints endpoints{build_settings::relay_url, build_settings::relay_onion};
    return endpoints;
}

bridge::Outcome get_relay_config(const RelayEndpoints& relay) {
    bridge::Json result = bridge::Json::object();
    result["relay_url"] = relay.url;
    result["relay_onion"] = relay.onion;
    result["version"] = build_settings::version;
    result["app_identifier"] = build_settings::identifier;
    return bridge::Outcome::success(std::move(result));
}

}  // namespace keldorix::commands
