// Closing a window asks its page first: its beforeunload handlers say
// whether something would be lost (open conversations), and if so the host
// asks the person, in Dutch, before the window goes. A busy page is asked
// once it is free; a page that hangs cannot hold its window open.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace keldorix::shell {

inline constexpr char kCloseQuestionTitle[] = "KELDORIX — venster sluiten?";

void ask_page_before_closing(GtkWindow* window, WebKitWebView* view);

}  // namespace keldorix::shell
