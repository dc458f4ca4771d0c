/*
 * Classifies addresses by scheme and decides, for each navigation or new-window request, whether
 * the view loads it, refuses it or hands it to the default browser. scheme_of underlies every
 * test. judge_navigation checks asset addresses first, then page-internal schemes, then http(s),
 * so an asset address never reaches the web rules. Every function here is pure over string views
 * and keeps no state.
 */
#include "shell/navigation_policy.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "shell/asset_origin.hpp"

namespace keldorix::shell {
namespace {

// The scheme in lower case, or "" when the address has none.
std::string scheme_of(std::string_view address) {
    // No colon, or a colon at position 0 as in ":x", means there is no scheme, and every scheme
    // comparison below then fails.
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme(address.substr(0, colon));
    const bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                       std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                       });
    if (!valid) return {};
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

std::string_view without_fragment(std::string_view address) {
    // With no '#', find returns npos and substr keeps the whole address.
    return address.substr(0, address.find('#'));
}

bool is_web_address(std::string_view address) {
    const auto scheme = scheme_of(address);
    return scheme == "http" || scheme == "https";
}

// http(s) on this machine's loopback names, where tests serve their pages.
bool is_loopback_web_address(std::string_view address) {
    if (!is_web_address(address)) return false;
    // "http:foo" has a web scheme but no "://", so it is never loopback.
    const auto authority_start = address.find("://");
    if (authority_start == std::string_view::npos) return false;
    std::string_view rest = address.substr(authority_start + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    for (const std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
        // Either the exact host or the host followed by ':' and a port matches;
        // "localhost.example" fails because the next character is '.', not ':'.
        if (rest == host || (rest.starts_with(host) && rest.substr(host.size()).starts_with(":"))) {
            return true;
        }
    }
    return false;
}

// Addresses that never show a document of their own in the window: blank
// frames, and the object and data addresses the page downloads files from.
bool is_page_internal(std::string_view address) {
    const auto scheme = scheme_of(address);
    return scheme == "about" || scheme == "blob" || scheme == "data";
}

bool is_automation_load(const Navigation& n, bool automation) {
    // Only loads without a gesture and of kind Other or Reload count, so a clicked link or a
    // submitted form is never an automation load.
    return automation && !n.user_gesture &&
           (n.kind == NavigationKind::Other || n.kind == NavigationKind::Reload);
}

}  // namespace

NavigationVerdict judge_new_window(std::string_view target) {
    if (is_asset_address(target)) return NavigationVerdict::Load;
    if (is_web_address(target)) return NavigationVerdict::OpenInBrowser;
    // Anything neither an asset nor http(s), such as about: or data:, gets no window at all.
    return NavigationVerdict::Refuse;
}

bool is_saved_instead_of_shown(std::string_view address) {
    const auto scheme = scheme_of(address);
    return scheme == "blob" || scheme == "data";
}

NavigationVerdict judge_navigation(const Navigation& n, bool automation) {
    if (is_asset_address(n.target)) {
        // Before any document is shown, the first asset load always passes.
        if (n.document.empty()) return NavigationVerdict::Load;
        // A move within the document: equal up to the fragment, the target carries a '#', and it
        // is not a reload. Shown "X", target "X#chat" passes; target "X" with no '#' would replace
        // the document and is refused.
        const bool same_document = without_fragment(n.target) == without_fragment(n.document) &&
                                   n.target.find('#') != std::string_view::npos &&
                                   n.kind != NavigationKind::Reload;
        if (same_document || is_automation_load(n, automation)) return NavigationVerdict::Load;
        return NavigationVerdict::Refuse;
    }
    // Blank frames and blob/data addresses pass here; the window saves the blob and data ones as
    // downloads.
    if (is_page_internal(n.target)) return NavigationVerdict::Load;
    if (is_web_address(n.target)) {
        // Only clicked links go to the browser; a script or form sending the view to the web is
        // refused unless automation is on and the host is loopback.
        if (n.kind == NavigationKind::LinkClicked) return NavigationVerdict::OpenInBrowser;
        if (automation && is_loopback_web_address(n.target)) return NavigationVerdict::Load;
    }
    return NavigationVerdict::Refuse;
}

}  // namespace keldorix::shell
