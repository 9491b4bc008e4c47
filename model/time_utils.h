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

// A timecode origin as the player and the export read it: exactly
// "HH:MM:SS:FF" (two digits each), optionally "." and one or two subframe
// digits; any other text is the origin 0.0.
bool is_timecode_origin_text(const std::string& text);
double timecode_origin_seconds(const std::string& text, double frame_rate);

}  // namespace tactline
