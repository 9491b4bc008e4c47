#pragma once
// The count-in of the next work: a yellow streamer and a warning text before
// the count-in, then a green streamer towards the first downbeat, a bar/beat
// counter, a bars-to-go text and a white punch on every visual main beat.
// Stateless: everything follows from the time and the next work's record.
#include <optional>
#include <string>
#include <vector>

#include "model/beatmap.h"
#include "model/json_io.h"
#include "model/streamer_length.h"
#include "render/overlay_renderer.h"

namespace tactline::preroll_overlay {

inline constexpr RgbaF YELLOW_COLOR{1.0f, 1.0f, 0.0f, 1.0f};
inline constexpr RgbaF GREEN_COLOR{0.0f, 1.0f, 0.0f, 1.0f};
inline constexpr RgbaF CLICK_COLOR{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr double CLICK_DURATION_S = 0.1;
inline constexpr double WARNING_TEXT_X = 0.0;
inline constexpr double WARNING_TEXT_Y = 0.84;
inline constexpr double WARNING_TEXT_SCALE = 3.0;
inline constexpr double COUNTER_X = -0.1;
inline constexpr double COUNTER_Y = 0.84;
inline constexpr double COUNTER_SCALE = 4.6;
inline constexpr double PUNCH_RADIUS = 0.7;

// The click pattern of `click_patterns` for a meter: the groups when the
// entry reads as whole numbers adding up to the numerator, else nullopt.
std::optional<std::vector<int>> click_pattern_for(const ojson& click_patterns,
                                                  const TimeSignature& meter);

// Main beats per count-in bar: the pattern's length, else the dotted beats of
// a compound meter (6, 9, 12 over 8 or 16), else the numerator.
int main_beats_per_bar(const ojson& click_patterns, const TimeSignature& meter);

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* next_work,
          double video_aspect_ratio, double frame_duration_s, const SwipeDuration& swipe_duration,
          double bar_width, double bar_height, double text_scale, double text_x, double text_y,
          const std::string& text_color_hex, bool punch_on_downbeat_only, bool draw_yellow_bar,
          bool draw_green_bar, bool draw_counter);

// Whether any of the three pre-roll switches is on (the callers draw the
// pre-roll only then).
bool any_switch_on(const ojson& settings);

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* next_work,
                        double video_aspect_ratio, double frame_duration_s, const ojson& settings);

}  // namespace tactline::preroll_overlay
