#pragma once
// The white circle that lights at the start of every bar of the work being
// played (the export draws it; the player leaves it to the marker overlay).
#include "model/beatmap.h"
#include "model/json_io.h"
#include "render/overlay_renderer.h"

namespace tactline::circle_overlay {

inline constexpr RgbaF CLICK_COLOR{1.0f, 1.0f, 1.0f, 1.0f};

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work, double radius,
          double duration);

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const ojson& settings);

}  // namespace tactline::circle_overlay
