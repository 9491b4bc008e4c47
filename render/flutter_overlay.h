#pragma once
// Flutters: a burst of punches on a hit, one hole on each frame the flutter
// lights, for the markers of the active and the next work. Stateless: the
// frame being drawn follows from its time and the frame rate.
#include "model/beatmap.h"
#include "model/json_io.h"
#include "render/overlay_renderer.h"

namespace tactline::flutter_overlay {

// `punch_radius` is a punch's radius; a flutter's disc is that times its scale.
void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
          const Work* next_work, double fps, double punch_radius);

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const Work* next_work, double fps, const ojson& settings);

}  // namespace tactline::flutter_overlay
