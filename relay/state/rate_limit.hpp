// A token bucket: allows bursts up to its size, then a steady rate.
#pragma once

#include <algorithm>
#include <chrono>

#include "config.hpp"

namespace keldorix::relay {

class Bucket {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Takes one token when there is one.
    bool take(const Rate& rate, TimePoint now) {
        if (!started_) {
            tokens_ = rate.burst;
            started_ = true;
        } else {
            const double seconds = std::chrono::duration<double>(now - last_).count();
            tokens_ = std::min(rate.burst, tokens_ + seconds * rate.per_second);
        }
        last_ = now;
        if (tokens_ < 1) return false;
        tokens_ -= 1;
        return true;
    }

  private:
    double tokens_ = 0;
    TimePoint last_{};
    bool started_ = false;
};

}  // namespace keldorix::relay
