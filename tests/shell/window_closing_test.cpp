// Closing a real window whose page has something to lose (a beforeunload
// handler, as the page has while conversations are open). WebDriver cannot
// drive this: its sessions let every page go without asking, so the window
// and its web view are made here, under a display, and clicked and typed at
// through the X server as a person would.
#include "shell/window_closing.hpp"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "shell/sandbox_choice.hpp"

namespace {

using keldorix::shell::ask_page_before_closing;
using keldorix::shell::kCloseQuestionTitle;

// Runs the default GLib main context one non-blocking iteration at a time until done returns true.
// It returns false once timeout_ms has passed; the default 20000 ms sets a deadline 20,000,000
// microseconds past the monotonic clock.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        // The short sleep between iterations keeps the wait from spinning the CPU while the web
        // process and the X server work.
        g_usleep(2000);
    }
    return true;
}

void xdotool(const std::string& arguments) {
    const std::string command = "xdotool " + arguments;
    // A fatal assertion in a void helper leaves only this helper, so the calling test carries on
    // even when xdotool fails.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The window must already be realized, since an unrealized widget has no GdkWindow to take the X
// id from.
std::string xid_of(GtkWidget* window) {
    return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
}

// Finds a mapped top-level window titled kCloseQuestionTitle. If several match, the last one
// listed wins; nullptr means no question is showing.
GtkWindow* open_question() {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next) {
        auto* window = GTK_WINDOW(node->data);
        if (g_strcmp0(gtk_window_get_title(window), kCloseQuestionTitle) == 0 &&
            gtk_widget_get_mapped(GTK_WIDGET(window))) {
            found = window;
        }
    }
    // Frees only the list nodes, not the windows they point to.
    g_list_free(windows);
    return found;
}

class ClosingAWindow : public ::testing::Test {
  protected:
    // Runs once for the whole suite. Without a display every test stops here. The sandbox is set
    // on the default context before any view exists, decided from the real PATH or from a fallback
    // search path.
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        const char* path = std::getenv("PATH");
        webkit_web_context_set_sandbox_enabled(
            webkit_web_context_get_default(),
            keldorix::shell::choose_sandbox(path ? path : "/usr/bin:/bin").enabled);
    }

    // A window showing `body`, with the host's closing behaviour.
    void open(const std::string& body) {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        // The destroy handler sets destroyed, which is how the tests see that the window really
        // went.
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer gone) {
                             *static_cast<bool*>(gone) = true;
                         }),
                         &destroyed);
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        // Attached before the page loads and the window shows, so every close request in the tests
        // passes through it.
        ask_page_before_closing(GTK_WINDOW(window), view);
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer l) {
                             if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(l) = true;
                         }),
                         &loaded);
        // The base address uses the reserved .invalid domain, which never resolves.
        webkit_web_view_load_html(view, body.c_str(), "http://page.invalid/");
        gtk_widget_show_all(window);
        // open returns only once the load has finished and the window is mapped, so xdotool has
        // something on screen to click.
        ASSERT_TRUE(spin_until([this] { return loaded && gtk_widget_get_mapped(window); }));
    }

    void TearDown() override {
        if (!destroyed && window) gtk_widget_destroy(window);
        // Lets pending events, such as a late destroy, run out for up to two seconds so they do
        // not spill into the next test.
        spin_until([] { return !g_main_context_pending(nullptr); }, 2000);
    }

    // What the page answers to `script`, a boolean expression.
    bool page_says(const char* script) {
        // The callback writes into this stack value. answer.value is read only after ready was
        // set, or after the wait gave up, in which case it stays false.
        struct Answer {
            bool ready = false;
            bool value = false;
        } answer;
        webkit_web_view_evaluate_javascript(
            view, script, -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer a) {
                auto* out = static_cast<Answer*>(a);
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr);
                // A script that failed gives a null result, which counts as false.
                out->value = value && jsc_value_to_boolean(value);
                if (value) g_object_unref(value);
                out->ready = true;
            },
            &answer);
        spin_until([&answer] { return answer.ready; });
        return answer.value;
    }

    // A person clicks into the page: browsers ask before leaving only then.
    void click_into_page() {
        xdotool("mousemove --window " + xid_of(window) + " 40 40 click 1");
        // Waits until the page reports a user activation, which proves the synthetic click reached
        // it.
        ASSERT_TRUE(
            spin_until([this] { return page_says("navigator.userActivation.hasBeenActive"); }));
    }

    void type_into(GtkWindow* question, const char* keys) {
        // The --sync flag waits until the question has focus, so the keys go to it and not to the
        // page window.
        xdotool("windowfocus --sync " + xid_of(GTK_WIDGET(question)));
        xdotool(std::string("key --clearmodifiers ") + keys);
    }

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;
    bool destroyed = false;
};

// The beforeunload handler calls preventDefault, which makes the page ask before leaving once the
// user has interacted. stillHere lets a test check that the same document survived.
constexpr char kSomethingToLose[] =
    "<body style='margin:0'><div style='height:100vh'>gesprek</div><script>"
    "window.stillHere = true;"
    "addEventListener('beforeunload', (e) => e.preventDefault());"
    "</script></body>";

TEST_F(ClosingAWindow, AsksFirstAndStaysOrClosesAsAnswered) {
    open(kSomethingToLose);
    click_into_page();

    // Three closes in a row: Escape and Return each keep the window and its page, and only alt+s
    // lets it close.
    gtk_window_close(GTK_WINDOW(window));
    ASSERT_TRUE(spin_until([] { return open_question() != nullptr; })) << "no question";
    EXPECT_FALSE(destroyed);
    type_into(open_question(), "Escape");
    ASSERT_TRUE(spin_until([] { return open_question() == nullptr; }));
    EXPECT_FALSE(destroyed);
    // Still true only if the same document stayed loaded through the question.
    EXPECT_TRUE(page_says("window.stillHere === true"));

    // Enter keeps the window too: nothing is lost by a stray key.
    gtk_window_close(GTK_WINDOW(window));
    ASSERT_TRUE(spin_until([] { return open_question() != nullptr; }));
    type_into(open_question(), "Return");
    ASSERT_TRUE(spin_until([] { return open_question() == nullptr; }));
    EXPECT_FALSE(destroyed);

    gtk_window_close(GTK_WINDOW(window));
    ASSERT_TRUE(spin_until([] { return open_question() != nullptr; }));
    type_into(open_question(), "alt+s");
    EXPECT_TRUE(spin_until([this] { return destroyed; })) << "the window stayed";
}

// Without a beforeunload handler the close goes through at once and no question window appears.
TEST_F(ClosingAWindow, WithNothingToLoseClosesAtOnce) {
    open("<body>leeg</body>");
    click_into_page();
    gtk_window_close(GTK_WINDOW(window));
    EXPECT_TRUE(spin_until([this] { return destroyed; }));
    EXPECT_EQ(open_question(), nullptr);
}

TEST_F(ClosingAWindow, ABusyPageIsAskedOnceItIsFree) {
    open(kSomethingToLose);
    click_into_page();
    // Busy for a second and a half, as with a large file being encrypted.
    webkit_web_view_evaluate_javascript(
        view, "setTimeout(() => { const end = Date.now() + 1500; while (Date.now() < end) {} }, 0)",
        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The condition is never met, so this simply lets 300 ms of events pass. That gives the timer
    // time to start its busy loop before the close arrives.
    spin_until([] { return false; }, 300);
    gtk_window_close(GTK_WINDOW(window));
    ASSERT_TRUE(spin_until([] { return open_question() != nullptr; }))
        << "closed without a question";
    EXPECT_FALSE(destroyed);
    type_into(open_question(), "Escape");
    ASSERT_TRUE(spin_until([] { return open_question() == nullptr; }));
    EXPECT_FALSE(destroyed);
}

// The page loops forever after loading, so it never answers the close request.
TEST_F(ClosingAWindow, APageThatHangsCannotHoldItsWindow) {
    open(kSomethingToLose);
    click_into_page();
    webkit_web_view_evaluate_javascript(view, "setTimeout(() => { for (;;) {} }, 0)", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    spin_until([] { return false; }, 300);
    gtk_window_close(GTK_WINDOW(window));
    // One second of waiting shows that the first close alone does not drop the window.
    spin_until([] { return false; }, 1000);
    EXPECT_FALSE(destroyed);  // it may only be busy
    // Asked again: WebKit closes a page that does not answer.
    gtk_window_close(GTK_WINDOW(window));
    EXPECT_TRUE(spin_until([this] { return destroyed; }));
    EXPECT_EQ(open_question(), nullptr);
}

}  // namespace
