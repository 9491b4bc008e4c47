/*
 * Draws the "bar | beat" counter for the work being played by finding the bar and beat that
 * contain the elapsed time. draw_with_settings reads the position, scale and colour from the
 * settings and passes them to draw.
 */
#include "render/counter_overlay.h"

#include "model/settings.h"

namespace tactline::counter_overlay {

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work, double x_pos,
          double y_pos, double counter_scale, const std::string& color_hex) {
    if (!active_work || active_work->bars.empty()) return;
    const Bar* bar = find_current_bar(elapsed_time, active_work->bars);
    // The beat is looked up only inside a found bar. Either lookup can give null, and a null bar
    // or beat later makes draw return without drawing.
    const Beat* beat = bar ? find_current_beat(elapsed_time, bar) : nullptr;
    // A work that ends before its first beat shows its last beat once over.
    if (!bar && active_work->end_time_s() <= elapsed_time) {
        // Walks the bars from the last one backwards and skips bars with no beats, so the latest
        // bar that has a beat supplies the number shown after the work ends.
        for (auto it = active_work->bars.rbegin(); it != active_work->bars.rend(); ++it) {
            if (it->beats.empty()) continue;
            bar = &*it;
            beat = &it->beats.back();
            break;
        }
    }
    if (!bar || !beat) return;
    // Passing false as cacheable makes the renderer rasterise this text on each call rather than
    // keep it. The second argument to hex_to_rgba8 is the opaque white fallback colour.
    renderer.draw_text(
        std::to_string(bar->bar_number) + " | " + std::to_string(beat->display_beat_in_bar), x_pos,
        y_pos, counter_scale, hex_to_rgba8(color_hex, Rgba8{255, 255, 255, 255}), false);
}

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const ojson& settings) {
    draw(renderer, elapsed_time, active_work, anim_param(settings, "counter_pos_x", -0.1),
         anim_param(settings, "counter_pos_y", 0.76), anim_param(settings, "counter_scale", 3.8),
         anim_param_text(settings, "counter_color", "#FFFFFF"));
}

}  // namespace tactline::counter_overlay
