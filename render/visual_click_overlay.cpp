/*
 * Flashes a disc on the latest main beat of the current bar of the work being played. style_of
 * reads position, size, flash time and colours from the settings record. draw finds that beat,
 * keeps the disc lit for the longer of the flash time and one frame, and draws only while the
 * work's click mode at that beat is flashed.
 */
#include "render/visual_click_overlay.h"

#include <algorithm>

#include "model/settings.h"
#include "render/color_names.h"

namespace tactline::visual_click_overlay {

namespace {

RgbaF color_or(const ojson& settings, const char* key, const char* fallback) {
    const std::optional<RgbaF> color = parse_color_name(anim_param_text(settings, key, fallback));
    // An unreadable colour name falls back to the default name's colour, and black if even that
    // fails.
    return color ? *color : color_name_or_black(fallback);
}

// The last main beat of the bar in force at the time.
const Beat* current_main_beat(double elapsed_time, const Work& work) {
    const Bar* bar = find_current_bar(elapsed_time, work.bars);
    // With no bar in force there is no beat to flash.
    if (!bar) return nullptr;
    const Beat* found = nullptr;
    for (const Beat& beat : bar->beats) {
        // Relies on the bar's beats being in time order: it stops at the first one still to come.
        if (beat.time_s > elapsed_time) break;
        if (beat.is_main_beat) found = &beat;
    }
    return found;
}

}  // namespace

Style style_of(const ojson& settings) {
    Style style;
    style.pos_x = anim_param(settings, "visual_click_pos_x", VISUAL_CLICK_POS_X);
    style.pos_y = anim_param(settings, "visual_click_pos_y", VISUAL_CLICK_POS_Y);
    style.radius = anim_param(settings, "visual_click_radius", VISUAL_CLICK_RADIUS);
    style.duration_s = anim_param(settings, "visual_click_duration", VISUAL_CLICK_DURATION_S);
    style.downbeat_color =
        color_or(settings, "visual_click_downbeat_color", VISUAL_CLICK_DOWNBEAT_COLOR);
    style.beat_color = color_or(settings, "visual_click_beat_color", VISUAL_CLICK_BEAT_COLOR);
    return style;
}

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* work, double frame_duration_s,
          const Style& style) {
    if (!work) return;
    const Beat* beat = current_main_beat(elapsed_time, *work);
    if (!beat) return;
    // Example: a 0.02 s flash at 24 fps lasts one frame, 0.0417 s.
    const double lit_for = std::max(style.duration_s, frame_duration_s);
    if (!(elapsed_time < beat->time_s + lit_for)) return;
    // The mode is taken at the beat's own time, so a mode change inside the work applies from its
    // beat on.
    if (!click_is_flashed(click_mode_at(*work, beat->time_s))) return;
    renderer.draw_circle(style.pos_x, style.pos_y, style.radius,
                         beat->display_beat_in_bar == 1 ? style.downbeat_color : style.beat_color);
}

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* work,
                        double frame_duration_s, const ojson& settings) {
    draw(renderer, elapsed_time, work, frame_duration_s, style_of(settings));
}

}  // namespace tactline::visual_click_overlay
