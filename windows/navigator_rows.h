#pragma once
// What the measure navigator lists, without widgets: per work its title and
// one row per bar with the display timecode shown and the video time a
// double-click seeks to.
#include <string>
#include <vector>

#include "model/beatmap.h"
#include "model/json_io.h"

namespace tactline {

struct NavigatorBarRow {
    int bar_number = 0;
    std::string label;        // "Measure N"
    std::string start_smpte;  // display time at the record's frame rate
    double video_s = 0.0;     // what a double-click seeks to
    double display_s = 0.0;
};

struct NavigatorWorkRows {
    std::string title;
    std::vector<NavigatorBarRow> bars;
};

// Rows of every work in the record's order; bars without beats have no row.
std::vector<NavigatorWorkRows> navigator_rows(const Beatmap& beatmap, double timecode_offset);

// The timecode origin of a settings record's `animation_params` in seconds at
// its `frame_rate` (24.0 when absent). An origin counts when it reads
// "HH:MM:SS:FF", optionally followed by "." and one or two subframe digits;
// any other text counts as 00:00:00:00, so the list agrees with the timecode
// the player draws.
struct TimecodeOrigin {
    double display_s = 0.0;
    double video_s = 0.0;
    double offset_s() const { return display_s - video_s; }
};
TimecodeOrigin timecode_origin_from_settings(const ojson& settings);

}  // namespace tactline
