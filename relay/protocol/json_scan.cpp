/*
 * Checks JSON text for well-formedness in one forward pass over a string_view, moving pos_ past
 * each value instead of building it. Strings are decoded only when a caller passes a buffer, so
 * short fields can be read while payloads are only validated. value dispatches on the first
 * non-space character. Objects and arrays recurse one level deeper per nesting and fail once depth
 * passes max_depth_. Each method returns false at the first bad byte and leaves pos_ where it
 * stopped, so a caller abandons the scan rather than resuming it.
 */
#include "protocol/json_scan.hpp"

namespace keldorix::relay {
namespace {

// Value of one hex digit of either case, or -1 for anything else, which read_unit treats as a
// failed escape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Encodes a code point as UTF-8 in one to four bytes chosen by its range; escape passes values no
// larger than 0x10FFFF, the most a surrogate pair can combine to.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // For 0x1F600 the four bytes are 0xF0, 0x9F, 0x98, 0x80.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// A character that starts none of the other kinds falls to number(), which fails on it; at the end
// of the text peek gives '\0' and number() fails there too.
bool JsonScanner::value(std::size_t depth) {
    switch (peek()) {
        case '{':
            return object(depth, nullptr);
        case '[':
            return array(depth);
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
    }
}

// Depth is checked before the brace, so an object past max_depth_ fails even when empty. Member
// values sit one level deeper. Keys are decoded only when on_key is set, and each key, repeated
// ones included, is reported before its value is scanned.
bool JsonScanner::object(std::size_t depth, const std::function<void(const std::string&)>& on_key) {
    if (depth > max_depth_ || !take('{')) return false;
    if (take('}')) return true;
    std::string key;
    for (;;) {
        if (peek() != '"') return false;
        key.clear();
        if (!string(on_key ? &key : nullptr)) return false;
        if (on_key) on_key(key);
        if (!take(':') || !value(depth + 1)) return false;
        if (take('}')) return true;
        if (!take(',')) return false;
    }
}

bool JsonScanner::array(std::size_t depth) {
    if (depth > max_depth_ || !take('[')) return false;
    if (take(']')) return true;
    for (;;) {
        if (!value(depth + 1)) return false;
        if (take(']')) return true;
        if (!take(',')) return false;
    }
}

// The run loop stops at a quote, a backslash or a raw control byte, and scanning resumes after
// each escape, so out receives plain runs and decoded escapes in text order.
bool JsonScanner::string(std::string* out) {
    if (!take('"')) return false;
    for (;;) {
        // Plain characters in one run: this loop is where a file packet's time goes.
        const std::size_t start = pos_;
        while (pos_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (out) out->append(s_.substr(start, pos_ - start));
        // The text ended before the closing quote.
        if (pos_ >= s_.size()) return false;
        const char c = s_[pos_];
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c != '\\') return false;  // a raw control character
        ++pos_;
        if (!escape(out)) return false;
    }
}

bool JsonScanner::escape(std::string* out) {
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_++];
    char plain = 0;
    switch (c) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            break;
        default:
            return false;
    }
    if (plain) {
        if (out) *out += plain;
        return true;
    }
    // Reads exactly four hex digits into one UTF-16 unit, failing if fewer than four bytes remain
    // or if any of them is not hex.
    const auto read_unit = [&](unsigned& unit) {
        if (pos_ + 4 > s_.size()) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(s_[pos_++]);
            if (d < 0) return false;
            unit = unit * 16 + static_cast<unsigned>(d);
        }
        return true;
    };
    unsigned unit = 0;
    if (!read_unit(unit)) return false;
    if (!out) return true;  // lone surrogates are valid JSON text; passed on as written
    // Decoded texts (room, nick, type) must be real characters.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        unsigned low = 0;
        if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') return false;
        pos_ += 2;
        if (!read_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(*out, unit);
    return true;
}

// Follows the JSON number grammar: an optional minus, then a lone 0 or a run of digits, then an
// optional fraction and exponent that each need a digit. A leading 0 ends the integer part, so
// "01" stops after the 0 and a caller checking at_end rejects it; "-" and "1." fail here.
bool JsonScanner::number() {
    skip_space();
    const auto digits = [&] {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
        return pos_ > start;
    };
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '0') {
        ++pos_;
    } else if (!digits()) {
        return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
        ++pos_;
        if (!digits()) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
        if (!digits()) return false;
    }
    return true;
}

// substr clips at the end of the text, so a truncated word such as "tru" compares unequal instead
// of reading past the end.
bool JsonScanner::literal(std::string_view word) {
    skip_space();
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
}

}  // namespace keldorix::relay
