#include "shell/window_closing.hpp"

namespace keldorix::shell {
namespace {

constexpr char kStateKey[] = "keldorix-window-closing";

// Runs the page's beforeunload handlers on an event of our own and reports
// whether one objected. WebKit's own close request (try_close) is not used:
// it closes a page that has not answered within 50 ms, and on a loaded
// machine a page that is merely slow would lose its conversations unasked.
constexpr char kSomethingToLose[] =
    "(() => { const e = new Event('beforeunload', { cancelable: true });"
    " dispatchEvent(e); return e.defaultPrevented; })()";

struct Closing {
    GtkWindow* window;
    // The page was asked whether it has something to lose and has not answered.
    bool waiting_for_page = false;
    GtkWidget* question = nullptr;  // the open question, if any
    bool gone = false;              // the view was destroyed
};

Closing& state_of(WebKitWebView* view) {
    return *static_cast<Closing*>(g_object_get_data(G_OBJECT(view), kStateKey));
}

void answer(GtkDialog* question, gint response, gpointer view_ptr) {
    auto& closing = state_of(WEBKIT_WEB_VIEW(view_ptr));
    closing.question = nullptr;
    gtk_widget_destroy(GTK_WIDGET(question));
    if (response == GTK_RESPONSE_ACCEPT) gtk_widget_destroy(GTK_WIDGET(closing.window));
}

void ask(WebKitWebView* view, Closing& closing) {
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
    g_signal_connect(question, "response", G_CALLBACK(answer), view);
    closing.question = question;
    gtk_widget_show_all(question);
    gtk_window_present(GTK_WINDOW(question));
}

void on_page_answered(GObject* source, GAsyncResult* result, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(source);
    // An error (the page has no process any more) means nothing to lose.
    bool objects = false;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr)) {
        objects = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        g_object_unref(value);
    }
    auto& closing = state_of(view);
    if (closing.gone || !closing.waiting_for_page) return;
    closing.waiting_for_page = false;
    if (objects) {
        ask(view, closing);
    } else {
        gtk_widget_destroy(GTK_WIDGET(closing.window));
    }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer view_ptr) {
    auto* view = WEBKIT_WEB_VIEW(view_ptr);
    auto& closing = state_of(view);
    if (closing.question) {
        gtk_window_present(GTK_WINDOW(closing.question));
    } else if (closing.waiting_for_page) {
        // Asked again while the page still has not answered: a page that
        // hangs cannot hold its window.
        closing.waiting_for_page = false;
        gtk_widget_destroy(GTK_WIDGET(closing.window));
    } else {
        // A page busy with other work (a file being encrypted) answers once
        // it is free; the window waits for that answer.
        closing.waiting_for_page = true;
        webkit_web_view_evaluate_javascript(view, kSomethingToLose, -1, nullptr, nullptr,
                                            nullptr, on_page_answered, nullptr);
    }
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
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
}

}  // namespace keldorix::shell
