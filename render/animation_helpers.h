#pragma once
// The one swipe every streamer uses: a vertical bar that enters at the left
// edge `duration` seconds before its target time, moves at constant speed and
// reaches the right edge at the target, then slides out. Stateless.
#include "model/color.h"
#include "render/overlay_renderer.h"

namespace tactline::animation_helpers {

// Draws the bar if `elapsed_time` lies in the swipe window of `target_time`
// (target - duration inclusive to target + exit time exclusive). Returns
// whether it drew.
bool draw_swipe_bar_if_active(OverlayRenderer& renderer, double elapsed_time, double target_time,
                              double duration, const RgbaF& color, double video_aspect_ratio,
                              double bar_width, double bar_height);

// Seconds the bar needs after the target to leave the picture.
double swipe_exit_duration(double duration, double video_aspect_ratio, double bar_width);

}  // namespace tactline::animation_helpers
