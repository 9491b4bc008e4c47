#pragma once
// The title of the work being played, or between works a countdown to the
// next one (within the last hour before it).
#include <string>

#include "model/beatmap.h"
#include "model/json_io.h"
#include "render/overlay_renderer.h"

namespace tactline::title_overlay {

inline constexpr double COUNTDOWN_THRESHOLD_S = 3600.0;

// The text drawn and whether it is the countdown (nothing when empty).
struct TitleText {
    std::string text;
    bool countdown = false;
};
TitleText title_text(double elapsed_time, const Work* active_work, const Work* next_work);

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
          const Work* next_work, double scale, double pos_x, double pos_y,
          const std::string& color_hex);

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* active_work,
                        const Work* next_work, const ojson& settings);

}  // namespace tactline::title_overlay
