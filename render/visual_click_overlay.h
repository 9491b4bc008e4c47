#pragma once
// The visual click: a disc that flashes on every main beat of the work being
// played while its click mode is Visual or Both, the downbeat in its own
// colour, for a set time and at least one frame. Stateless.
#include "model/beatmap.h"
#include "model/click_modes.h"
#include "model/json_io.h"
#include "render/overlay_renderer.h"

namespace tactline::visual_click_overlay {

struct Style {
    double pos_x = VISUAL_CLICK_POS_X;
    double pos_y = VISUAL_CLICK_POS_Y;
    double radius = VISUAL_CLICK_RADIUS;
    double duration_s = VISUAL_CLICK_DURATION_S;
    RgbaF downbeat_color{1.0f, 48 / 255.0f, 48 / 255.0f, 1.0f};
    RgbaF beat_color{1.0f, 1.0f, 1.0f, 1.0f};
};

// `visual_click_pos_x`, `visual_click_pos_y`, `visual_click_radius`,
// `visual_click_duration`, `visual_click_downbeat_color` and
// `visual_click_beat_color` of the record, the defaults for missing keys.
Style style_of(const ojson& settings);

// `frame_duration_s`: a flash shorter than a frame still lights one frame.
void draw(OverlayRenderer& renderer, double elapsed_time, const Work* work, double frame_duration_s,
          const Style& style);

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* work,
                        double frame_duration_s, const ojson& settings);

}  // namespace tactline::visual_click_overlay
