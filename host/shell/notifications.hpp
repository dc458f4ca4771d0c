// Desktop notifications and page permissions. Only the host's own page
// (the asset origin) may show notifications, without asking; every other
// origin, and every other permission a page can ask for, is refused. The
// notifications go to the desktop through desktop_notifier.
#pragma once

#include <webkit2/webkit2.h>

namespace keldorix::shell {

void grant_own_notifications(WebKitWebContext* context);

void handle_permissions_and_notifications(WebKitWebView* view);

}  // namespace keldorix::shell
