// Once the app's document shows, nothing but a move within it may replace
// it; outside links go to the default browser; WebDriver keeps its own loads.
#include "shell/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace {

using namespace keldorix::shell;
using Kind = NavigationKind;
using Verdict = NavigationVerdict;

// The app's own address. Most cases below use it as the address the window already shows.
constexpr char kApp[] = "keldorix://localhost/index.html#app";

// One row: a label streamed on failure, the navigation to judge, whether automation is on, and the
// verdict expected.
struct Case {
    const char* what;
    Navigation navigation;
    bool automation;
    Verdict expected;
};

// Taking the array by reference lets N be deduced, so each table is passed whole without a
// separate length.
template <std::size_t N>
void expect_verdicts(const Case (&cases)[N]) {
    for (const auto& c : cases) {
        EXPECT_EQ(judge_navigation(c.navigation, c.automation), c.expected) << c.what;
    }
}

TEST(NavigationPolicy, KeepsTheWindowOnItsDocument) {
    // Judging by the labels, the third navigation member is true for clicks and false for script,
    // and the fourth holds the address shown before, empty for a first load. A move keeps the
    // document only when it changes the fragment on the same path. A reload, a form, another path,
    // or the same path without a fragment is refused. Outside links go to the browser only when
    // clicked, with the scheme matched regardless of case. Data and blob loads pass, while file,
    // scheme-less and look-alike host addresses are refused.
    const Case cases[] = {
        {"the first load", {kApp, Kind::Other, false, ""}, false, Verdict::Load},
        {"the first load of the feed window",
         {"keldorix://localhost/relay-feed.html", Kind::Other, false, ""},
         false,
         Verdict::Load},
        {"a fragment link",
         {"keldorix://localhost/index.html#hoe", Kind::LinkClicked, true, kApp},
         false,
         Verdict::Load},
        {"back to an earlier fragment",
         {"keldorix://localhost/index.html#app", Kind::BackForward, false,
          "keldorix://localhost/index.html#hoe"},
         false,
         Verdict::Load},
        {"a link to another path",
         {"keldorix://localhost/download.html", Kind::LinkClicked, true, kApp},
         false,
         Verdict::Refuse},
        {"a link to the page without a fragment",
         {"keldorix://localhost/index.html", Kind::LinkClicked, true, kApp},
         false,
         Verdict::Refuse},
        {"a reload", {kApp, Kind::Reload, true, kApp}, false, Verdict::Refuse},
        {"a reload by script", {kApp, Kind::Reload, false, kApp}, false, Verdict::Refuse},
        {"back to another document",
         {"keldorix://localhost/relay-feed.html", Kind::BackForward, true, kApp},
         false,
         Verdict::Refuse},
        {"a form",
         {"keldorix://localhost/zoek?q=x", Kind::FormSubmitted, true, kApp},
         false,
         Verdict::Refuse},
        {"script going to the start",
         {"keldorix://localhost/", Kind::Other, false, kApp},
         false,
         Verdict::Refuse},
        {"an outside link",
         {"https://example.org/", Kind::LinkClicked, true, kApp},
         false,
         Verdict::OpenInBrowser},
        {"an outside link in capitals",
         {"HTTP://example.org/", Kind::LinkClicked, true, kApp},
         false,
         Verdict::OpenInBrowser},
        {"script going outside",
         {"https://example.org/", Kind::Other, false, kApp},
         false,
         Verdict::Refuse},
        {"a file download",
         {"data:text/plain,x", Kind::LinkClicked, true, kApp},
         false,
         Verdict::Load},
        {"an object download",
         {"blob:keldorix://localhost/1234", Kind::LinkClicked, true, kApp},
         false,
         Verdict::Load},
        {"a local file",
         {"file:///etc/passwd", Kind::LinkClicked, true, kApp},
         false,
         Verdict::Refuse},
        {"no scheme at all", {"index.html", Kind::LinkClicked, true, kApp}, false, Verdict::Refuse},
        {"a look-alike origin",
         {"keldorix://localhost.example/", Kind::Other, false, kApp},
         false,
         Verdict::Refuse},
    };
    expect_verdicts(cases);
}

TEST(NavigationPolicy, WebDriverLoadsDocumentsButClicksStillCannot) {
    const Case cases[] = {
        {"WebDriver goes to a path",
         {"keldorix://localhost/relay-feed", Kind::Other, false, kApp},
         true,
         Verdict::Load},
        {"WebDriver refreshes", {kApp, Kind::Reload, false, kApp}, true, Verdict::Load},
        {"WebDriver opens a test page",
         {"http://127.0.0.1:4000/t.html", Kind::Other, false, kApp},
         true,
         Verdict::Load},
        {"a test page on localhost",
         {"http://localhost:4000/", Kind::Other, false, kApp},
         true,
         Verdict::Load},
        {"a reload from a click", {kApp, Kind::Reload, true, kApp}, true, Verdict::Refuse},
        {"a link to another path",
         {"keldorix://localhost/x", Kind::LinkClicked, true, kApp},
         true,
         Verdict::Refuse},
        {"back to another document",
         {"keldorix://localhost/y", Kind::BackForward, false, kApp},
         true,
         Verdict::Refuse},
        {"a page elsewhere",
         {"http://example.org/", Kind::Other, false, kApp},
         true,
         Verdict::Refuse},
        {"a host merely starting like loopback",
         {"http://127.0.0.1.example/", Kind::Other, false, kApp},
         true,
         Verdict::Refuse},
        {"the same without automation",
         {"http://127.0.0.1:4000/t.html", Kind::Other, false, kApp},
         false,
         Verdict::Refuse},
    };
    expect_verdicts(cases);
}

// An app page may open its own window, an outside https address goes to the browser, and blob and
// mailto addresses are refused.
TEST(NavigationPolicy, NewWindowsForTheFeedAndTheBrowser) {
    EXPECT_EQ(judge_new_window("keldorix://localhost/relay-feed.html"), Verdict::Load);
    EXPECT_EQ(judge_new_window("https://example.org/new"), Verdict::OpenInBrowser);
    EXPECT_EQ(judge_new_window("blob:keldorix://localhost/1"), Verdict::Refuse);
    EXPECT_EQ(judge_new_window("mailto:a@example.org"), Verdict::Refuse);
}

TEST(NavigationPolicy, ObjectAndDataAddressesAreSavedNotShown) {
    // Data and blob addresses count as downloads, with the scheme matched regardless of case. The
    // app page and about:blank do not.
    EXPECT_TRUE(is_saved_instead_of_shown("data:text/plain,hallo"));
    EXPECT_TRUE(is_saved_instead_of_shown("blob:keldorix://localhost/1234"));
    EXPECT_TRUE(is_saved_instead_of_shown("DATA:text/plain,hallo"));
    EXPECT_FALSE(is_saved_instead_of_shown(kApp));
    EXPECT_FALSE(is_saved_instead_of_shown("about:blank"));
}

}  // namespace
