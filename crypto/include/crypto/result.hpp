// Results of operations that can reject their input with a text for the
// caller, and the exception for failures that are not the caller's fault.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace keldorix::crypto {

// OpenSSL could not do its part (out of memory, algorithm unavailable).
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Rejection {
    std::string text;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Rejection rejection) : state_(std::move(rejection)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const std::string& error() const { return std::get<1>(state_).text; }

  private:
    std::variant<T, Rejection> state_;
};

}  // namespace keldorix::crypto
