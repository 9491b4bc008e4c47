/*
 * Times and places the shared swipe bar with plain arithmetic over its arguments. The window opens
 * `duration` before the target and lasts `duration` plus an exit time, which is the bar width's
 * share of the total distance (twice the aspect ratio plus one bar width) scaled to `duration`.
 * Within the window the bar's centre moves linearly between points half a bar width outside
 * ±aspect ratio.
 */
#include "render/animation_helpers.h"

#include <algorithm>

namespace tactline::animation_helpers {

double swipe_exit_duration(double duration, double video_aspect_ratio, double bar_width) {
    // Example: duration 2, aspect 1.5 and width 0.5 give a distance of 3.5 and an exit of 0.5 /
    // 3.5 × 2 ≈ 0.286 s.
    const double total_distance = 2.0 * video_aspect_ratio + bar_width;
    if (total_distance <= 0.0) return 0.0;
    return bar_width / total_distance * duration;
}

bool draw_swipe_bar_if_active(OverlayRenderer& renderer, double elapsed_time, double target_time,
                              double duration, const RgbaF& color, double video_aspect_ratio,
                              double bar_width, double bar_height) {
    const double approach_distance = 2.0 * video_aspect_ratio;
    const double exit_distance = bar_width;
    const double total_distance = approach_distance + exit_distance;
    // The negated test also returns false when the distance is NaN.
    if (!(total_distance > 0.0)) return false;

    const double exit_duration = exit_distance / total_distance * duration;
    const double total_time = duration + exit_duration;
    const double start_time = target_time - duration;
    if (!(elapsed_time >= start_time && elapsed_time < target_time + exit_duration)) return false;

    // A zero-length window cannot be entered (start inclusive, end exclusive),
    // so total_time is positive here.
    const double progress = std::clamp((elapsed_time - start_time) / total_time, 0.0, 1.0);
    const double x0 = -video_aspect_ratio - bar_width / 2.0;
    const double x1 = video_aspect_ratio + bar_width / 2.0;
    renderer.draw_vertical_bar(x0 + (x1 - x0) * progress, bar_width, bar_height, color);
    return true;
}

}  // namespace tactline::animation_helpers
