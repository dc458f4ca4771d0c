/*
 * Filters WebKit's context menu down to an allow-list of stock actions. restrict_context_menu
 * hooks the view's context-menu signal. Each time the menu opens, on_context_menu calls
 * keep_messenger_items to prune items and tidy separators, then suppresses the menu when nothing
 * is left.
 */
#include "shell/context_menu.hpp"

#include <vector>

namespace keldorix::shell {
namespace {

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    keep_messenger_items(menu);
    return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: no menu at all
}

}  // namespace

bool is_kept_in_context_menu(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            return true;
        default:
            // Learning a spelling writes the user's dictionary file; the
            // host writes no files.
            return false;
    }
}

void keep_messenger_items(WebKitContextMenu* menu) {
    // Items are only collected here and removed after the walk, so the list being iterated is not
    // changed while it is read.
    std::vector<WebKitContextMenuItem*> doomed;
    bool separator_due = false;  // a separator seen since the last kept item
    bool any_kept = false;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        if (webkit_context_menu_item_is_separator(item)) {
            // Kept only between two kept items, and once.
            if (!any_kept || separator_due) {
                doomed.push_back(item);
            } else {
                separator_due = true;
            }
        } else if (is_kept_in_context_menu(webkit_context_menu_item_get_stock_action(item))) {
            any_kept = true;
            separator_due = false;
        } else {
            doomed.push_back(item);
        }
    }
    for (auto* item : doomed) webkit_context_menu_remove(menu, item);
    // A separator that ended up last.
    const guint n = webkit_context_menu_get_n_items(menu);
    if (n > 0) {
        auto* last = webkit_context_menu_get_item_at_position(menu, n - 1);
        if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
    }
}

void restrict_context_menu(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace keldorix::shell
