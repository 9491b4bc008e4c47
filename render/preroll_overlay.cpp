/*
 * Draws the count-in of the next work from the current time and that work's record alone.
 * click_pattern_for reads a meter's grouping from the work's click patterns, and
 * main_beats_per_bar turns it into the visual main beats of a count-in bar, falling back to a
 * compound-meter rule or the numerator. draw derives the tempo from the gap between the work's
 * first two beats, places the count-in before the work's start and draws up to six elements by
 * time: the yellow streamer and warning text before the count-in, then the green streamer,
 * counter, bars-to-go text and punch during it. draw_with_settings supplies every value from the
 * settings record.
 */
#include "render/preroll_overlay.h"

#include <algorithm>
#include <cmath>

#include "model/settings.h"
#include "model/text_utils.h"
#include "render/animation_helpers.h"
#include "render/streamer_settings.h"

namespace tactline::preroll_overlay {

namespace {

// Singular only for exactly one; zero and negative counts read "bars".
const char* bar_text(long long count) { return count == 1 ? "bar" : "bars"; }

}  // namespace

std::optional<std::vector<int>> click_pattern_for(const ojson& click_patterns,
                                                  const TimeSignature& meter) {
    // A record that is not an object (null, array) means no patterns at all.
    if (!click_patterns.is_object()) return std::nullopt;
    // Entries are keyed by the meter written "num/den", e.g. "7/8".
    const auto entry =
        click_patterns.find(std::to_string(meter[0]) + "/" + std::to_string(meter[1]));
    if (entry == click_patterns.end() || !entry->is_string()) return std::nullopt;
    const std::string& text = entry->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;

    std::vector<int> groups;
    long long sum = 0;
    for (std::string_view piece : split_text(text, ',')) {
        piece = trim_blanks(piece);
        // Empty pieces, as in "2,,1" or a trailing comma, are skipped rather than rejected.
        if (piece.empty()) continue;
        const auto value = parse_whole_number(piece);
        // One unreadable piece rejects the whole pattern; the bound keeps each value within int
        // for the cast below.
        if (!value || *value < -1000000 || *value > 1000000) return std::nullopt;
        groups.push_back(static_cast<int>(*value));
        sum += *value;
    }
    // The groups must add up to the numerator: "3, 2, 2" is accepted for 7/8, "3, 3" is not.
    if (sum != meter[0]) return std::nullopt;
    return groups;
}

int main_beats_per_bar(const ojson& click_patterns, const TimeSignature& meter) {
    if (const auto pattern = click_pattern_for(click_patterns, meter)) {
        // Each group is one main beat: "3, 2, 2" in 7/8 gives 3.
        return static_cast<int>(pattern->size());
    }
    const int num = meter[0];
    const int den = meter[1];
    // 6/8 gives 2, 9/8 gives 3, 12/16 gives 4 dotted beats; 6/4 keeps 6.
    if ((den == 8 || den == 16) && (num == 6 || num == 9 || num == 12)) return num / 3;
    return num;
}

void draw(OverlayRenderer& renderer, double elapsed_time, const Work* next_work,
          double video_aspect_ratio, double /*frame_duration_s*/,
          const SwipeDuration& swipe_duration, double bar_width, double bar_height,
          double text_scale, double text_x, double text_y, const std::string& text_color_hex,
          bool punch_on_downbeat_only, bool draw_yellow_bar, bool draw_green_bar,
          bool draw_counter) {
    if (!next_work) return;
    const double t = elapsed_time;
    const TimeSignature& meter = next_work->time_signature;
    const int main_beats = main_beats_per_bar(next_work->click_patterns, meter);

    // The opening subdivision: the gap between the work's first two beats.
    const Beat* first = nullptr;
    const Beat* second = nullptr;
    // Takes the first two beats in order even when they lie in different bars, e.g. a first bar of
    // one beat.
    for (const Bar& bar : next_work->bars) {
        for (const Beat& beat : bar.beats) {
            (first ? second : first) = &beat;
            if (second) break;
        }
        if (second) break;
    }
    // With fewer than two beats in the work there is no tempo to derive, so nothing is drawn.
    if (!second) return;
    const double subdivision = second->time_s - first->time_s;
    // Written as a negated comparison so that zero, negative and NaN gaps all stop here.
    if (!(subdivision > 0.0)) return;

    const int count_in_bars = next_work->count_in_bars;
    const double start = next_work->start_time_s;
    // Every numerator unit lasts one opening subdivision: 6/8 with a 0.25 s gap gives a 1.5 s bar.
    const double bar_duration = meter[0] * subdivision;
    const double count_in_length = count_in_bars * bar_duration;
    // Example: start at 10 s with 2 count-in bars of 1.5 s puts the count-in start at 7 s.
    const double count_in_start = start - count_in_length;
    // Each streamer takes its length at its own target (beats at the work's
    // opening tempo).
    const double yellow_s = swipe_duration.seconds_at(next_work, count_in_start);
    const double green_s = swipe_duration.seconds_at(next_work, start);
    // The warning text appears together with the yellow streamer, one yellow length before the
    // count-in.
    const double warning_start = count_in_start - yellow_s;
    // An unreadable colour falls back to opaque white.
    const Rgba8 text_color = hex_to_rgba8(text_color_hex, Rgba8{255, 255, 255, 255});
    const std::string meter_text = std::to_string(meter[0]) + "/" + std::to_string(meter[1]);

    if (draw_yellow_bar) {
        animation_helpers::draw_swipe_bar_if_active(renderer, t, count_in_start, yellow_s,
                                                    YELLOW_COLOR, video_aspect_ratio, bar_width,
                                                    bar_height);
    }
    // Shown from the warning start up to the count-in start, e.g. "2 bars of 6/8 to start", if the
    // yellow bar or the counter is switched on.
    if (t >= warning_start && t < count_in_start && (draw_yellow_bar || draw_counter)) {
        renderer.draw_text(std::to_string(count_in_bars) + " " + bar_text(count_in_bars) + " of " +
                               meter_text + " to start",
                           WARNING_TEXT_X, WARNING_TEXT_Y, WARNING_TEXT_SCALE, text_color, true);
    }
    if (draw_green_bar) {
        animation_helpers::draw_swipe_bar_if_active(renderer, t, start, green_s, GREEN_COLOR,
                                                    video_aspect_ratio, bar_width, bar_height);
    }

    // Everything below happens only during the count-in, and needs a positive number of main beats
    // because main_beat divides by it.
    if (!(t >= count_in_start && t < start) || main_beats <= 0) return;

    // Example: a 1.5 s bar of 6/8 with 2 main beats gives 0.75 s per main beat.
    const double main_beat = bar_duration / main_beats;
    const double into = t - count_in_start;
    // Both counters start at 1. With 2.0 s into the count-in, a 1.5 s bar and 0.75 s beats: bar
    // floor(1.33)+1 = 2, beat floor(0.5/0.75)+1 = 1, drawn "2 | 1".
    const long long bar_in_preroll = static_cast<long long>(std::floor(into / bar_duration)) + 1;
    const long long beat_in_bar =
        static_cast<long long>(std::floor(std::fmod(into, bar_duration) / main_beat)) + 1;
    if (draw_counter) {
        // Not cacheable, since the text changes every beat.
        renderer.draw_text(std::to_string(bar_in_preroll) + " | " + std::to_string(beat_in_bar),
                           COUNTER_X, COUNTER_Y, COUNTER_SCALE, text_color, false);
    }

    const long long beat_index = std::max(0LL, static_cast<long long>(into / main_beat));
    // The time of the main beat last reached; the punch and the beats-to-go count both start from
    // it.
    const double beat_time = count_in_start + beat_index * main_beat;
    // Nearest integer with halves to even, as the count of beats still to come.
    const long long beats_to_go =
        std::max(0LL, static_cast<long long>(std::nearbyint((start - beat_time) / main_beat)));
    if (beats_to_go > 0 && draw_counter) {
        // Rounds up: 2 beats to go with 2 per bar is 1 bar, 3 beats to go is 2 bars.
        const long long bars_to_go = (beats_to_go + main_beats - 1) / main_beats;
        renderer.draw_text(
            std::to_string(bars_to_go) + " " + bar_text(bars_to_go) + " to " + meter_text, text_x,
            text_y, text_scale, text_color, false);
    }

    // The punch stays lit CLICK_DURATION_S after each main beat; with downbeat-only set it shows
    // only on beat 1 of each count-in bar.
    const bool punch_due = t >= beat_time && t < beat_time + CLICK_DURATION_S &&
                           !(punch_on_downbeat_only && beat_in_bar != 1);
    if (punch_due) renderer.draw_circle(0.0, 0.0, PUNCH_RADIUS, CLICK_COLOR);
}

bool any_switch_on(const ojson& settings) {
    return overlay_state(settings, "preroll_yellow_bar") ||
           overlay_state(settings, "preroll_green_bar") ||
           overlay_state(settings, "preroll_counter");
}

void draw_with_settings(OverlayRenderer& renderer, double elapsed_time, const Work* next_work,
                        double video_aspect_ratio, double frame_duration_s, const ojson& settings) {
    const StreamerSettings s = streamer_settings(settings);
    // The streamer length and size come from the shared streamer settings; the text scale,
    // position, colour and punch rule have their own fallbacks here.
    draw(renderer, elapsed_time, next_work, video_aspect_ratio, frame_duration_s, s.swipe_duration,
         s.bar_width, s.bar_height, anim_param(settings, "preroll_text_scale", 3.8),
         anim_param(settings, "preroll_text_pos_x", 1.15),
         anim_param(settings, "preroll_text_pos_y", 0.84),
         anim_param_text(settings, "preroll_text_color", "#FFDC64"),
         anim_param_bool(settings, "preroll_punch_on_downbeat_only", false),
         overlay_state(settings, "preroll_yellow_bar"),
         overlay_state(settings, "preroll_green_bar"), overlay_state(settings, "preroll_counter"));
}

}  // namespace tactline::preroll_overlay
