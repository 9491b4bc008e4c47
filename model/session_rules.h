#pragma once
// The trade's small forms a session pack and the windows share: the cue
// number read from a title, a tempo as a frame-click, a length in feet and
// frames, how far a hit lies from the beat, and a Broadcast WAV's
// TimeReference.
#include <cstdint>
#include <optional>
#include <string>

#include "model/beatmap.h"
#include "model/time_utils.h"

namespace tactline {

// "1m3_chase" -> "1M3": one or two digits, "m", one to three digits and an
// optional letter at the start of the title, upper-cased; the title itself
// otherwise.
std::string cue_number_from_title(const std::string& title);

// Frames per main beat at `fps` in whole frames and eighths of a frame.
struct FrameClick {
    long long whole = 0;
    int eighths = 0;
};
FrameClick frame_click(double main_beat_s, double fps);
// "12-0".
std::string frame_click_text(const FrameClick& click);
// The tempo a click gives back: 60 x fps / (whole + eighths / 8); 0 for no frames.
double frame_click_bpm(const FrameClick& click, double fps);

// 35 mm film: 16 frames to the foot.
inline constexpr long long FRAMES_PER_FOOT_35MM = 16;
// Whole frames as "F+FF" (48 -> "3+00"); a negative count keeps its sign.
std::string feet_frames_text(long long frames, long long frames_per_foot = FRAMES_PER_FOOT_35MM);
// The frames of a length in seconds, rounded to the nearest frame.
long long frames_of(double seconds, double fps);

// How far a hit lies from the nearest main beat, in frames (positive after
// it), and its class: "hit" within half a frame, "near" within 2, else "miss".
struct HitDistance {
    double frames_off = 0.0;
    std::string hit_class;
};
HitDistance hit_distance(double hit_time_s, const Work& work, double fps);
std::string hit_class_of(double frames_off);

// The kind of a marker shown as a hit: "streamer", "punch", "flutter" or
// "text"; nullopt for the markers that are not hits (start, end, click mode).
std::optional<std::string> hit_kind(const std::string& marker_text);

// Samples since midnight of a sample at `display_s` (display seconds, as the
// project's counting reads its timecode labels), rounded.
int64_t time_reference_samples(double display_s, int sample_rate);
// The same for a timecode label.
int64_t time_reference_of_label(const std::string& label, const TimecodeFormat& format,
                                int sample_rate);

// The whole-frame label of `display_s` without separators ("01000600").
std::string compact_timecode(double display_s, const TimecodeFormat& format);

// A main beat's length at a quarter-note tempo in a bar's meter: the bar's
// length over its main beats (a dotted quarter in 6/8, a quarter in 4/4).
double main_beat_seconds(double quarter_bpm, const Bar& bar);

// The tempo in force at a video time, as "120.00 bpm · 12-0": the work
// playing there (the first one before it starts), its last tempo change at
// or before that time, the click in the meter of the bar in force. nullopt
// for a beatmap without works.
std::optional<std::string> tempo_readout_at(const Beatmap& beatmap, double video_time_s,
                                            double fps);

}  // namespace tactline
