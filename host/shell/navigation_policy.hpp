// What a host window may navigate to. Once the app's document is showing,
// loading any other document in its place (another asset path, the same
// one again, the previous one) would end every open conversation, so only
// moves within the document pass; outside links go to the default browser.
// Pure rules: the WebKit glue is in navigation.cpp.
#pragma once

#include <string_view>

namespace keldorix::shell {

enum class NavigationKind {
    LinkClicked,
    FormSubmitted,
    BackForward,
    Reload,
    FormResubmitted,
    Other
};

enum class NavigationVerdict { Load, Refuse, OpenInBrowser };

struct Navigation {
    std::string_view target;  // the address asked for
    NavigationKind kind;
    bool user_gesture;          // started by a click or a key press
    std::string_view document;  // the document shown; empty before the first one
};

// `automation`: a WebDriver session drives the window and loads documents
// itself (never in answer to a click), as it must to run tests.
NavigationVerdict judge_navigation(const Navigation& navigation, bool automation);

// A request for a new window: asset paths (the relay feed) get a host
// window, web addresses the default browser, anything else nothing.
NavigationVerdict judge_new_window(std::string_view target);

// Object and data addresses shown in place of the app would replace it;
// the window saves them as downloads instead.
bool is_saved_instead_of_shown(std::string_view address);

}  // namespace keldorix::shell
