#include "render/circle_overlay.h"

#include "model/settings.h"

namespace tactline::circle_overlay {

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work, double radius,
          double duration) {
    if (!active_work) return;
    const Bar* bar = find_current_bar(elapsed_time, active_work->bars);
    if (!bar || bar->beats.empty()) return;
    const double t0 = bar->beats.front().time_s;
    if (elapsed_time >= t0 && elapsed_time < t0 + duration) {
        renderer.draw_circle(0.0, 0.0, radius, CLICK_COLOR);
    }
}

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const ojson& settings) {
    draw(renderer, elapsed_time, active_work, anim_param(settings, "beat_circle_radius", 0.7),
         anim_param(settings, "beat_circle_duration", 0.1));
}

}  // namespace tactline::circle_overlay
