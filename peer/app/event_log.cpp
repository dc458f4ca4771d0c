#include "event_log.hpp"

namespace keldorix::peer {

void EventLog::emit(const Json& event) {
    // Text from a peer is decoded with replacement already; `replace` only
    // guards against anything that slipped through.
    const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

void EventLog::error(std::string_view text) {
    emit({{"event", "error"}, {"text", text}});
}

}  // namespace keldorix::peer
