#include "shell/notifications.hpp"

#include <gtk/gtk.h>

#include "shell/asset_origin.hpp"

namespace keldorix::shell {
namespace {

void on_initialize_permissions(WebKitWebContext* context, gpointer) {
    WebKitSecurityOrigin* own = webkit_security_origin_new(kAssetScheme, "localhost", 0);
    GList* allowed = g_list_append(nullptr, own);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(own);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) &&
        is_asset_uri(webkit_web_view_get_uri(view))) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

void on_notification_clicked(WebKitNotification*, gpointer view) {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(window)) gtk_window_present(GTK_WINDOW(window));
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer) {
    // Tied to the view: a click after its window closed does nothing.
    g_signal_connect_object(notification, "clicked", G_CALLBACK(on_notification_clicked), view,
                            static_cast<GConnectFlags>(0));
    return FALSE;  // WebKit shows it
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
