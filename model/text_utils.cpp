/*
 * Small text helpers for the parsers of typed values: blank trimming, strict whole-number reading,
 * splitting, ASCII lower case, extension stripping and printf-style formatting into a std::string.
 * The functions share no state, and the views that trim_blanks and split_text return point into
 * the caller's text.
 */
#include "model/text_utils.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace tactline {

std::string_view trim_blanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Underscores may only sit between two digits: "1_000" gives 1000, while "_1", "1_" and "1__0" are
// refused.
std::optional<long long> parse_whole_number(std::string_view s) {
    s = trim_blanks(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    long long value = 0;
    bool prev_digit = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            // Refuses before multiplying when value * 10 + digit would pass the long long maximum,
            // so the largest negative value cannot be read.
            if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10)
                return std::nullopt;
            value = value * 10 + (c - '0');
            prev_digit = true;
        } else if (c == '_' && prev_digit && i + 1 < s.size()) {
            prev_digit = false;
        } else {
            return std::nullopt;
        }
    }
    if (!prev_digit) return std::nullopt;
    return negative ? -value : value;
}

// An empty text gives one empty part, and "a,,b," gives "a", "", "b", "".
std::vector<std::string_view> split_text(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string strip_last_extension(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = name.rfind('.');
    // A dot inside a directory part, as in "a.b/c", is not an extension.
    if (dot == std::string::npos || dot < base) return name;
    for (size_t i = base; i < dot; ++i) {
        if (name[i] != '.') return name.substr(0, dot);
    }
    return name;
}

std::string format_text(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // Measures with a copy of the arguments, since vsnprintf consumes the list it is given; a
    // negative count (a format error) gives an empty string, and the second call gets room for the
    // terminator.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    va_end(args);
    return out;
}

}  // namespace tactline
