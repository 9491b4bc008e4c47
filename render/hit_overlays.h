#pragma once
// The overlays drawn frame by frame from the frame rate, in the same order by
// the player and the export: flutters (under the `marker_overlay` switch) and
// the visual click (under `visual_click_overlay`).
#include "model/beatmap.h"
#include "model/json_io.h"
#include "render/overlay_renderer.h"

namespace tactline {

// `elapsed` is the frame's comparison time; `context_work` the work the
// counter is drawn for.
void draw_hit_overlays(OverlayRenderer& renderer, double elapsed, const Work* context_work,
                       const Work* next_work, double fps, const ojson& settings);

}  // namespace tactline
