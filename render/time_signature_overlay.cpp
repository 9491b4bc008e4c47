/*
 * Draws a streamer for each meter change inside the active and the next work, ending on the first
 * beat of the changed bar, with an optional punch there. draw walks the bars of both works in
 * order, carrying the last meter seen across them. draw_with_settings supplies size, length,
 * colour and the punch switch from the settings record.
 */
#include "render/time_signature_overlay.h"

#include <optional>

#include "model/settings.h"
#include "render/animation_helpers.h"
#include "render/streamer_settings.h"

namespace tactline::time_signature_overlay {

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
          const Work* next_work, double video_aspect_ratio, const SwipeDuration& swipe_duration,
          double bar_width, double bar_height, bool add_punch_at_end,
          const std::string& streamer_color_hex) {
    const RgbaF streamer_color = hex_to_rgbaf(streamer_color_hex);
    // One running meter across both works, but a work's first bar never
    // announces a change: only changes inside a work get a streamer.
    std::optional<TimeSignature> last_meter;
    for (const Work* work : {active_work, next_work}) {
        if (!work) continue;
        for (size_t i = 0; i < work->bars.size(); ++i) {
            const Bar& bar = work->bars[i];
            // Example: an active work in 4/4, 4/4, 3/4 gets a streamer at its third bar only; a
            // next work opening in 6/8 gets none at its first bar, which still resets the running
            // meter.
            if (i == 0 || (last_meter && bar.time_signature == *last_meter)) {
                last_meter = bar.time_signature;
                continue;
            }
            // A changed bar without beats has no target, so nothing is drawn, but its meter still
            // becomes the running one.
            if (!bar.beats.empty()) {
                const double target = bar.beats.front().time_s;
                animation_helpers::draw_swipe_bar_if_active(
                    renderer, elapsed_time, target, swipe_duration.seconds_at(work, target),
                    streamer_color, video_aspect_ratio, bar_width, bar_height);
                // The punch is lit PUNCH_DURATION_S from the target onward.
                if (add_punch_at_end && elapsed_time >= target &&
                    elapsed_time < target + PUNCH_DURATION_S) {
                    renderer.draw_circle(0.0, 0.0, PUNCH_RADIUS, PUNCH_COLOR);
                }
            }
            last_meter = bar.time_signature;
        }
    }
}

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const Work* next_work, double video_aspect_ratio, const ojson& settings) {
    const StreamerSettings s = streamer_settings(settings);
    draw(renderer, elapsed_time, active_work, next_work, video_aspect_ratio, s.swipe_duration,
         s.bar_width, s.bar_height, overlay_state(settings, "ts_streamer_punch", true),
         anim_param_text(settings, "ts_streamer_color", "#3399FF"));
}

}  // namespace tactline::time_signature_overlay
