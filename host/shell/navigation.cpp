/*
 * Connects a web view's navigation, new-window and response decisions, and the context's
 * downloads, to the rules in navigation_policy. The load-changed and web-process-terminated
 * handlers keep a per-view record of the committed document. decide-policy passes that record to
 * judge_navigation and uses it to decide when to save a response. carry_out applies each verdict,
 * create opens only asset addresses, and downloads go to a new path in the user's download folder.
 */
#include "shell/navigation.hpp"

#include <filesystem>
#include <string>

#include "shell/asset_scheme.hpp"
#include "shell/download_names.hpp"
#include "shell/navigation_policy.hpp"

namespace keldorix::shell {
namespace {

constexpr char kDocumentKey[] = "keldorix-shown-document";

// The document a view shows, as committed; empty before the first one and
// after its web process ended (the page is then loaded anew).
std::string& shown_document(WebKitWebView* view) {
    // Kept as object data on the view and created on first use; GLib deletes the string when the
    // view is finalized.
    auto* document = static_cast<std::string*>(g_object_get_data(G_OBJECT(view), kDocumentKey));
    if (!document) {
        document = new std::string;
        g_object_set_data_full(
            G_OBJECT(view), kDocumentKey, document,
            +[](gpointer p) { delete static_cast<std::string*>(p); });
    }
    return *document;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    // Only committed loads update the record, so a load that is refused or fails before committing
    // leaves it as it was.
    shown_document(view) = uri ? uri : "";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    shown_document(view).clear();
}

NavigationKind kind_of(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return NavigationKind::LinkClicked;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            return NavigationKind::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return NavigationKind::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return NavigationKind::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return NavigationKind::FormResubmitted;
        case WEBKIT_NAVIGATION_TYPE_OTHER:
        default:
            return NavigationKind::Other;
    }
}

void open_in_default_browser(const char* uri) {
    GError* error = nullptr;
    // A failed launch is only logged; carry_out ignores the navigation either way.
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        g_warning("could not open a link in the default browser: %s", error->message);
        g_error_free(error);
    }
}

void carry_out(NavigationVerdict verdict, WebKitPolicyDecision* decision, const char* uri) {
    switch (verdict) {
        case NavigationVerdict::Load:
            webkit_policy_decision_use(decision);
            break;
        case NavigationVerdict::OpenInBrowser:
            open_in_default_browser(uri);
            webkit_policy_decision_ignore(decision);
            break;
        case NavigationVerdict::Refuse:
            webkit_policy_decision_ignore(decision);
            break;
    }
}

// A main-frame response that would show an object or data address in
// place of the app is saved instead.
gboolean decide_response(WebKitWebView* view, WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    // The empty check lets a view's first document, or its first after a crash, load normally even
    // when it is such an address.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        !shown_document(view).empty() && uri && is_saved_instead_of_shown(uri)) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    return FALSE;  // WebKit decides
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
    const auto& rules = *static_cast<const NavigationRules*>(user_data);
    // Response decisions are handled first, since the navigation cast below does not apply to
    // them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(view, decision);

    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Returning TRUE marks the decision as handled, so the request without an address is dropped.
    if (!uri) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // An asset path goes on to "create", which opens a host window.
        carry_out(judge_new_window(uri), decision, uri);
        return TRUE;
    }

    // document is the last committed address, and is empty before the first commit and after the
    // web process ended.
    const Navigation asked{
        .target = uri,
        .kind = kind_of(action),
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
        .document = shown_document(view),
    };
    carry_out(judge_navigation(asked, rules.automation), decision, uri);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer user_data) {
    const auto& rules = *static_cast<const NavigationRules*>(user_data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));

    // Returning nullptr means no view was made, so the window request is dropped for any non-asset
    // address and whenever no open_asset_window callback is set.
    if (!is_asset_uri(uri) || !rules.open_asset_window) return nullptr;
    return GTK_WIDGET(rules.open_asset_window(view));
}

std::filesystem::path download_folder() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
    // Used when no download directory is configured.
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const auto folder = download_folder();
    std::error_code ignored;
    // Errors are put into ignored so that a folder which cannot be made does not throw here.
    std::filesystem::create_directories(folder, ignored);
    // Example: with report.pdf and "report (1).pdf" already present, a suggested "../report.pdf"
    // becomes folder/"report (2).pdf".
    const auto target = unique_download_path(folder, suggested ? suggested : "");
    // Overwriting stays off in case a file with the chosen name appears before the download writes
    // it.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, target.c_str());
    // TRUE marks the destination as decided, so WebKit does not pick its own.
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

void apply_navigation_rules(WebKitWebView* view, const NavigationRules& rules) {
    // rules is handed to the signals as user data, so it must outlive the view's signal
    // connections.
    auto* data = const_cast<NavigationRules*>(&rules);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    g_signal_connect(view, "create", G_CALLBACK(on_create), data);
}

void handle_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace keldorix::shell
