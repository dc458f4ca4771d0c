// What the relay answers over plain HTTP. Kept apart from the sockets so that the
// routing rule reads in one place.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/state.hpp"

namespace keldorix::relay {

struct HttpAnswer {
    unsigned status = 200;
    std::string body;                                          // JSON, or empty for 204
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the common ones
};

struct HttpRequestView {
    std::string_view method;
    std::string_view target;
    std::string_view request_headers;  // Access-Control-Request-Headers, if any
};

// GET /health, /api/stats and /api/ledger. The page may be configured with a relay
// URL that has a path, so those names are matched at the end of the path.
HttpAnswer answer_http(const HttpRequestView& request, State& state,
                       std::chrono::steady_clock::time_point started);

std::string stats_json(const Stats& stats, std::int64_t uptime_s);
std::string ledger_json(const std::vector<LedgerEntry>& entries);

}  // namespace keldorix::relay
