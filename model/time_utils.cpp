#include "model/time_utils.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "model/text_utils.h"

namespace tactline {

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
        auto parts = split_text(main, '.');
        if (parts.size() != 2) return 0.0;
        main = parts[0];
        if (!parts[1].empty()) {
            auto sf = parse_whole_number(parts[1]);
            if (!sf) return 0.0;
            subframes = static_cast<double>(*sf);
        }
    }
    auto fields = split_text(main, ':');
    if (fields.size() != 4) return 0.0;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        auto n = parse_whole_number(fields[i]);
        if (!n) return 0.0;
        v[i] = static_cast<double>(*n);
    }
    return v[0] * 3600 + v[1] * 60 + v[2] + v[3] / frame_rate +
           subframes / subframes_per_frame / frame_rate;
}

bool is_timecode_origin_text(const std::string& text) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.size() < 11) return false;
    for (size_t i = 0; i < 11; ++i) {
        if (i % 3 == 2 ? text[i] != ':' : !is_digit(text[i])) return false;
    }
    if (text.size() == 11) return true;
    if (text[11] != '.' || text.size() < 13 || text.size() > 14) return false;
    for (size_t i = 12; i < text.size(); ++i) {
        if (!is_digit(text[i])) return false;
    }
    return true;
}

double timecode_origin_seconds(const std::string& text, double frame_rate) {
    return is_timecode_origin_text(text) ? smpte_to_seconds(text, frame_rate) : 0.0;
}

}  // namespace tactline
