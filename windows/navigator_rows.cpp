/*
 * Builds the rows the measure navigator shows, without widgets: per work a title, and per bar with
 * beats its first beat's video time, that time plus the offset as display time, and the display
 * time as timecode in the beatmap's format. The settings timecode origin is read with the same 24
 * fps fallback.
 */
#include "windows/navigator_rows.h"

#include "model/settings.h"
#include "model/time_utils.h"

namespace tactline {
namespace {

constexpr double FALLBACK_FRAME_RATE = 24.0;

}  // namespace

std::vector<NavigatorWorkRows> navigator_rows(const Beatmap& beatmap, double timecode_offset) {
    // A record with a rate that is not positive would show every bar at zero.
    const double frame_rate = beatmap.frame_rate > 0.0 ? beatmap.frame_rate : FALLBACK_FRAME_RATE;
    std::vector<NavigatorWorkRows> works;
    works.reserve(beatmap.works.size());
    for (const Work& work : beatmap.works) {
        NavigatorWorkRows rows;
        rows.title = work.work_title.empty() ? "Untitled Work" : work.work_title;
        for (const Bar& bar : work.bars) {
            // A bar with no beats has no first beat to start from, so it gets no row.
            if (bar.beats.empty()) continue;
            NavigatorBarRow row;
            row.bar_number = bar.bar_number;
            row.label = "Measure " + std::to_string(bar.bar_number);
            row.video_s = bar.beats.front().time_s;
            // Example: a first beat at 10.0 s with an offset of 3600 s gives display time 3610 s,
            // while a double-click still seeks to 10.0 s.
            row.display_s = row.video_s + timecode_offset;
            row.start_smpte =
                seconds_to_smpte(row.display_s, beatmap_timecode_format(beatmap, frame_rate));
            rows.bars.push_back(std::move(row));
        }
        works.push_back(std::move(rows));
    }
    return works;
}

TimecodeOrigin timecode_origin_from_settings(const ojson& settings) {
    return settings_timecode_origin(settings, FALLBACK_FRAME_RATE);
}

}  // namespace tactline
