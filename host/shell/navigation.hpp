// What the web views may navigate to, which new windows open, and where
// downloads land.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace keldorix::shell {

struct NavigationRules {
    // A WebDriver session drives the window: it may load documents itself and
    // test pages from this machine's loopback addresses.
    bool automation = false;
    // Opens a second host window for an asset-origin request; returns its view.
    std::function<WebKitWebView*(WebKitWebView* parent)> open_asset_window;
};

// Keeps `view` on its document (navigation_policy.hpp): other http(s) links
// open in the user's default browser, new-window requests for asset paths
// get a host window, object and data addresses are saved, not shown.
void apply_navigation_rules(WebKitWebView* view, const NavigationRules& rules);

// Saves downloads into the user's download folder without overwriting.
void handle_downloads(WebKitWebContext* context);

}  // namespace keldorix::shell
