/*
 * Draws the running timecode as yellow whole-frame text; draw_with_settings takes the position,
 * scale and counting rules from the settings record.
 */
#include "render/smpte_overlay.h"

#include <algorithm>

#include "model/settings.h"
#include "model/time_utils.h"

namespace tactline::smpte_overlay {

void draw(OverlayRenderer& renderer, double display_time, const TimecodeFormat& fps, double x_pos,
          double y_pos, double scale) {
    // Times before zero are clamped to zero; not cacheable, as the text changes every frame.
    renderer.draw_text(smpte_whole_frames(std::max(display_time, 0.0), fps), x_pos, y_pos, scale,
                       TEXT_COLOR, false);
}

void draw_with_settings(OverlayRenderer& renderer, double display_time, double fps,
                        const ojson& settings) {
    draw(renderer, display_time, timecode_format_of(settings, fps),
         anim_param(settings, "smpte_pos_x", -1.25), anim_param(settings, "smpte_pos_y", 0.79),
         anim_param(settings, "smpte_scale", 2.6));
}

}  // namespace tactline::smpte_overlay
