// A validating JSON scanner that finds where values lie in the text instead of
// building them. The relay forwards payloads byte for byte, so it only has to know
// that they are well-formed; large file packets then cost one pass, not a parse
// and a rewrite.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace keldorix::relay {

class JsonScanner {
  public:
    // Assumes valid UTF-8 (WebSocket text frames are checked by the stream).
    JsonScanner(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

    std::size_t pos() const { return pos_; }
    bool at_end() {
        skip_space();
        return pos_ == s_.size();
    }
    char peek() {
        skip_space();
        return pos_ < s_.size() ? s_[pos_] : '\0';
    }
    // Consumes `c` after optional white space.
    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    // One value of any kind; `depth` is the nesting level it sits at.
    bool value(std::size_t depth);
    // A string; decoded into `out` unless it is null.
    bool string(std::string* out);
    // An object, calling `on_key` for each of its own member names (decoded).
    bool object(std::size_t depth, const std::function<void(const std::string&)>& on_key);

  private:
    bool array(std::size_t depth);
    bool number();
    bool literal(std::string_view word);
    bool escape(std::string* out);
    void skip_space() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
            ++pos_;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t max_depth_;
};

}  // namespace keldorix::relay
