#pragma once
// Streamer lengths as the trade quotes them: seconds ("4.0s"), feet of film
// ("3ft"), feet+frames ("3+00"), frames ("48f") or main beats ("2b", at the
// tempo in force at the streamer's target). Feet count 16 frames on 35 mm
// film and 40 on 16 mm: the project's `film_gauge`.
#include <optional>
#include <string>
#include <vector>

#include "model/beatmap.h"
#include "model/film_gauge.h"
#include "model/json_io.h"

namespace tactline {

enum class LengthUnit { seconds, feet, feet_frames, frames, beats };

struct SwipeLength {
    LengthUnit unit = LengthUnit::seconds;
    // Seconds, feet, frames or beats; for feet+frames the whole length in
    // frames is known only with the gauge, so the fields below hold it.
    double amount = 0.0;
    long long feet = 0;
    long long frames = 0;
};

// The length a text asks for, or the reason it does not read (naming the
// text). A bare number is seconds.
struct SwipeLengthRead {
    std::optional<SwipeLength> length;
    std::string error;
};
SwipeLengthRead parse_swipe_length(const std::string& text);

// The text form of a length ("4s", "3ft", "3+00", "48f", "2b").
std::string swipe_length_text(const SwipeLength& length);

// Why a feet+frames length does not exist on a gauge ("3+16" on 35 mm film).
std::optional<std::string> swipe_length_problem(const SwipeLength& length, FilmGauge gauge);

// Seconds of a length at the picture's rate (23.976, 29.97 and 59.94 taken
// as their exact 1000/1001 rates), a gauge and one main beat's seconds.
double swipe_length_seconds(const SwipeLength& length, double fps, FilmGauge gauge,
                            double main_beat_s);

// What the preferences show beside a typed length: its seconds at `fps`
// ("2.000 s at 24 fps"), or for beats their seconds at quarter = 120 in 4/4
// as an example; `ok` false with the reason when it does not read.
struct SwipeLengthSummary {
    bool ok = false;
    std::string text;
};
SwipeLengthSummary describe_swipe_length(const std::string& text, double fps, FilmGauge gauge);

// What the streamers are drawn with: a fixed length in seconds, or a count of
// main beats taken at each streamer's target.
class SwipeDuration {
public:
    // A plain length in seconds (implicit: the overlays' callers pass seconds).
    SwipeDuration(double seconds) : seconds_(seconds) {}  // NOLINT(google-explicit-constructor)
    // `beats` main beats at the target's tempo; `fallback_s` where no tempo
    // can be read.
    static SwipeDuration main_beats(double beats, double fallback_s);

    double seconds_at(const Work* work, double target_time_s) const;
    // The longest length any streamer of these works can have (at each
    // work's end for beats): how long a finished work keeps its streamers.
    double longest(const std::vector<Work>& works) const;
    bool in_beats() const { return beats_ > 0.0; }

private:
    double seconds_ = 4.0;
    double beats_ = 0.0;
};

// The streamer length of a settings record: `animation_params.swipe_length`
// when present (at `fps` and the record's `film_gauge`), else
// `swipe_duration` (4.0 when absent). A length that does not read falls back
// to `swipe_duration`, and `warning` says so, naming the value.
struct SettingsSwipe {
    SwipeDuration duration{4.0};
    std::optional<std::string> warning;
};
SettingsSwipe settings_swipe(const ojson& settings, double fps);

}  // namespace tactline
