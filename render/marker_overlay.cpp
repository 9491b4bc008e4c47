/*
 * On each call, rebuilds lists of streamers and punches from the marker texts of the active and
 * next works. It then adds a white circle on each downbeat of the active work where no marker
 * punches, and draws the swipe bars and discs whose windows contain the elapsed time. Marker punch
 * times go into a set rounded to 4 decimals, so a downbeat compares equal to a marker at the same
 * time despite small floating-point differences.
 */
#include "render/marker_overlay.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "model/marker_parser.h"
#include "model/settings.h"
#include "render/animation_helpers.h"
#include "render/color_names.h"
#include "render/streamer_settings.h"

namespace tactline::marker_overlay {

namespace {

constexpr RgbaF WHITE{1.0f, 1.0f, 1.0f, 1.0f};

// The streamer keeps its work so the swipe duration can be looked up for that work.
struct Streamer {
    double time_s;
    RgbaF color;
    const Work* work;
};

struct Punch {
    double time_s;
    RgbaF color;
    double duration_s;
};

// Marker colours are drawn opaque whatever alpha they carry.
RgbaF opaque(const Rgba8& c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }

}  // namespace

// NaN and infinities are returned unchanged. For example, 1.23456 is written as "1.2346" and read
// back as 1.2346.
double round_to_4_decimals(double time_s) {
    // printf rounds the exact binary value half to even, and strtod reads the
    // text back to the nearest double: the same value as a correctly rounded
    // decimal round.
    if (!std::isfinite(time_s)) return time_s;
    char text[512];  // room for the largest double written in full
    std::snprintf(text, sizeof text, "%.4f", time_s);
    return std::strtod(text, nullptr);
}

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
          const Work* next_work, double video_aspect_ratio, const SwipeDuration& swipe_duration,
          double bar_width, double bar_height, bool use_downbeat_color,
          const std::string& downbeat_color_hex, bool draw_downbeat_circle,
          double beat_circle_radius, double beat_circle_duration) {
    if (!active_work && !next_work) return;
    // A colour name that cannot be read gives opaque black.
    const RgbaF downbeat_color = color_name_or_black(downbeat_color_hex);

    std::vector<Streamer> streamers;
    std::vector<Punch> punches;
    std::set<double> marker_punch_times;
    // NaN times stay out of the set because NaN breaks std::set's ordering. Such a punch is still
    // listed, but every time comparison with NaN is false, so it never draws.
    auto add_punch = [&](double time_s, const RgbaF& color) {
        punches.push_back({time_s, color, beat_circle_duration});
        if (!std::isnan(time_s)) marker_punch_times.insert(round_to_4_decimals(time_s));
    };

    for (const Work* work : {active_work, next_work}) {
        if (!work) continue;
        for (const Bar& bar : work->bars) {
            for (const MarkerEntry& marker : bar.markers) {
                const auto parsed = parse_marker_text(marker.text);
                if (!parsed) continue;
                const double t = marker.time_s;
                const RgbaF parsed_color = opaque(parsed->color);
                switch (parsed->marker_type) {
                    case MarkerType::START:
                        streamers.push_back({t, parsed_color, work});
                        break;
                    case MarkerType::END:
                        streamers.push_back({t, parsed_color, work});
                        if (parsed->has_punch) add_punch(t, WHITE);
                        break;
                    case MarkerType::STREAMER: {
                        // Only non-custom streamers on beat 1 take the downbeat colour, and only
                        // when that option is on. The punch takes the streamer's colour when
                        // punch_is_colored is set, otherwise white.
                        const bool on_downbeat =
                            !parsed->is_custom && marker.beat_in_bar == 1 && use_downbeat_color;
                        const RgbaF color = on_downbeat ? downbeat_color : parsed_color;
                        streamers.push_back({t, color, work});
                        if (parsed->has_punch)
                            add_punch(t, parsed->punch_is_colored ? color : WHITE);
                        break;
                    }
                    case MarkerType::PUNCH:
                        add_punch(t, parsed_color);
                        break;
                    case MarkerType::FLUTTER:
                        // Its burst is drawn by the flutter overlay; like a punch
                        // it takes the downbeat circle's place.
                        if (!std::isnan(t)) marker_punch_times.insert(round_to_4_decimals(t));
                        break;
                }
            }
        }
    }

    // Only the active work gets downbeat circles, and only when the bar's first beat is a main
    // beat numbered 1. A marker punch at 12.00004 s and a beat at 12.0 s both round to 12.0, so
    // the circle is skipped.
    if (draw_downbeat_circle && active_work) {
        for (const Bar& bar : active_work->bars) {
            if (bar.beats.empty()) continue;
            const Beat& first = bar.beats.front();
            if (first.is_main_beat && first.display_beat_in_bar == 1 &&
                !marker_punch_times.count(round_to_4_decimals(first.time_s))) {
                punches.push_back({first.time_s, WHITE, beat_circle_duration});
            }
        }
    }

    // Streamers are drawn before punches, so the discs lie over the bars.
    for (const Streamer& s : streamers) {
        animation_helpers::draw_swipe_bar_if_active(
            renderer, elapsed_time, s.time_s, swipe_duration.seconds_at(s.work, s.time_s), s.color,
            video_aspect_ratio, bar_width, bar_height);
    }
    for (const Punch& p : punches) {
        // The window is half-open: with a duration of 0.1, a punch at 5.0 s shows for 5.0 ≤ t <
        // 5.1.
        if (elapsed_time >= p.time_s && elapsed_time < p.time_s + p.duration_s) {
            renderer.draw_circle(0.0, 0.0, beat_circle_radius, p.color);
        }
    }
}

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const Work* next_work, double video_aspect_ratio, const ojson& settings) {
    const StreamerSettings s = streamer_settings(settings);
    draw(renderer, elapsed_time, active_work, next_work, video_aspect_ratio, s.swipe_duration,
         s.bar_width, s.bar_height, anim_param_bool(settings, "use_downbeat_color", true),
         anim_param_text(settings, "downbeat_color", "#9400D3"),
         overlay_state(settings, "circle_overlay"), anim_param(settings, "beat_circle_radius", 0.7),
         anim_param(settings, "beat_circle_duration", 0.1));
}

}  // namespace tactline::marker_overlay
