#include "shell/navigation.hpp"

#include <cstring>
#include <filesystem>
#include <string>

#include "shell/asset_scheme.hpp"
#include "shell/download_names.hpp"
#include "shell/gobject_ptr.hpp"

namespace keldorix::shell {
namespace {

bool has_scheme(const char* uri, const char* scheme) {
    GCharPtr actual(g_uri_parse_scheme(uri));
    return actual && g_ascii_strcasecmp(actual.get(), scheme) == 0;
}

bool is_web_uri(const char* uri) { return has_scheme(uri, "http") || has_scheme(uri, "https"); }

// Loads that never leave the page: its own origin, blank frames, and the
// object and data addresses the page downloads files through.
bool stays_in_page(const char* uri) {
    return is_asset_uri(uri) || has_scheme(uri, "about") || has_scheme(uri, "blob") ||
           has_scheme(uri, "data");
}

bool is_loopback_web_uri(const char* uri) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    const char* host = g_uri_get_host(parsed);
    const bool loopback = host && (g_strcmp0(host, "127.0.0.1") == 0 ||
                                   g_strcmp0(host, "localhost") == 0 || g_strcmp0(host, "::1") == 0);
    g_uri_unref(parsed);
    return loopback && is_web_uri(uri);
}

void open_in_default_browser(const char* uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        g_warning("could not open a link in the default browser: %s", error->message);
        g_error_free(error);
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
    const auto& rules = *static_cast<const NavigationRules*>(user_data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit decides

    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (is_asset_uri(uri)) {
            webkit_policy_decision_use(decision);  // "create" opens the host window
        } else {
            if (is_web_uri(uri)) open_in_default_browser(uri);
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    if (stays_in_page(uri)) {
        webkit_policy_decision_use(decision);
    } else if (is_web_uri(uri) &&
               webkit_navigation_action_get_navigation_type(action) ==
                   WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        open_in_default_browser(uri);
        webkit_policy_decision_ignore(decision);
    } else if (rules.automation && is_loopback_web_uri(uri)) {
        // Test pages served on this machine, loaded by the WebDriver session.
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer user_data) {
    const auto& rules = *static_cast<const NavigationRules*>(user_data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));

    if (!is_asset_uri(uri) || !rules.open_asset_window) return nullptr;
    return GTK_WIDGET(rules.open_asset_window(view));
}

std::filesystem::path download_folder() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const auto folder = download_folder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const auto target = unique_download_path(folder, suggested ? suggested : "");
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, target.c_str());
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

void apply_navigation_rules(WebKitWebView* view, const NavigationRules& rules) {
    auto* data = const_cast<NavigationRules*>(&rules);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    g_signal_connect(view, "create", G_CALLBACK(on_create), data);
}

void handle_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace keldorix::shell
