/*
 * Converts SMPTE timecode text to seconds and back, and checks typed timecodes, in either
 * real-time or label counting. Both directions go through read_fields, which splits the text into
 * whole-number fields without range checks. In label counting at a pulled-down rate, label_frames
 * turns the fields into a frame count at the nominal rate, which is then divided by the true rate;
 * the reverse turns a frame count back into labels, inserting the drop-frame skips. TimecodeFormat
 * decides the case, since pulled_down, nominal_fps, true_fps and drops all derive from its rate
 * and counting.
 */
#include "model/time_utils.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "model/text_utils.h"

namespace tactline {

namespace {

// How far a rate may sit from 24000/1001, 30000/1001 or 60000/1001 and still count as that
// pulled-down rate.
constexpr double PULL_DOWN_MATCH_FPS = 0.01;

struct Fields {
    long long hours = 0, minutes = 0, seconds = 0, frames = 0, subframes = 0;
};

// The tolerant reading of stored texts: "H:M:S:F" with an optional "." and subframe count;
// each field a whole number (blanks and a sign tolerated).
std::optional<Fields> read_fields(std::string_view main) {
    Fields f;
    // At most one '.': the part after it is the subframe count, and an empty part leaves it at 0.
    if (main.find('.') != std::string_view::npos) {
        auto parts = split_text(main, '.');
        if (parts.size() != 2) return std::nullopt;
        main = parts[0];
        if (!parts[1].empty()) {
            auto sf = parse_whole_number(parts[1]);
            if (!sf) return std::nullopt;
            f.subframes = *sf;
        }
    }
    auto fields = split_text(main, ':');
    if (fields.size() != 4) return std::nullopt;
    long long* out[4] = {&f.hours, &f.minutes, &f.seconds, &f.frames};
    for (int i = 0; i < 4; ++i) {
        auto n = parse_whole_number(fields[i]);
        if (!n) return std::nullopt;
        *out[i] = *n;
    }
    return f;
}

// Numbers skipped per minute by drop-frame (2 at 30, 4 at 60).
long long dropped_per_minute(int nominal) { return nominal / 15; }

long long label_frames(const Fields& f, int nominal, bool drop) {
    const long long total_minutes = f.hours * 60 + f.minutes;
    long long frames = (total_minutes * 60 + f.seconds) * nominal + f.frames;
    // Subtracts the skipped numbers of each minute but every tenth: 00:10:00;00 at 30 gives 18000
    // - 2 * 9 = 17982 frames.
    if (drop) frames -= dropped_per_minute(nominal) * (total_minutes - total_minutes / 10);
    return frames;
}

bool is_skipped_label(const Fields& f, int nominal) {
    // Works on the minutes field: at 30, 00:01:00;00 and 00:01:00;01 are skipped, while
    // 00:10:00;00 is not.
    return f.seconds == 0 && f.frames < dropped_per_minute(nominal) && f.minutes % 10 != 0;
}

std::string real_time_text(double seconds, double frame_rate) {
    const double x = seconds * frame_rate;
    // The 1e-9 lets a frame count a hair under a whole number, from floating-point error, count as
    // that frame. At 29.97, 1 s is 29.97 frames: frame 29, subframe 77, seconds field 0, giving
    // 00:00:00:29.77.
    const double n = std::trunc(x + 1e-9);
    long long sub = static_cast<long long>(std::trunc((x - n) * subframes_per_frame));
    if (sub < 0) sub = 0;
    const long long ff = static_cast<long long>(std::trunc(std::fmod(n, frame_rate)));
    const long long t = static_cast<long long>(std::floor(n / frame_rate));
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%02lld.%02lld", t / 3600, (t / 60) % 60,
                  t % 60, ff, sub);
    return buf;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<TimecodeCounting> parse_timecode_counting(const std::string& text) {
    if (text == "label") return TimecodeCounting::label;
    if (text == "real_time") return TimecodeCounting::real_time;
    return std::nullopt;
}

const char* timecode_counting_name(TimecodeCounting counting) {
    return counting == TimecodeCounting::label ? "label" : "real_time";
}

std::optional<int> pulled_down_nominal(double frame_rate) {
    for (int nominal : {24, 30, 60}) {
        // At 29.97 the gap to 30000/1001 is about 0.00003, so 30 is returned; 30 itself is 0.03
        // away and matches nothing.
        if (std::abs(frame_rate - nominal * 1000.0 / 1001.0) <= PULL_DOWN_MATCH_FPS) return nominal;
    }
    return std::nullopt;
}

bool TimecodeFormat::pulled_down() const {
    return counting == TimecodeCounting::label && pulled_down_nominal(frame_rate).has_value();
}

int TimecodeFormat::nominal_fps() const {
    if (auto nominal = pulled_down_nominal(frame_rate); nominal && pulled_down()) return *nominal;
    // Real-time frames fields run up to the rate's next whole number (29 at 29.97).
    if (!(frame_rate > 0.0) || !std::isfinite(frame_rate)) return 0;
    // Subtracting 1e-6 keeps a rate a hair above a whole number at that number; 25 gives 25 and
    // 29.97 gives 30.
    return static_cast<int>(std::ceil(frame_rate - 1e-6));
}

double TimecodeFormat::true_fps() const {
    return pulled_down() ? nominal_fps() * 1000.0 / 1001.0 : frame_rate;
}

// 23.976 never drops, even with drop_frame set.
bool TimecodeFormat::drops() const { return drop_frame && pulled_down() && nominal_fps() != 24; }

std::string TimecodeFormat::describe() const {
    if (pulled_down()) {
        const int nominal = nominal_fps();
        const char* rate = nominal == 24 ? "23.976" : nominal == 30 ? "29.97" : "59.94";
        return std::string(rate) + " fps" + (drops() ? " drop-frame" : "");
    }
    // %g prints a whole rate without decimals: 25 gives "25 fps".
    return format_text("%g fps", frame_rate);
}

std::string seconds_to_smpte(double seconds, double frame_rate) {
    if (!(frame_rate > 0.0) || !std::isfinite(frame_rate)) return "00:00:00:00.00";
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    return real_time_text(seconds, frame_rate);
}

std::string seconds_to_smpte(double seconds, const TimecodeFormat& format) {
    if (!format.pulled_down()) return seconds_to_smpte(seconds, format.frame_rate);
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    const int nominal = format.nominal_fps();
    // Frames are counted at the true rate, but the fields below are labelled at the nominal rate.
    const double x = seconds * format.true_fps();
    const double whole = std::trunc(x + 1e-9);
    long long sub = static_cast<long long>(std::trunc((x - whole) * subframes_per_frame));
    if (sub < 0) sub = 0;
    long long n = static_cast<long long>(whole);
    if (format.drops()) {
        // Back to labels: the skipped numbers of every minute but each tenth.
        const long long d = dropped_per_minute(nominal);
        const long long per_minute = nominal * 60LL - d;
        const long long per_ten = nominal * 600LL - 9 * d;
        const long long tens = n / per_ten;
        const long long rest = n % per_ten;
        // Adds back nine minutes' skips for each full ten minutes, and d for each minute begun
        // after the first minute of the ten-minute block. At 29.97 drop, frame 1800 becomes label
        // 1802, written 00:01:00;02, and frame 17982 becomes 18000, written 00:10:00;00.
        n += 9 * d * tens + (rest >= d ? d * ((rest - d) / per_minute) : 0);
    }
    const long long ff = n % nominal;
    const long long t = n / nominal;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%02lld.%02lld", t / 3600, (t / 60) % 60,
                  t % 60, format.drops() ? ';' : ':', ff, sub);
    return buf;
}

double smpte_to_seconds(const std::string& smpte, double frame_rate) {
    if (!(frame_rate > 0.0)) return 0.0;
    const auto f = read_fields(smpte);
    if (!f) return 0.0;
    // Fields are summed at the plain rate with no range check, so 00:00:75:00 reads as 75 seconds.
    return f->hours * 3600.0 + f->minutes * 60.0 + static_cast<double>(f->seconds) +
           static_cast<double>(f->frames) / frame_rate +
           static_cast<double>(f->subframes) / subframes_per_frame / frame_rate;
}

double smpte_to_seconds(const std::string& smpte, const TimecodeFormat& format) {
    if (format.counting == TimecodeCounting::real_time) {
        return smpte_to_seconds(smpte, format.frame_rate);
    }
    if (!(format.frame_rate > 0.0)) return 0.0;
    std::string text = smpte;
    bool drop_hint = false;
    // ';' is made ':' so that read_fields accepts it, and is remembered as a sign of drop-frame
    // text.
    for (char& c : text) {
        if (c == ';') {
            c = ':';
            drop_hint = true;
        }
    }
    if (!format.pulled_down()) return smpte_to_seconds(text, format.frame_rate);
    const auto f = read_fields(text);
    if (!f) return 0.0;
    const int nominal = format.nominal_fps();
    // A ';' in the text turns on drop-frame reading even when the format does not drop; at 24
    // nothing drops.
    const bool drop = nominal != 24 && (format.drops() || drop_hint);
    const double frames = static_cast<double>(label_frames(*f, nominal, drop)) +
                          static_cast<double>(f->subframes) / subframes_per_frame;
    // 00:10:00;00 at 29.97 drop gives 17982 * 1001 / 30000 = 599.9994 s.
    return frames / format.true_fps();
}

std::string smpte_whole_frames(double seconds, const TimecodeFormat& format) {
    const std::string full = seconds_to_smpte(seconds, format);
    // seconds_to_smpte always writes a '.' before the subframes, so this keeps the text up to it.
    return full.substr(0, full.find('.'));
}

std::optional<std::string> timecode_range_error(const std::string& text,
                                                const TimecodeFormat& format) {
    std::string plain = text;
    for (char& c : plain) {
        if (c == ';') c = ':';
    }
    const auto f = read_fields(plain);
    // Unreadable text reports no range problem here; timecode_text_error refuses it earlier by its
    // form.
    if (!f) return std::nullopt;
    const int nominal = format.nominal_fps();
    // The checks run in this order, and the first failing field is the one reported.
    if (f->subframes < 0 || f->subframes >= subframes_per_frame) {
        return format_text("subframes %02lld are not 00 to 79", f->subframes);
    }
    // The frames bound is skipped when the rate gives no nominal count (0).
    if (nominal > 0 && (f->frames < 0 || f->frames >= nominal)) {
        return format_text("frames %02lld are not below %d at %s", f->frames, nominal,
                           format.describe().c_str());
    }
    if (f->seconds < 0 || f->seconds >= 60) {
        return format_text("seconds %02lld are not below 60", f->seconds);
    }
    if (f->minutes < 0 || f->minutes >= 60) {
        return format_text("minutes %02lld are not below 60", f->minutes);
    }
    if (f->hours < 0) return format_text("hours %lld are negative", f->hours);
    // The message names the skipped numbers, e.g. "frames 00 to 01" at 29.97.
    if (format.drops() && is_skipped_label(*f, nominal)) {
        return format_text(
            "%s does not exist in drop-frame counting: frames 00 to %02lld are skipped at the "
            "start of every minute except each tenth",
            text.c_str(), dropped_per_minute(nominal) - 1);
    }
    return std::nullopt;
}

std::optional<std::string> timecode_text_error(const std::string& text,
                                               const TimecodeFormat& format,
                                               const std::string& field_name) {
    // The form is 11 to 14 characters, with two digits per field and separators at positions 2, 5
    // and 8; ';' is allowed only at 8 and only when the format drops.
    bool formed = text.size() >= 11 && text.size() <= 14;
    for (size_t i = 0; formed && i < 11; ++i) {
        if (i % 3 != 2) {
            formed = is_digit(text[i]);
        } else {
            formed = text[i] == ':' || (i == 8 && text[i] == ';' && format.drops());
        }
    }
    if (formed && text.size() > 11) {
        // A '.' must be followed by one or two digits, so "00:00:00:00." is refused.
        formed = text[11] == '.' && text.size() >= 13;
        for (size_t i = 12; formed && i < text.size(); ++i) formed = is_digit(text[i]);
    }
    if (!formed) {
        return field_name + " '" + text + "' is not in a valid " +
               (format.drops() ? "HH:MM:SS;FF or HH:MM:SS;FF.ss"
                               : "HH:MM:SS:FF or HH:MM:SS:FF.ss") +
               " format.";
    }
    if (auto reason = timecode_range_error(text, format)) {
        return field_name + " '" + text + "' is refused: " + *reason + ".";
    }
    return std::nullopt;
}

bool is_timecode_origin_text(const std::string& text) {
    if (text.size() < 11) return false;
    for (size_t i = 0; i < 11; ++i) {
        // Unlike timecode_text_error, this accepts ';' at position 8 whatever the format.
        if (i % 3 == 2 ? !(text[i] == ':' || (i == 8 && text[i] == ';')) : !is_digit(text[i])) {
            return false;
        }
    }
    if (text.size() == 11) return true;
    if (text[11] != '.' || text.size() < 13 || text.size() > 14) return false;
    for (size_t i = 12; i < text.size(); ++i) {
        if (!is_digit(text[i])) return false;
    }
    return true;
}

double timecode_origin_seconds(const std::string& text, const TimecodeFormat& format) {
    return smpte_to_seconds(text, format);
}

double timecode_origin_seconds(const std::string& text, double frame_rate) {
    return smpte_to_seconds(text, frame_rate);
}

double frame_comparison_time(double frame_time_s, double fps) {
    // At 24 fps the shift is 1e-9 / 24 s; a rate of 0 or less, or a non-finite one, leaves the
    // time unchanged.
    return fps > 0.0 && std::isfinite(fps) ? frame_time_s + FRAME_TOLERANCE / fps : frame_time_s;
}

TimecodeFormat timecode_format_of(const ojson& record, double frame_rate) {
    TimecodeFormat format = real_time_format(frame_rate);
    if (!record.is_object()) return format;
    // A missing key, a value of the wrong type or an unknown counting name leaves the real-time
    // default in place.
    if (auto it = record.find("timecode_counting"); it != record.end() && it->is_string()) {
        if (auto counting = parse_timecode_counting(it->get<std::string>())) {
            format.counting = *counting;
        }
    }
    if (auto it = record.find("drop_frame"); it != record.end() && it->is_boolean()) {
        format.drop_frame = it->get<bool>();
    }
    return format;
}

}  // namespace tactline
