/*
 * Lights a disc at the screen centre on each frame that a flutter marker of the active or next
 * work covers. The frame index comes from the elapsed time and the frame rate, and flutter_frames
 * lists the frames each flutter lights, so nothing carries over between calls.
 */
#include "render/flutter_overlay.h"

#include <algorithm>

#include "model/flutter.h"
#include "model/marker_parser.h"
#include "model/settings.h"

namespace tactline::flutter_overlay {

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
          const Work* next_work, double fps, double punch_radius) {
    // The negated comparison also rejects NaN, so a zero, negative or NaN frame rate draws
    // nothing.
    if (!(fps > 0.0)) return;
    const long long frame = nearest_frame(elapsed_time, fps);
    for (const Work* work : {active_work, next_work}) {
        if (!work) continue;
        for (const Bar& bar : work->bars) {
            for (const MarkerEntry& marker : bar.markers) {
                const auto parsed = parse_marker_text(marker.text);
                if (!parsed || parsed->marker_type != MarkerType::FLUTTER) continue;
                // Every hole lies at or after the hit: later hits cannot light this frame.
                if (nearest_frame(marker.time_s, fps) > frame) continue;
                // The frame list is rebuilt for each flutter marker on every call. A flutter whose
                // list misses the current frame draws nothing.
                const std::vector<long long> lit =
                    flutter_frames(*parsed, marker.time_s, fps, work);
                if (std::find(lit.begin(), lit.end(), frame) == lit.end()) continue;
                const Rgba8& c = parsed->color;
                // The alpha is forced to 1, and the radius is scaled by flutter_scale: with a
                // punch radius of 0.7 and a scale of 1.5 the disc is 1.05.
                renderer.draw_circle(0.0, 0.0, punch_radius * parsed->flutter_scale,
                                     RgbaF{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f});
            }
        }
    }
}

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const Work* next_work, double fps, const ojson& settings) {
    draw(renderer, elapsed_time, active_work, next_work, fps,
         anim_param(settings, "beat_circle_radius", 0.7));
}

}  // namespace tactline::flutter_overlay
