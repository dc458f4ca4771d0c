// What the peer reports: one JSON object per line on standard output.
#pragma once

#include <cstdio>
#include <string_view>

#include "protocol/json_values.hpp"

namespace keldorix::peer {

class EventLog {
  public:
    explicit EventLog(std::FILE* out) : out_(out) {}

    // Writes the event and flushes: a reader sees each line as it happens.
    void emit(const Json& event);
    void error(std::string_view text);

  private:
    std::FILE* out_;
};

}  // namespace keldorix::peer
