#pragma once
// The cues that MIDI markers ask for: streamers and punches of the active and
// the next work, and the white downbeat circle on every bar of the active
// work where no marker punches already.
#include <string>

#include "model/beatmap.h"
#include "model/json_io.h"
#include "model/streamer_length.h"
#include "render/overlay_renderer.h"

namespace tactline::marker_overlay {

// A time as the punch-time set keeps it: rounded to 4 decimal places, halves
// to even on the exact binary value.
double round_to_4_decimals(double time_s);

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
          const Work* next_work, double video_aspect_ratio, const SwipeDuration& swipe_duration,
          double bar_width, double bar_height, bool use_downbeat_color,
          const std::string& downbeat_color_hex, bool draw_downbeat_circle,
          double beat_circle_radius, double beat_circle_duration);

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const Work* next_work, double video_aspect_ratio, const ojson& settings);

}  // namespace tactline::marker_overlay
