#include "model/time_utils.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace tactline {
namespace {

// A whole number as typed by a person: blanks around it, an optional sign,
// digits with single underscores between them. nullopt when it is anything else.
std::optional<double> parse_whole_number(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    s = s.substr(b, e - b);
    double sign = 1.0;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        if (s[0] == '-') sign = -1.0;
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    double value = 0.0;
    bool prev_digit = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            value = value * 10.0 + (c - '0');
            prev_digit = true;
        } else if (c == '_' && prev_digit && i + 1 < s.size()) {
            prev_digit = false;
        } else {
            return std::nullopt;
        }
    }
    if (!prev_digit) return std::nullopt;
    return sign * value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

}  // namespace

std::string seconds_to_smpte(double seconds, double frame_rate) {
    if (!(frame_rate > 0.0) || !std::isfinite(frame_rate)) return "00:00:00:00.00";
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    const double x = seconds * frame_rate;
    const double n = std::trunc(x + 1e-9);
    long long sub = static_cast<long long>(std::trunc((x - n) * subframes_per_frame));
    if (sub < 0) sub = 0;
    const long long ff = static_cast<long long>(std::trunc(std::fmod(n, frame_rate)));
    const long long t = static_cast<long long>(std::floor(n / frame_rate));
    const long long ss = t % 60;
    const long long mm = (t / 60) % 60;
    const long long hh = t / 3600;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%02lld.%02lld", hh, mm, ss, ff, sub);
    return buf;
}

double smpte_to_seconds(const std::string& smpte, double frame_rate) {
    if (!(frame_rate > 0.0)) return 0.0;
    std::string_view main = smpte;
    double subframes = 0.0;
    if (main.find('.') != std::string_view::npos) {
        auto parts = split(main, '.');
        if (parts.size() != 2) return 0.0;
        main = parts[0];
        if (!parts[1].empty()) {
            auto sf = parse_whole_number(parts[1]);
            if (!sf) return 0.0;
            subframes = *sf;
        }
    }
    auto fields = split(main, ':');
    if (fields.size() != 4) return 0.0;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        auto n = parse_whole_number(fields[i]);
        if (!n) return 0.0;
        v[i] = *n;
    }
    return v[0] * 3600 + v[1] * 60 + v[2] + v[3] / frame_rate +
           subframes / subframes_per_frame / frame_rate;
}

}  // namespace tactline
