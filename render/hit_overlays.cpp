/*
 * Draws the overlays that depend on the frame rate, each behind its own settings switch. Flutters
 * are drawn first, so the visual click lies over them.
 */
#include "render/hit_overlays.h"

#include "model/settings.h"
#include "render/flutter_overlay.h"
#include "render/visual_click_overlay.h"

namespace tactline {

void draw_hit_overlays(OverlayRenderer& renderer, double elapsed, const Work* context_work,
                       const Work* next_work, double fps, const ojson& settings) {
    if (!(fps > 0.0)) return;
    if (overlay_state(settings, "marker_overlay")) {
        flutter_overlay::draw_with_settings(renderer, elapsed, context_work, next_work, fps,
                                            settings);
    }
    if (overlay_state(settings, "visual_click_overlay")) {
        // The frame duration is 1 / fps, for example 0.04 s at 25 fps. Only the context work is
        // passed to the visual click overlay.
        visual_click_overlay::draw_with_settings(renderer, elapsed, context_work, 1.0 / fps,
                                                 settings);
    }
}

}  // namespace tactline
