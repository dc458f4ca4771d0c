#include "relay_config_command.hpp"

#include "build_settings.hpp"

namespace keldorix::commands {

bridge::Outcome get_relay_config(const bridge::Arguments&) {
    bridge::Json result = bridge::Json::object();
    result["relay_url"] = build_settings::relay_url;
    result["relay_onion"] = build_settings::relay_onion;
    result["version"] = build_settings::version;
    result["app_identifier"] = build_settings::identifier;
    return bridge::Outcome::success(std::move(result));
}

}  // namespace keldorix::commands
