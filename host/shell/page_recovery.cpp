/*
 * Reloads a view once after its web process ends and, on any later end, shows a dialog offering
 * reload or close. recover_from_web_process_end hangs a Recovery record on the view under
 * kStateKey and connects on_terminated, which reads that record. The reloaded flag is never
 * cleared in this code, so every end after the first goes to the dialog, even after a reload from
 * it. show_startup_failure is separate: a blocking modal dialog with no parent window.
 */
#include "shell/page_recovery.hpp"

#include <iostream>

namespace keldorix::shell {
namespace {

// Key under which each view carries its Recovery record as GObject data.
constexpr char kStateKey[] = "keldorix-page-recovery";
constexpr char kStoppedTitle[] = "KELDORIX — the page stopped";
constexpr char kStartupTitle[] = "KELDORIX — could not start";

// Per-view state: the window the dialog is attached to, and whether the one automatic reload has
// been used.
struct Recovery {
    GtkWindow* window;
    bool reloaded = false;
};

const char* what_happened(WebKitWebProcessTerminationReason reason) {
    // Every reason other than the memory limit, including values not listed, gets the crash text
    // through default.
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "The page's web process used more memory than allowed and was ended.";
        case WEBKIT_WEB_PROCESS_CRASHED:
        default:
            return "The page's web process ended unexpectedly (it crashed or could not start).";
    }
}

void show_stopped_dialog(WebKitWebView* view, Recovery& recovery,
                         WebKitWebProcessTerminationReason reason) {
    // Destroyed together with its window; Reload is made the default response below, so Enter
    // reloads.
    GtkWidget* dialog =
        gtk_message_dialog_new(recovery.window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                               GTK_BUTTONS_NONE, "The page stopped again");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        "%s It was loaded once more and stopped again. Conversations are kept in the "
        "profile; reload to try again, or close the window.",
        what_happened(reason));
    gtk_window_set_title(GTK_WINDOW(dialog), kStoppedTitle);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Close window", GTK_RESPONSE_CLOSE, "_Reload",
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* self, gint response, gpointer view_ptr) {
                         auto* view = WEBKIT_WEB_VIEW(view_ptr);
                         gtk_widget_destroy(GTK_WIDGET(self));
                         if (response == GTK_RESPONSE_ACCEPT) {
                             webkit_web_view_reload(view);
                         } else {
                             gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                         }
                     }),
                     view);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // An end caused through WebKit's own API is deliberate and neither reloads nor warns.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours, on purpose
    auto* recovery = static_cast<Recovery*>(g_object_get_data(G_OBJECT(view), kStateKey));
    // Views never passed to recover_from_web_process_end carry no record and are left alone.
    if (!recovery) return;
    std::cerr << "keldorix: " << what_happened(reason)
              << (recovery->reloaded ? "" : " Loading the page again.") << "\n";
    // Crash, reload, crash again: the first end sets the flag and reloads, the second finds it set
    // and shows the dialog.
    if (!recovery->reloaded) {
        recovery->reloaded = true;
        webkit_web_view_reload(view);
        return;
    }
    show_stopped_dialog(view, *recovery, reason);
}

}  // namespace

void recover_from_web_process_end(WebKitWebView* view, GtkWindow* window) {
    // The record lives as long as the view: the destroy function deletes it when the view is
    // finalized or the key is set again.
    g_object_set_data_full(
        G_OBJECT(view), kStateKey, new Recovery{window},
        +[](gpointer p) { delete static_cast<Recovery*>(p); });
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
}

void show_startup_failure(const std::string& text) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "KELDORIX could not start");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kStartupTitle);
    // Blocks in a nested loop until closed; pending events are then run so the dialog is gone from
    // the screen before returning.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace keldorix::shell
