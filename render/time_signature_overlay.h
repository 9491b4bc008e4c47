#pragma once
// The meter-change streamer: a swipe ending on the first beat of every bar
// whose meter differs from the bar before it, with a white punch there.
#include <string>

#include "model/beatmap.h"
#include "model/json_io.h"
#include "model/streamer_length.h"
#include "render/overlay_renderer.h"

namespace tactline::time_signature_overlay {

inline constexpr RgbaF PUNCH_COLOR{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr double PUNCH_DURATION_S = 0.15;
inline constexpr double PUNCH_RADIUS = 0.7;

// `active_work` is the caller's context work, `next_work` the next work to
// start; either may be null. Meter changes of both are announced.
void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
          const Work* next_work, double video_aspect_ratio, const SwipeDuration& swipe_duration,
          double bar_width, double bar_height, bool add_punch_at_end,
          const std::string& streamer_color_hex);

// The same, with every value read from the settings record (missing keys take
// the callers' fallbacks).
void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const Work* next_work, double video_aspect_ratio, const ojson& settings);

}  // namespace tactline::time_signature_overlay
