#include "shell/window_closing.hpp"

namespace keldorix::shell {
namespace {

constexpr char kStateKey[] = "keldorix-window-closing";

struct Closing {
    GtkWindow* window;
    // The page was asked whether it is busy; the close request follows its answer.
    bool waiting_for_page = false;
    // Close requests the page has not answered with a confirmation yet: a
    // confirmation it asks for now is about closing the window.
    int requests = 0;
    GtkWidget* question = nullptr;  // the open question, if any
    bool gone = false;              // the view was destroyed
};

Closing& state_of(WebKitWebView* view) {
    return *static_cast<Closing*>(g_object_get_data(G_OBJECT(view), kStateKey));
}

// "close" follows unless the page objects. WebKit gives the page 50 ms to
// start answering and closes a page that does not: one that hangs cannot
// hold its window.
void request_close(WebKitWebView* view, Closing& closing) {
    closing.waiting_for_page = false;
    ++closing.requests;
    webkit_web_view_try_close(view);
}

void on_page_answered(GObject* source, GAsyncResult* result, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(source);
    // Whatever the answer (an error when the page has no process): the page
    // is free now, so its answer to the close request comes in time.
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr)) {
        g_object_unref(value);
    }
    auto& closing = state_of(view);
    if (!closing.gone && closing.waiting_for_page) request_close(view, closing);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer view_ptr) {
    auto* view = WEBKIT_WEB_VIEW(view_ptr);
    auto& closing = state_of(view);
    if (closing.question) {
        gtk_window_present(GTK_WINDOW(closing.question));
    } else if (closing.waiting_for_page) {
        request_close(view, closing);  // asked again while the page is busy: now
    } else {
        // A page busy with other work (a file being encrypted) would miss
        // WebKit's 50 ms and lose its conversations without a question, so
        // the request waits until the page is free.
        closing.waiting_for_page = true;
        webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr,
                                            on_page_answered, nullptr);
    }
    return TRUE;
}

void answer(GtkDialog* question, gint response, gpointer dialog_ptr) {
    auto* dialog = static_cast<WebKitScriptDialog*>(dialog_ptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_get_data(G_OBJECT(question), "keldorix-view"));
    auto& closing = state_of(view);
    const bool close = response == GTK_RESPONSE_ACCEPT;
    auto* window = GTK_WIDGET(g_object_ref(closing.window));
    closing.question = nullptr;
    gtk_widget_destroy(GTK_WIDGET(question));
    webkit_script_dialog_confirm_set_confirmed(dialog, close);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    // The person has decided. WebKit's own "close" follows, except when
    // close requests overlapped: it then drops the page's consent.
    if (close) gtk_widget_destroy(window);
    g_object_unref(window);
}

void ask(WebKitWebView* view, Closing& closing, WebKitScriptDialog* dialog) {
    GtkWidget* question = gtk_message_dialog_new(
        closing.window,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "Venster sluiten?");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(question),
        "Je open gesprekken bestaan alleen in dit venster. Sluit je het, dan eindigen ze en "
        "zijn hun berichten weg.");
    gtk_window_set_title(GTK_WINDOW(question), kCloseQuestionTitle);
    gtk_dialog_add_button(GTK_DIALOG(question), "_Blijven", GTK_RESPONSE_CANCEL);
    GtkWidget* close = gtk_dialog_add_button(GTK_DIALOG(question), "_Sluiten", GTK_RESPONSE_ACCEPT);
    gtk_style_context_add_class(gtk_widget_get_style_context(close), "destructive-action");
    // Staying is what Enter and Escape do: nothing is lost by accident.
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
    g_object_set_data(G_OBJECT(question), "keldorix-view", view);
    g_signal_connect(question, "response", G_CALLBACK(answer), webkit_script_dialog_ref(dialog));
    closing.question = question;
    gtk_widget_show_all(question);
    gtk_window_present(GTK_WINDOW(question));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    auto& closing = state_of(view);
    if (webkit_script_dialog_get_dialog_type(dialog) !=
            WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ||
        closing.requests == 0 || closing.question) {
        return FALSE;  // WebKit's own dialog, which WebDriver can answer too
    }
    --closing.requests;
    ask(view, closing, dialog);
    return TRUE;
}

}  // namespace

void ask_page_before_closing(GtkWindow* window, WebKitWebView* view) {
    g_object_set_data_full(
        G_OBJECT(view), kStateKey, new Closing{window},
        +[](gpointer p) { delete static_cast<Closing*>(p); });
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), view);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* v, gpointer) {
                         state_of(WEBKIT_WEB_VIEW(v)).gone = true;
                     }),
                     nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
}

}  // namespace keldorix::shell
