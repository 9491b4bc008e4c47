#pragma once
// The large "bar | beat" counter of the work being played.
#include <string>

#include "model/beatmap.h"
#include "model/json_io.h"
#include "render/overlay_renderer.h"

namespace tactline::counter_overlay {

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work, double x_pos,
          double y_pos, double counter_scale, const std::string& color_hex);

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const ojson& settings);

}  // namespace tactline::counter_overlay
