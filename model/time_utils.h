#pragma once
// SMPTE timecode text "HH:MM:SS:FF.ss" (80 subframes per frame) and seconds.
// The frame rate is always a parameter: there is no global rate.
#include <string>

namespace tactline {

constexpr int subframes_per_frame = 80;

// Never fails: a rate of 0 or less (or NaN) gives "00:00:00:00.00".
std::string seconds_to_smpte(double seconds, double frame_rate);

// Never fails: unreadable text or a rate of 0 or less gives 0.0.
double smpte_to_seconds(const std::string& smpte, double frame_rate);

}  // namespace tactline
