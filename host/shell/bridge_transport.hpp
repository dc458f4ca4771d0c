// Carries bridge calls from a web view's page to the command handler and the
// answers back, through a script message handler with reply.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/shell.hpp"

namespace keldorix::shell {

struct BridgeEndpoint {
    std::string launch_key_hex;
    CommandHandler handler;
};

// Creates the user content manager for one web view: the bridge script for
// top frames of the asset origin and the message handler that answers it.
// `endpoint` must outlive every web view using the manager.
WebKitUserContentManager* create_bridge_content_manager(const BridgeEndpoint& endpoint);

// Binds the manager's calls to the web view they come from; calls are only
// answered while that view shows the asset origin.
void bind_bridge_to_view(WebKitUserContentManager* manager, WebKitWebView* view);

}  // namespace keldorix::shell
