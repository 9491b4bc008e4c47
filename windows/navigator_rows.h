#pragma once
// What the measure navigator lists, without widgets: per work its title and
// one row per bar with the display timecode shown and the video time a
// double-click seeks to.
#include <string>
#include <vector>

#include "model/beatmap.h"
#include "model/json_io.h"
#include "model/settings.h"
#include "model/time_utils.h"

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

// The timecode origin of a settings record, as every part reads it.
TimecodeOrigin timecode_origin_from_settings(const ojson& settings);

}  // namespace tactline
