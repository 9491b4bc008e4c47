/*
 * Lights a centred circle for `duration` seconds from the first beat of the active work's bar that
 * contains the current time. The circle is skipped when that bar holds a flutter marker at the
 * same time. draw_with_settings reads only the radius and duration from the settings, then calls
 * draw.
 */
#include "render/circle_overlay.h"

#include "model/marker_parser.h"
#include "model/settings.h"
#include "render/marker_overlay.h"

namespace tactline::circle_overlay {

namespace {

// A flutter on the downbeat takes the circle's place, as in the marker overlay.
bool flutter_at(const Bar& bar, double time_s) {
    // Times are compared after rounding to four decimals, so values that differ only by floating
    // error still match.
    const double key = marker_overlay::round_to_4_decimals(time_s);
    for (const MarkerEntry& marker : bar.markers) {
        const auto parsed = parse_marker_text(marker.text);
        if (parsed && parsed->marker_type == MarkerType::FLUTTER &&
            marker_overlay::round_to_4_decimals(marker.time_s) == key) {
            return true;
        }
    }
    return false;
}

}  // namespace

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work, double radius,
          double duration) {
    if (!active_work) return;
    const Bar* bar = find_current_bar(elapsed_time, active_work->bars);
    if (!bar || bar->beats.empty()) return;
    const double t0 = bar->beats.front().time_s;
    // The window is start-inclusive and end-exclusive; with no active work or a bar without beats,
    // nothing was drawn above.
    if (elapsed_time >= t0 && elapsed_time < t0 + duration && !flutter_at(*bar, t0)) {
        renderer.draw_circle(0.0, 0.0, radius, CLICK_COLOR);
    }
}

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const ojson& settings) {
    // 0.7 and 0.1 are passed to anim_param alongside their setting keys.
    draw(renderer, elapsed_time, active_work, anim_param(settings, "beat_circle_radius", 0.7),
         anim_param(settings, "beat_circle_duration", 0.1));
}

}  // namespace tactline::circle_overlay
