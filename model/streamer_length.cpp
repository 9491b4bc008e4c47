/*
 * Reads streamer lengths, whether typed in the preferences or stored in a settings record, checks
 * them against the film gauge and turns them into seconds. parse_swipe_length turns text into a
 * SwipeLength in one of five units. swipe_length_problem rejects feet+frames whose frames fill a
 * whole foot, and swipe_length_seconds converts the other units through the picture's exact rate.
 * settings_swipe chains these on `animation_params.swipe_length` and falls back to
 * `swipe_duration` with a warning. Beat lengths become a SwipeDuration that is resolved per
 * streamer through main_beat_seconds_at.
 */
#include "model/streamer_length.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "model/session_rules.h"
#include "model/settings.h"
#include "model/tempo_in_force.h"
#include "model/text_utils.h"
#include "model/time_utils.h"

namespace tactline {

namespace {

const char* const FORMS =
    "seconds (4.0s), feet (3ft), feet+frames (3+00), frames (48f) or "
    "main beats (2b)";

// When pulled_down_nominal gives a nominal rate, the picture runs at that rate times 1000/1001; a
// nominal of 24, for example, gives 23.97602… Any other rate passes through unchanged.
double picture_fps(double fps) {
    if (auto nominal = pulled_down_nominal(fps)) return *nominal * 1000.0 / 1001.0;
    return fps;
}

// %g drops trailing zeros and keeps six significant digits, so 4.0 shows as "4" and 2.5 as "2.5".
std::string shown_number(double value) { return format_text("%g", value); }

}  // namespace

std::optional<FilmGauge> parse_film_gauge(const std::string& text) {
    const std::string lower = ascii_lower(trim_blanks(text));
    if (lower == "35mm") return FilmGauge::mm35;
    if (lower == "16mm") return FilmGauge::mm16;
    return std::nullopt;
}

const char* film_gauge_name(FilmGauge gauge) { return gauge == FilmGauge::mm16 ? "16mm" : "35mm"; }

// Only 16 mm counts 40 frames a foot; every other gauge counts 16.
long long frames_per_foot(FilmGauge gauge) { return gauge == FilmGauge::mm16 ? 40 : 16; }

// An absent or unreadable `film_gauge` counts as 35 mm.
FilmGauge film_gauge_of(const ojson& record) {
    return parse_film_gauge(anim_param_text(record, "film_gauge", "35mm"))
        .value_or(FilmGauge::mm35);
}

SwipeLengthRead parse_swipe_length(const std::string& text) {
    // Read by hand: the player reads the record on every frame.
    const std::string_view trimmed = trim_blanks(text);
    // The messages quote the text as given, before trimming.
    const std::string quoted = "'" + text + "'";
    const SwipeLengthRead unreadable{std::nullopt,
                                     "streamer length " + quoted + " does not read: give " + FORMS};
    const SwipeLengthRead empty{std::nullopt,
                                "streamer length " + quoted + " must be longer than 0"};
    auto all_digits = [](std::string_view part) {
        return !part.empty() &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    SwipeLength length;
    if (const auto plus = trimmed.find('+'); plus != std::string_view::npos) {
        const std::string_view feet = trimmed.substr(0, plus);
        const std::string_view frames = trimmed.substr(plus + 1);
        // Digit limits keep stoll in range. The frame count is not checked against the gauge here,
        // so "3+16" parses, and swipe_length_problem rejects it later.
        if (!all_digits(feet) || feet.size() > 6 || !all_digits(frames) || frames.size() > 2) {
            return unreadable;
        }
        length.unit = LengthUnit::feet_frames;
        length.feet = std::stoll(std::string(feet));
        length.frames = std::stoll(std::string(frames));
        // For feet+frames, `amount` holds the feet only; conversions read `feet` and `frames`.
        length.amount = static_cast<double>(length.feet);
        // "0+00" reads but is refused as empty.
        if (length.feet == 0 && length.frames == 0) return empty;
        return {length, {}};
    }
    size_t end = 0;
    // Only digits and dots are taken, so a sign or exponent ("-1s", "1e3s") leaves an empty number
    // or an unknown unit and the text does not read.
    while (end < trimmed.size() &&
           ((trimmed[end] >= '0' && trimmed[end] <= '9') || trimmed[end] == '.')) {
        ++end;
    }
    const std::string number(trimmed.substr(0, end));
    // ".5" and "5." pass and read through strtod as 0.5 and 5. "1.2.3" is refused, and so is
    // anything over 12 characters.
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1 ||
        number.size() > 12) {
        return unreadable;
    }
    // The unit may follow blanks and ignores case, so "4 S" and "3FT" read. A bare number is
    // seconds.
    const std::string unit = ascii_lower(trim_blanks(trimmed.substr(end)));
    if (unit.empty() || unit == "s") {
        length.unit = LengthUnit::seconds;
    } else if (unit == "ft") {
        length.unit = LengthUnit::feet;
    } else if (unit == "f") {
        length.unit = LengthUnit::frames;
    } else if (unit == "b") {
        length.unit = LengthUnit::beats;
    } else {
        return unreadable;
    }
    length.amount = std::strtod(number.c_str(), nullptr);
    // A zero such as "0s" or "0.0" reads as a number but is refused as not longer than 0.
    if (!(length.amount > 0.0) || !std::isfinite(length.amount)) return empty;
    return {length, {}};
}

std::string swipe_length_text(const SwipeLength& length) {
    switch (length.unit) {
        case LengthUnit::feet_frames:
            // Frames are padded to two digits: 3 feet 5 frames shows as "3+05".
            return format_text("%lld+%02lld", length.feet, length.frames);
        case LengthUnit::feet:
            return shown_number(length.amount) + "ft";
        case LengthUnit::frames:
            return shown_number(length.amount) + "f";
        case LengthUnit::beats:
            return shown_number(length.amount) + "b";
        case LengthUnit::seconds:
            break;
    }
    return shown_number(length.amount) + "s";
}

std::optional<std::string> swipe_length_problem(const SwipeLength& length, FilmGauge gauge) {
    // Only feet+frames can be impossible. On 35 mm, "3+15" is accepted and "3+16" is reported,
    // because 16 frames make a whole foot.
    if (length.unit != LengthUnit::feet_frames || length.frames < frames_per_foot(gauge)) {
        return std::nullopt;
    }
    return format_text(
        "streamer length '%s' has %lld frames over the foot: a foot of %s film has "
        "%lld frames",
        swipe_length_text(length).c_str(), length.frames, film_gauge_name(gauge),
        frames_per_foot(gauge));
}

double swipe_length_seconds(const SwipeLength& length, double fps, FilmGauge gauge,
                            double main_beat_s) {
    const double rate = picture_fps(fps);
    const double per_foot = static_cast<double>(frames_per_foot(gauge));
    switch (length.unit) {
        case LengthUnit::seconds:
            return length.amount;
        case LengthUnit::feet:
            // Film units give 0 when the rate is not positive; settings_swipe turns that 0 into a
            // warning. At a rate of 24 on 16 mm, 3ft is 3 × 40 / 24 = 5 s.
            return rate > 0.0 ? length.amount * per_foot / rate : 0.0;
        case LengthUnit::feet_frames:
            // At a rate of 24 on 35 mm, 3+08 is (48 + 8) / 24 = 2.333 s.
            return rate > 0.0 ? (length.feet * per_foot + length.frames) / rate : 0.0;
        case LengthUnit::frames:
            return rate > 0.0 ? length.amount / rate : 0.0;
        case LengthUnit::beats:
            return length.amount * main_beat_s;
    }
    return 0.0;
}

SwipeLengthSummary describe_swipe_length(const std::string& text, double fps, FilmGauge gauge) {
    const SwipeLengthRead read = parse_swipe_length(text);
    if (!read.length) return {false, read.error};
    if (auto problem = swipe_length_problem(*read.length, gauge)) return {false, *problem};
    // A main beat at quarter = 120 in 4/4 lasts 0.5 s, so 2b is shown as 1.000 s.
    if (read.length->unit == LengthUnit::beats) {
        return {true, format_text("%g main beats at each streamer's tempo (%.3f s at 120 bpm)",
                                  read.length->amount, read.length->amount * 0.5)};
    }
    // A main beat of 0 is passed because only beat lengths use it, and those returned above.
    return {true, format_text("%.3f s at %g fps",
                              swipe_length_seconds(*read.length, fps, gauge, 0.0), fps)};
}

SwipeDuration SwipeDuration::main_beats(double beats, double fallback_s) {
    SwipeDuration duration(fallback_s);
    // A positive `beats_` makes in_beats true. main_beats(0, x) behaves like a plain x seconds.
    duration.beats_ = beats;
    return duration;
}

double SwipeDuration::seconds_at(const Work* work, double target_time_s) const {
    // Plain lengths, a missing work or a tempo that reads as 0 or less all give the fixed seconds.
    if (!in_beats() || !work) return seconds_;
    const double main_beat_s = main_beat_seconds_at(*work, target_time_s);
    return main_beat_s > 0.0 ? beats_ * main_beat_s : seconds_;
}

// The beat length is tried at the first beat of every bar of every work, and bars without beats
// are skipped. Starting from `seconds_` makes the fallback a lower bound: 2 beats in a bar at 60
// bpm count as 2 s.
double SwipeDuration::longest(const std::vector<Work>& works) const {
    double longest_s = seconds_;
    if (!in_beats()) return longest_s;
    for (const Work& work : works) {
        for (const Bar& bar : work.bars) {
            if (bar.beats.empty()) continue;
            longest_s = std::max(longest_s, seconds_at(&work, bar.beats.front().time_s));
        }
    }
    return longest_s;
}

SettingsSwipe settings_swipe(const ojson& settings, double fps) {
    const double duration_s = anim_param(settings, "swipe_duration", 4.0);
    SettingsSwipe result{SwipeDuration(duration_s), std::nullopt};
    const ojson* stored = nullptr;
    // Only a non-null `swipe_length` inside an object `animation_params` counts. Anything else
    // keeps `swipe_duration`.
    if (settings.is_object()) {
        const auto anim = settings.find("animation_params");
        if (anim != settings.end() && anim->is_object()) {
            const auto it = anim->find("swipe_length");
            if (it != anim->end() && !it->is_null()) stored = &*it;
        }
    }
    if (!stored) return result;
    // A stored number reads as seconds, so 3 becomes "3". Any other JSON, such as true, is dumped
    // and then fails to read, and the warning quotes the dump.
    const std::string text = stored->is_string()   ? stored->get<std::string>()
                             : stored->is_number() ? shown_number(stored->get<double>())
                                                   : dump_json_compact(*stored);
    // The warning leaves `duration` at `swipe_duration`, so every failing path below returns that
    // fallback.
    auto warn = [&](const std::string& why) {
        result.warning =
            "⚠️ " + why + format_text("; streamers take %g s (swipe_duration).", duration_s);
        return result;
    };
    const SwipeLengthRead read = parse_swipe_length(text);
    if (!read.length) return warn(read.error);
    // The gauge comes from the same record as the length.
    const FilmGauge gauge = film_gauge_of(settings);
    if (auto problem = swipe_length_problem(*read.length, gauge)) return warn(*problem);
    if (read.length->unit == LengthUnit::beats) {
        result.duration = SwipeDuration::main_beats(read.length->amount, duration_s);
        return result;
    }
    const double seconds = swipe_length_seconds(*read.length, fps, gauge, 0.0);
    // Parsing guarantees a positive amount, so no time here means the film units met a rate that
    // is not positive.
    if (!(seconds > 0.0) || !std::isfinite(seconds)) {
        return warn("streamer length '" + text + "' gives no time at " + shown_number(fps) +
                    " fps");
    }
    result.duration = SwipeDuration(seconds);
    return result;
}

}  // namespace tactline
