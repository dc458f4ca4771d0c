// What a window does when its page's web process ends under it (a crash,
// the memory limit, or a process that could not start): without this the
// window stays blank. The first time the page is loaded again; a further
// failure shows a dialog that says what happened and lets the person
// reload or close the window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace keldorix::shell {

void recover_from_web_process_end(WebKitWebView* view, GtkWindow* window);

// A modal error dialog that returns once it is closed; for start-up
// failures while a display is there.
void show_startup_failure(const std::string& text);

}  // namespace keldorix::shell
