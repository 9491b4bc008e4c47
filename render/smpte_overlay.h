#pragma once
// The running timecode "HH:MM:SS:FF" in yellow.
#include "model/json_io.h"
#include "model/time_utils.h"
#include "render/overlay_renderer.h"

namespace tactline::smpte_overlay {

inline constexpr Rgba8 TEXT_COLOR{255, 255, 0, 230};

// `display_time` is video time plus the timecode offset; `fps` the frame
// rate and counting the timecode is written in.
void draw(OverlayRenderer& renderer, double display_time, const TimecodeFormat& fps, double x_pos,
          double y_pos, double scale);

// `settings` is the whole record: its counting keys decide how `fps` counts.
void draw_with_settings(OverlayRenderer& renderer, double display_time, double fps,
                        const ojson& settings);

}  // namespace tactline::smpte_overlay
