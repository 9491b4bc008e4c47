/*
 * Builds the rows of a cue's visual summary table. generate_visual_summary_data turns a work's
 * bars into tick-sorted events: markers and click modes, time-signature changes, tempo changes,
 * downbeat circles, and placeholders for bars with nothing. summary_rows_for_file feeds it the
 * file's untruncated work, and the editor caches that result per file. summary_rows_shown then
 * adds the cue's own pre-roll and extra-bar rows to a copy and filters it. group_rows_by_bar gives
 * the runs of rows per bar that the table merges into one spanned cell.
 */
#include "editor/visual_summary.h"

#include <algorithm>
#include <set>

#include "editor/sequence_rules.h"
#include "model/click_modes.h"
#include "model/color.h"
#include "model/cue_manager.h"
#include "model/log.h"
#include "model/settings.h"
#include "model/text_utils.h"
#include "model/time_utils.h"
#include "render/color_names.h"

namespace tactline {
namespace {

// Bars are numbered from 1 into the inspector's list of bar start ticks, so bar 3 reads index 2; a
// bar outside that list is computed as its first beat.
int64_t bar_start_tick(const MidiInspector& analysis, int bar_number) {
    if (bar_number >= 1 && static_cast<size_t>(bar_number) <= analysis.bar_start_ticks.size()) {
        return analysis.bar_start_ticks[static_cast<size_t>(bar_number) - 1];
    }
    return analysis._bar_beat_to_tick(bar_number, 1);
}

Rgba8 colour_setting(const ojson& settings, const char* key, const char* fallback) {
    // The fallback must be a colour parse_hex_color accepts, since its result is dereferenced
    // without a check.
    const Rgba8 fallback_colour = *parse_hex_color(fallback);
    return hex_to_rgba8(anim_param_text(settings, key, fallback), fallback_colour);
}

ParsedMarker streamer(Rgba8 colour, bool has_punch) {
    ParsedMarker m;
    m.marker_type = MarkerType::STREAMER;
    m.is_custom = true;
    m.color = colour;
    m.has_punch = has_punch;
    m.punch_is_colored = false;
    return m;
}

void sort_by_tick(std::vector<VisualEvent>& rows) {
    // Stable, so rows at one tick keep the order they were added in: markers, time-signature
    // change, tempo, circle, then empty-bar rows.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const VisualEvent& a, const VisualEvent& b) { return a.tick < b.tick; });
}

}  // namespace

std::string hit_note(const VisualEvent& row) {
    if (!row.hit) return {};
    // A frames_off of 1.5 reads "+1.50 fr · " followed by the hit's class.
    return format_text("%+.2f fr · %s", row.hit->frames_off, row.hit->hit_class.c_str());
}

int counter_bar_offset(const MidiInspector& analysis) {
    // The rule by which the work's bars are renumbered from its Start marker.
    if (!analysis.start_marker_tick) return 0;
    const auto parsed = parse_marker_text(analysis.start_marker_text.value_or(""));
    // A Start marker whose text parses as not relative keeps the file's numbering; one whose text
    // does not parse is renumbered.
    if (parsed && !parsed->start_is_relative) return 0;
    const std::optional<int> bar = analysis._tick_to_bar_beat(*analysis.start_marker_tick).first;
    // With the Start marker in bar 5 the offset is 4, so bar 5 is counted as bar 1.
    return bar ? *bar - 1 : 0;
}

std::optional<ParsedMarker> marker_icon_for(const std::string& text, int beat,
                                            const ojson& settings) {
    std::optional<ParsedMarker> parsed = parse_marker_text(text);
    // Only built-in streamers are recoloured; custom ones keep their own colour.
    if (parsed && parsed->marker_type == MarkerType::STREAMER && !parsed->is_custom) {
        const bool use_downbeat = anim_param_bool(settings, "use_downbeat_color", true);
        // Read as the marker overlay reads it, so the icon has the colour on screen.
        parsed->color = beat == 1 && use_downbeat ? to_8bit(color_name_or_black(anim_param_text(
                                                        settings, "downbeat_color", "#9400D3")))
                                                  : Rgba8{};
    }
    return parsed;
}

std::vector<VisualEvent> generate_visual_summary_data(const MidiInspector& analysis,
                                                      const Work& work, const ojson& cue_entry,
                                                      const ojson& settings) {
    const TimecodeFormat fps = editor_timecode(settings);
    const double video_time = smpte_to_seconds(cue_start_text(cue_entry, "00:00:00:00"), fps) -
                              editor_timecode_offset_s(settings, fps);
    // A cue starting more than 1 ms before video time zero gets no summary at all, and the empty
    // result also makes add_cue_rows add nothing.
    if (video_time < -0.001) {
        log(
            format_text("🎨 [Visual Summary] Cue '%s' ignorado porque su tiempo de inicio "
                        "(%.2fs) es anterior al inicio del vídeo.",
                        cue_file_name(cue_entry).c_str(), video_time));
        return {};
    }

    std::vector<VisualEvent> rows;
    if (overlay_state(settings, "marker_overlay")) {
        for (const Bar& bar : work.bars) {
            for (const MarkerEntry& marker : bar.markers) {
                const auto parsed = marker_icon_for(marker.text, marker.beat_in_bar, settings);
                const int64_t tick = analysis._bar_beat_to_tick(bar.bar_number, marker.beat_in_bar);
                // Text that is not a drawable marker yields a row only as a click mode or a
                // click-mode warning; anything else is left out.
                if (!parsed) {
                    // Click modes draw nothing themselves but change what is heard and shown.
                    if (const auto mode = click_mode_marker(marker.text)) {
                        rows.push_back({tick, bar.bar_number, marker.beat_in_bar,
                                        std::string("Click Mode: ") + click_mode_label(*mode),
                                        std::nullopt});
                    } else if (const auto warning = click_mode_marker_warning(marker.text)) {
                        rows.push_back({tick, bar.bar_number, marker.beat_in_bar,
                                        "\u26a0 " + *warning, std::nullopt});
                    }
                    continue;
                }
                std::string description = parsed->marker_type == MarkerType::END
                                              ? "End Marker"
                                              : "Marker: " + marker.text;
                if (!parsed->warning.empty()) description += " (\u26a0 " + parsed->warning + ")";
                rows.push_back(
                    {tick, bar.bar_number, marker.beat_in_bar, std::move(description), parsed});
                // Hit markers also carry the hit_distance of their time within the work, measured
                // at the true frame rate.
                if (hit_kind(marker.text)) {
                    rows.back().hit = hit_distance(marker.time_s, work, fps.true_fps());
                }
            }
        }
    }

    if (overlay_state(settings, "time_signature_overlay")) {
        const ParsedMarker ts_streamer =
            streamer(colour_setting(settings, "ts_streamer_color", "#3399FF"),
                     overlay_state(settings, "ts_streamer_punch"));
        std::optional<TimeSignature> running;
        for (const Bar& bar : work.bars) {
            // Only a change from the previous bar adds a row, so the first bar never does.
            if (running && bar.time_signature != *running) {
                rows.push_back({bar_start_tick(analysis, bar.bar_number), bar.bar_number, 1,
                                format_text("Time Sig Change to %d/%d", bar.time_signature[0],
                                            bar.time_signature[1]),
                                ts_streamer});
            }
            running = bar.time_signature;
        }
    }

    // Tempo rows do not depend on any overlay setting.
    for (const Bar& bar : work.bars) {
        for (const TempoChange& change : bar.tempo_changes) {
            rows.push_back({change.tick, bar.bar_number, change.beat_in_bar,
                            format_text("Tempo Change to %.2f BPM", change.bpm), std::nullopt});
        }
    }

    // Every bar gets a circle row, so while this overlay is on, no bar counts as empty below.
    if (overlay_state(settings, "circle_overlay")) {
        ParsedMarker circle;
        circle.marker_type = MarkerType::PUNCH;
        for (const Bar& bar : work.bars) {
            rows.push_back({bar_start_tick(analysis, bar.bar_number), bar.bar_number, 1,
                            "Downbeat Circle", circle});
        }
    }

    std::set<int> bars_with_rows;
    for (const VisualEvent& row : rows) bars_with_rows.insert(row.bar);
    std::set<int> empty_bars;
    for (const Bar& bar : work.bars) {
        // Bars numbered 0 or less never get a placeholder, and a row of any kind keeps a bar from
        // counting as empty.
        if (bar.bar_number > 0 && !bars_with_rows.count(bar.bar_number)) {
            empty_bars.insert(bar.bar_number);
        }
    }
    for (int bar_number : empty_bars) {
        rows.push_back({bar_start_tick(analysis, bar_number), bar_number, std::nullopt,
                        "(No events in this measure)", std::nullopt});
    }

    sort_by_tick(rows);
    return rows;
}

std::vector<VisualEvent> add_cue_rows(std::vector<VisualEvent> rows, const std::string& file_name,
                                      const ojson& cue_entry, const MidiInspector& analysis,
                                      const Work* cached_work) {
    // An empty list is a cue the summary ignores (it starts before the
    // timecode origin) or a file without bars: nothing of the cue is shown.
    if (rows.empty()) return rows;
    // Taken before the cue's own rows are added.
    int last_cached_bar = 0;
    bool has_start_marker = false;
    for (const VisualEvent& row : rows) {
        last_cached_bar = std::max(last_cached_bar, row.bar);
        if (row.parsed_marker && row.parsed_marker->marker_type == MarkerType::START) {
            has_start_marker = true;
        }
    }

    const long long count_in =
        std::min(cue_whole(cue_entry, "count_in_bars", 0), COUNT_IN_BARS_MAX);
    // The pre-roll row needs all of these: the entry is this file's cue, the count is positive
    // (capped at COUNT_IN_BARS_MAX), there is no Start marker row, and a cached work has a first
    // beat. The row sits on that beat.
    if (cue_file_name(cue_entry) == file_name && count_in > 0 && !has_start_marker && cached_work &&
        !cached_work->bars.empty() && !cached_work->bars.front().beats.empty()) {
        const Bar& first_bar = cached_work->bars.front();
        const Beat& first_beat = first_bar.beats.front();
        rows.push_back({first_beat.tick, first_bar.bar_number, first_beat.display_beat_in_bar,
                        format_text("Pre-roll (%lld bars)", count_in),
                        streamer(Rgba8{0x66, 0xFF, 0x66, 255}, false)});
    }

    const long long extra = cue_whole(cue_entry, "extra_end_bars", 0);
    if (extra > 0) {
        const ojson patterns = cue_click_patterns(cue_entry);
        const Work with_extra =
            analysis.generar_work_data(strip_last_extension(file_name), &patterns, false, true,
                                       std::min(extra, MAX_SUMMARY_EXTRA_BARS));
        for (const Bar& bar : with_extra.bars) {
            // Only bars past the highest one already shown are added. With rows up to bar 32 and 2
            // extra bars, bars numbered above 32 are listed; a bar without beats sits at tick 0.
            if (bar.bar_number <= last_cached_bar) continue;
            rows.push_back({bar.beats.empty() ? 0 : bar.beats.front().tick, bar.bar_number,
                            std::nullopt, "(Extra Bar)", std::nullopt});
        }
    }

    sort_by_tick(rows);
    return rows;
}

std::vector<VisualEvent> filter_summary_rows(const std::vector<VisualEvent>& rows, bool show_all) {
    // Without show_all, only rows with a marker icon remain: markers, time-signature changes,
    // circles and the pre-roll. Tempo, click-mode, extra-bar and empty-bar rows drop out.
    if (show_all) return rows;
    std::vector<VisualEvent> shown;
    for (const VisualEvent& row : rows) {
        if (row.parsed_marker) shown.push_back(row);
    }
    return shown;
}

std::vector<VisualEvent> summary_rows_for_file(const MidiInspector& analysis,
                                               const std::string& file_name, const ojson& cue_entry,
                                               const ojson& settings) {
    const Work untruncated =
        analysis.generar_work_data(strip_last_extension(file_name), nullptr, false, false, 0);
    return generate_visual_summary_data(analysis, untruncated, cue_entry, settings);
}

std::vector<VisualEvent> summary_rows_shown(std::vector<VisualEvent> cached,
                                            const std::string& file_name, const ojson* cue_entry,
                                            const MidiInspector* analysis, const Work* cached_work,
                                            bool show_all) {
    // The cached rows arrive by value, so adding the cue's rows never changes the cache. Without
    // an entry or an analysis, the rows are only filtered.
    if (cue_entry && analysis) {
        cached = add_cue_rows(std::move(cached), file_name, *cue_entry, *analysis, cached_work);
    }
    return filter_summary_rows(cached, show_all);
}

std::vector<BarGroup> group_rows_by_bar(const std::vector<int>& bars) {
    std::vector<BarGroup> groups;
    for (size_t i = 0; i < bars.size(); ++i) {
        // Only adjacent rows merge: bars [1, 1, 2, 1] give groups starting at rows 0, 2 and 3,
        // with counts 2, 1 and 1.
        if (!groups.empty() && groups.back().bar == bars[i]) {
            ++groups.back().row_count;
        } else {
            groups.push_back({static_cast<int>(i), 1, bars[i]});
        }
    }
    return groups;
}

std::vector<BarGroup> group_rows_by_bar(const std::vector<VisualEvent>& rows) {
    std::vector<int> bars;
    bars.reserve(rows.size());
    for (const VisualEvent& row : rows) bars.push_back(row.bar);
    return group_rows_by_bar(bars);
}

}  // namespace tactline
