/*
 * Turns a request's method, target and preflight header into a status, a JSON body and extra
 * headers, with no socket involved. answer_http strips the query, matches the three routes by the
 * end of the path, and builds bodies through stats_json, ledger_json or error.
 */
#include "session/http_routes.hpp"

namespace keldorix::relay {
namespace {

HttpAnswer error(unsigned status, const char* text) {
    Json j;
    j["ok"] = false;
    j["error"] = text;
    return {status, dump(j), {}};
}

// Cuts at the first ? or #: /relay/api/stats?x=1 gives /relay/api/stats.
std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

bool names(std::string_view path, std::string_view route) {
    // A longer path qualifies by ending in the route, so /relay/health answers as /health.
    return path == route || (path.ends_with(route) && path.size() > route.size());
}

}  // namespace

std::string stats_json(const Stats& stats, std::int64_t uptime_s) {
    Json j;
    j["ok"] = true;
    j["online"] = stats.online;
    j["messages"] = stats.messages;
    j["chats"] = stats.chats;
    j["uptime_s"] = uptime_s;
    return dump(j);
}

std::string ledger_json(const std::vector<LedgerEntry>& entries) {
    // Written by hand: each seq goes out as the number text the packet carried.
    std::string out = R"({"ok":true,"entries":[)";
    // An empty list gives {"ok":true,"entries":[]}.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (i) out += ',';
        out += R"({"chatHash":)";
        out += dump(Json(e.chat_hash));
        out += R"(,"seq":)";
        // Appended unquoted and unescaped, so it has to be valid JSON number text already.
        out += e.seq;
        out += R"(,"bytes":)";
        out += std::to_string(e.bytes);
        out += R"(,"timestamp":)";
        out += std::to_string(e.timestamp_ms);
        out += '}';
    }
    out += "]}";
    return out;
}

HttpAnswer answer_http(const HttpRequestView& request, State& state,
                       std::chrono::steady_clock::time_point started) {
    const std::string_view path = path_of(request.target);
    const bool known =
        names(path, "/health") || names(path, "/api/stats") || names(path, "/api/ledger");

    // Checked before the route, so a preflight to any path gets 204 with no body.
    if (request.method == "OPTIONS") {
        // CORS preflight: the page calls the relay from another origin.
        HttpAnswer a{204,
                     {},
                     {{"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
                      {"Access-Control-Max-Age", "86400"}}};
        // The asked-for headers are echoed back only when present and at most 1024 bytes long.
        if (!request.request_headers.empty() && request.request_headers.size() <= 1024) {
            a.headers.emplace_back("Access-Control-Allow-Headers",
                                   std::string(request.request_headers));
        }
        return a;
    }
    // An unknown path is 404 whatever the method, before 405 is considered.
    if (!known) return error(404, "not found");
    if (request.method != "GET" && request.method != "HEAD") {
        auto a = error(405, "method not allowed");
        a.headers.emplace_back("Allow", "GET, HEAD, OPTIONS");
        return a;
    }
    if (names(path, "/health")) return {200, R"({"ok":true})", {}};
    if (names(path, "/api/stats")) {
        const auto up = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        return {200, stats_json(state.stats(), up), {}};
    }
    // Only /api/ledger is left once the path is known and is neither of the other two.
    return {200, ledger_json(state.ledger()), {}};
}

}  // namespace keldorix::relay
