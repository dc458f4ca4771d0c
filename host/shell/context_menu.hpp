// The web view's context menu holds only what a messenger needs: copying,
// cutting and pasting, selecting all, spelling suggestions and emoji in a
// text field. WebKit's own items that leave or reload the page (Back,
// Forward, Reload, Stop), open other windows, save files or inspect the
// page are taken out; a menu left empty is not shown.
#pragma once

#include <webkit2/webkit2.h>

namespace keldorix::shell {

bool is_kept_in_context_menu(WebKitContextMenuAction action);

// Removes every item not kept, and separators left at either end or twice
// in a row.
void keep_messenger_items(WebKitContextMenu* menu);

void restrict_context_menu(WebKitWebView* view);

}  // namespace keldorix::shell
