// Shows a page's notification through the desktop's notification service
// (org.freedesktop.Notifications on the session bus) and brings its window
// to the front when the person clicks it. The host does this itself rather
// than leaving it to WebKit, which gives the service 20 ms to answer its
// first call and, on a busy machine, shows no notification for the rest
// of the session once that call is late.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace keldorix::shell {

void show_on_desktop(WebKitNotification* notification, GtkWindow* window);

}  // namespace keldorix::shell
