#pragma once
// The one set of ranges for every value that makes work grow: a value read
// from cues.json, typed into the editor or given on the command line is used
// only inside them. A stored value outside is clamped for use and reported
// (cue_limit_warnings), never allocated for.
#include <string>
#include <vector>

#include "model/json_io.h"

namespace tactline {

inline constexpr long long COUNT_IN_BARS_MIN = 0;
inline constexpr long long COUNT_IN_BARS_MAX = 16;
inline constexpr long long EXTRA_END_BARS_MIN = 0;
inline constexpr long long EXTRA_END_BARS_MAX = 999;
inline constexpr double FRAME_RATE_MIN = 1.0;
inline constexpr double FRAME_RATE_MAX = 240.0;
// Any time (a cue's start, a timecode, a seek) lies within this many seconds of 0.
inline constexpr double TIME_LIMIT_S = 100.0 * 3600.0;

// A cue's count-in bars and extra end bars as they are used: the stored whole
// number (a real is truncated; a missing value or another type gives the
// default, 2 and 0) clamped into its range.
long long cue_count_in_bars(const ojson& entry);
long long cue_extra_end_bars(const ojson& entry);

// A positive frame rate clamped into its range.
double limited_frame_rate(double frame_rate);

// Whether `seconds` is a finite time within TIME_LIMIT_S of 0.
bool time_within_limits(double seconds);
double limited_time(double seconds);

// What a cue's stored values ask that is not done, one line each: a number
// outside its range (and the value used instead), a file name that is not a
// file of the project folder, a start time further than the time limit.
std::vector<std::string> cue_limit_warnings(const ojson& entry, double frame_rate);

}  // namespace tactline
