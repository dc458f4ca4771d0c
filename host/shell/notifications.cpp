/*
 * Lets only the asset origin show desktop notifications. grant_own_notifications pre-grants that
 * origin on the context; handle_permissions_and_notifications answers each view's permission
 * requests and forwards each notification to the desktop with its window.
 */
#include "shell/notifications.hpp"

#include <gtk/gtk.h>

#include "shell/asset_origin.hpp"
#include "shell/desktop_notifier.hpp"

namespace keldorix::shell {
namespace {

void on_initialize_permissions(WebKitWebContext* context, gpointer) {
    // The asset origin is its scheme with host "localhost" and port 0; the list is freed and the
    // origin unreferenced right after the call.
    WebKitSecurityOrigin* own = webkit_security_origin_new(kAssetScheme, "localhost", 0);
    GList* allowed = g_list_append(nullptr, own);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(own);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    // The test uses the URI the view now shows; notification requests from any other page, and
    // every other kind of request, are denied.
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) &&
        is_asset_uri(webkit_web_view_get_uri(view))) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    // TRUE marks the request as handled, so no further handler or prompt deals with it.
    return TRUE;
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer) {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // A parent is passed only when the top-level widget really is a GtkWindow; TRUE means the
    // notification is already shown.
    show_on_desktop(notification, GTK_IS_WINDOW(window) ? GTK_WINDOW(window) : nullptr);
    return TRUE;
}

}  // namespace

void grant_own_notifications(WebKitWebContext* context) {
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(on_initialize_permissions), nullptr);
}

void handle_permissions_and_notifications(WebKitWebView* view) {
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
}

}  // namespace keldorix::shell
