/*
 * Picks the title text: the active work's title, or else a countdown to the next work within the
 * last hour before it, with underscores shown as spaces. draw renders it, making the countdown
 * larger and caching only the fixed title; draw_with_settings reads scale, position and colour
 * from the settings record.
 */
#include "render/title_overlay.h"

#include <algorithm>
#include <cmath>

#include "model/settings.h"
#include "model/text_utils.h"

namespace tactline::title_overlay {

namespace {

std::string spaced(std::string title) {
    std::replace(title.begin(), title.end(), '_', ' ');
    return title;
}

}  // namespace

TitleText title_text(double elapsed_time, const Work* active_work, const Work* next_work) {
    // A work being played wins over any countdown, however near the next work is.
    if (active_work) return {spaced(active_work->work_title), false};
    if (!next_work) return {};
    const double time_to_next = next_work->start_time_s - elapsed_time;
    // Nothing once the next work has started or while it is more than an hour away; exactly 3600 s
    // still shows.
    if (!(time_to_next > 0.0 && time_to_next <= COUNTDOWN_THRESHOLD_S)) return {};
    // Seconds are cut, not rounded: the last second before the work reads 00:00.
    const long long minutes = static_cast<long long>(std::floor(time_to_next / 60.0));
    const long long seconds = static_cast<long long>(std::fmod(time_to_next, 60.0));
    return {format_text("Next: %s in %02lld:%02lld", spaced(next_work->work_title).c_str(), minutes,
                        seconds),
            true};
}

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
          const Work* next_work, double scale, double pos_x, double pos_y,
          const std::string& color_hex) {
    const TitleText title = title_text(elapsed_time, active_work, next_work);
    if (title.text.empty()) return;
    const Rgba8 color = hex_to_rgba8(color_hex, DEFAULT_TEXT_COLOR);
    // The countdown is drawn 10% larger and is not cached, since it changes every second.
    renderer.draw_text(title.text, pos_x, pos_y, title.countdown ? scale * 1.1 : scale, color,
                       !title.countdown);
}

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const Work* next_work, const ojson& settings) {
    draw(renderer, elapsed_time, active_work, next_work, anim_param(settings, "title_scale", 2.0),
         anim_param(settings, "title_pos_x", 0.0), anim_param(settings, "title_pos_y", -0.95),
         anim_param_text(settings, "title_color", "#FFFFFF"));
}

}  // namespace tactline::title_overlay
