// The context menu keeps editing and copying, on WebKit's own menu objects.
#include "shell/context_menu.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using keldorix::shell::keep_messenger_items;
// This value stands for a separator in the action lists; menu_of and actions_of convert it both
// ways, so each test reads as a flat list of actions.
constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// A menu as WebKit builds it, `kSeparator` standing for a separator.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const auto action : actions) {
        webkit_context_menu_append(
            menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                       : webkit_context_menu_item_new_from_stock_action(action));
    }
    return menu;
}

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuAction> actions;
    // The items are walked in menu order, so the comparisons check the order of the items that
    // remain as well as which ones remain.
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        actions.push_back(webkit_context_menu_item_is_separator(item)
                              ? kSeparator
                              : webkit_context_menu_item_get_stock_action(item));
    }
    return actions;
}

// Runs the real keep_messenger_items on a real WebKit menu and returns what it left, in order.
std::vector<WebKitContextMenuAction> filtered(const std::vector<WebKitContextMenuAction>& actions) {
    WebKitContextMenu* menu = menu_of(actions);
    keep_messenger_items(menu);
    auto left = actions_of(menu);
    // The actions are copied out first, because the menu and what it holds may be freed by this
    // unref.
    g_object_unref(menu);
    return left;
}

// Every navigation item and the inspector go; the one separator goes too, since nothing is left on
// either side of it.
TEST(ContextMenu, ThePageBackgroundMenuIsLeftEmpty) {
    EXPECT_EQ(filtered({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}),
              std::vector<WebKitContextMenuAction>{});
}

// Of the link and image items only the two copy items stay, with the separator between their
// groups; copying the image address is removed.
TEST(ContextMenu, ALinkKeepsOnlyCopyingItsAddress) {
    EXPECT_EQ(filtered({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
                        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
                        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
                        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
                        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD}),
              (std::vector<WebKitContextMenuAction>{
                  WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
                  WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}));
}

// Both spelling guesses stay, so duplicates are not merged. Learning spelling, deleting, input
// methods, unicode and the inspector go, and the separator before the inspector goes with it,
// since it would end the menu.
TEST(ContextMenu, ATextFieldKeepsEditingSpellingAndEmoji) {
    EXPECT_EQ(
        filtered(
            {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
             kSeparator, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
             WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
             WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
             WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
             kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
             WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
             WEBKIT_CONTEXT_MENU_ACTION_UNICODE, kSeparator,
             WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}),
        (std::vector<WebKitContextMenuAction>{
            WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
            kSeparator, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, kSeparator,
            WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
            WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
            kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
            WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI}));
}

// Removing reload, going back and inspection leaves separator, separator, copy, separator,
// separator, select all, separator. The leading and trailing separators are trimmed and each run
// of two is merged into one, giving copy, separator, select all.
TEST(ContextMenu, NoSeparatorAtAnEndOrTwiceInARow) {
    EXPECT_EQ(
        filtered({kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator,
                  WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
                  kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
                  WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}),
        (std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator,
                                              WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
}

}  // namespace
