/*
 * Builds a preview, an ImportPlan, of what a parsed spotting list would change in a project, one
 * ImportRow per list line, without writing anything. import_project_of first gathers the cue list,
 * the project's timecode format, its origin offset and, optionally, the video length. plan_starts
 * matches each row to exactly one cue by name and proposes a new start text. plan_hits turns rows
 * into MIDI marker events at ticks measured from one cue's start. Both record a skipped row with a
 * warning when a check fails, then call add_errors to fold in the list's own bad lines and notes.
 */
#include "model/spotting_import.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "model/cue_manager.h"
#include "model/limits.h"
#include "model/sequence_processor.h"
#include "model/session_rules.h"
#include "model/settings.h"
#include "model/smf.h"
#include "model/text_utils.h"
#include "model/tick_timeline.h"

namespace tactline {

namespace {

// Action text of every row that changes nothing; skipped() counts rows by their applies flag, not
// by this text.
const char* SKIPPED = "Skipped";

// Only line, name and timecode carry over; the action and warning start empty and applies starts
// false, so each planner must set them.
ImportRow row_of(const SpottingRow& row) {
    return {row.line, row.name, row.timecode, {}, {}, false};
}

// The bad lines of the list, skipped with their reason, in among the rows.
void add_errors(const SpottingList& list, ImportPlan& plan) {
    // Lines the reader could not parse become rows that never apply, and their parse message
    // becomes the warning.
    for (const SpottingError& e : list.errors) {
        plan.rows.push_back({e.line, e.name, e.timecode, SKIPPED, e.message, false});
    }
    // The sort is stable, so a bad line and a row with the same line number keep the order they
    // were appended in: planned rows first.
    std::stable_sort(plan.rows.begin(), plan.rows.end(),
                     [](const ImportRow& a, const ImportRow& b) { return a.line < b.line; });
    // The list's notes go before any the planner added, so a note such as plan_hits' "no bars" one
    // follows them.
    plan.notes.insert(plan.notes.begin(), list.notes.begin(), list.notes.end());
}

// Why a label's time cannot be placed on the picture, or empty.
std::string outside_picture(double display_s, const ImportProject& project) {
    // Example: with an offset of 3600 s, a label at 3599.5 s gives -0.5 s of video time, which is
    // before the origin.
    const double video_s = display_s - project.timecode_offset_s;
    // A millisecond of slack lets a label that rounds to the origin itself pass.
    if (video_s < -0.001) {
        return "before the project's timecode origin (" +
               smpte_whole_frames(project.timecode_offset_s, project.timecode) + ")";
    }
    // The end check runs only when a positive video length is known; a time exactly equal to the
    // length already counts as after the end.
    if (project.video_duration_s && *project.video_duration_s > 0.0 &&
        video_s >= *project.video_duration_s) {
        return "after the end of the video (" +
               smpte_whole_frames(project.timecode_offset_s + *project.video_duration_s,
                                  project.timecode) +
               ")";
    }
    return {};
}

// A start as the project writes it: whole frames unless the time falls between them.
std::string start_text(double display_s, const TimecodeFormat& format) {
    std::string text = seconds_to_smpte(display_s, format);
    // The size guard keeps a bare ".00" from being cut to nothing; only that exact three-character
    // ending is removed.
    if (text.size() > 3 && text.compare(text.size() - 3, 3, ".00") == 0) {
        text.resize(text.size() - 3);
    }
    return text;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::string entry_start_text(const ojson& entry) {
    // Empty for a non-object entry or a missing or non-string start field; callers treat empty as
    // "no start set".
    if (!entry.is_object()) return {};
    auto it = entry.find("start_time_smpte");
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string duration_text(double seconds) {
    // Negative input is clamped to zero and the fraction is dropped, and the minutes are not
    // folded into hours: 125.7 gives "2:05" and 3700 gives "61:40".
    const long long whole = static_cast<long long>(std::floor(std::max(0.0, seconds)));
    return format_text("%lld:%02lld", whole / 60, whole % 60);
}

}  // namespace

std::optional<ImportMode> parse_import_mode(const std::string& text) {
    if (text == "starts") return ImportMode::starts;
    if (text == "hits") return ImportMode::hits;
    return std::nullopt;
}

std::optional<HitStyle> parse_hit_style(const std::string& text) {
    if (text == "plain") return HitStyle::plain;
    if (text == "punch") return HitStyle::punch;
    if (text == "streamer") return HitStyle::streamer;
    return std::nullopt;
}

std::string hit_marker_text(const std::string& name, HitStyle style) {
    const char* prefix = style == HitStyle::punch      ? "StandardPunch"
                         : style == HitStyle::streamer ? "StandardStreamer<punch>"
                                                       : "";
    // Plain style returns the name unchanged, even when it is empty; the other styles give the
    // bare prefix for an empty name.
    if (style == HitStyle::plain) return name;
    return name.empty() ? prefix : std::string(prefix) + " " + name;
}

ImportProject import_project_of(const ojson& project_file, std::optional<double> video_duration_s) {
    ImportProject project;
    project.cues = cue_list(project_file);
    // A working copy, so the frame rate can be rewritten; a non-object project file reads as an
    // object with no settings.
    ojson settings = project_file.is_object() ? project_file : ojson::object();
    if (auto rate = settings_frame_rate(settings)) {
        // The limited rate is written back before the format is derived, so the counting and the
        // origin both use the rate the project can actually hold.
        settings["frame_rate"] = limited_frame_rate(*rate);
    }
    project.timecode = settings_timecode_format(settings);
    project.timecode_offset_s = timecode_origin_of(settings, project.timecode).offset_s();
    project.video_duration_s = video_duration_s;
    return project;
}

std::vector<size_t> cues_matching(const ojson& cues, const std::string& name) {
    // Blanks are trimmed and ASCII case is folded on both sides; an empty name or a non-array cue
    // list matches nothing.
    const std::string wanted = ascii_lower(trim_blanks(name));
    std::vector<size_t> found;
    if (wanted.empty() || !cues.is_array()) return found;
    for (size_t i = 0; i < cues.size(); ++i) {
        const std::string file = cue_file_name(cues[i]);
        // A cue without a file name can never match.
        if (file.empty()) continue;
        const std::string title = strip_last_extension(file);
        // One equal form is enough, and each cue is pushed at most once, so the result's size is
        // the number of distinct matching cues.
        if (wanted == ascii_lower(cue_number_from_title(title)) || wanted == ascii_lower(title) ||
            wanted == ascii_lower(file)) {
            found.push_back(i);
        }
    }
    return found;
}

size_t ImportPlan::skipped() const {
    // Counts every row whose applies flag is false: lines the reader rejected, failed checks and
    // starts that would not change.
    return static_cast<size_t>(
        std::count_if(rows.begin(), rows.end(), [](const ImportRow& r) { return !r.applies; }));
}

ImportPlan plan_starts(const SpottingList& list, const ImportProject& project) {
    ImportPlan plan;
    plan.mode = ImportMode::starts;
    // The first row naming a cue sets it; a later one is reported.
    std::map<size_t, int> set_by_line;
    for (const SpottingRow& row : list.rows) {
        ImportRow out = row_of(row);
        out.action = SKIPPED;
        const auto matches = cues_matching(project.cues, row.name);
        // The checks run in a fixed order (no match, several matches, already set, outside the
        // picture), and the first that fails gives the warning.
        if (matches.empty()) {
            out.warning = "No cue matches " + quoted(row.name) + ".";
        } else if (matches.size() > 1) {
            out.warning = quoted(row.name) + " matches " + std::to_string(matches.size()) +
                          " cues; name one by its file name.";
        } else if (auto it = set_by_line.find(matches[0]); it != set_by_line.end()) {
            out.warning = "The start of " + cue_file_name(project.cues[matches[0]]) +
                          " is already set by line " + std::to_string(it->second) + ".";
        } else if (auto where = outside_picture(row.seconds, project); !where.empty()) {
            out.warning = "The time is " + where + ".";
        } else {
            const size_t index = matches[0];
            // Recorded before the comparison, so a row that leaves the start unchanged still
            // claims the cue and a later row naming it is reported.
            set_by_line[index] = row.line;
            const std::string file = cue_file_name(project.cues[index]);
            const std::string text = start_text(row.seconds, project.timecode);
            const std::string old = entry_start_text(project.cues[index]);
            // Compared as seconds rather than as text, so two spellings of the same instant count
            // as unchanged; a cue with no stored start always changes.
            const bool same =
                !old.empty() && std::abs(smpte_to_seconds(old, project.timecode) -
                                         smpte_to_seconds(text, project.timecode)) < 1e-9;
            out.applies = !same;
            out.action = same ? "Start of " + file + " stays " + old
                              : "Set start of " + file + " to " + text +
                                    (old.empty() ? std::string() : " (was " + old + ")");
            if (same) {
                out.action = SKIPPED;
                out.warning = "The start of " + file + " is already " + old + ".";
            } else {
                // Only changed cues are listed in starts, as the pair (file name, new start text).
                plan.starts.emplace_back(file, text);
            }
        }
        plan.rows.push_back(std::move(out));
    }
    add_errors(list, plan);
    return plan;
}

ImportPlan plan_hits(const SpottingList& list, const ImportProject& project, size_t cue_index,
                     const MidiInspector& analysis, HitStyle style) {
    ImportPlan plan;
    plan.mode = ImportMode::hits;
    // An index outside the cue list gives a null entry, so the cue file and its start read from
    // nothing.
    const ojson entry = cue_index < project.cues.size() ? project.cues[cue_index] : ojson();
    plan.cue_file = cue_file_name(entry);
    plan.markers = analysis.marker_events;
    const std::string start = entry_start_text(entry);
    const double cue_start_s = smpte_to_seconds(start, project.timecode);
    const TickTimeline timeline(analysis);
    // Time zero of the work is its Start marker when it has one.
    const double zero_s =
        analysis.start_marker_tick ? timeline.seconds_at(*analysis.start_marker_tick) : 0.0;
    // Length of the cue's work, used to decide whether a bar and beat are shown and whether the
    // row gets the "after the end" warning.
    const double work_s = cue_work_data(analysis, entry).duration_seconds;
    const bool has_bars = !analysis.bar_start_ticks.empty();
    if (!has_bars) plan.notes.push_back(plan.cue_file + " has no bars to place markers in.");

    // An edit list's edits are hits only when it marks nothing else.
    const bool edits_are_hits = std::none_of(list.rows.begin(), list.rows.end(), [](const auto& r) {
        return r.kind == "locator" || r.kind == "marker";
    });
    for (const SpottingRow& row : list.rows) {
        ImportRow out = row_of(row);
        out.action = SKIPPED;
        const std::string text = hit_marker_text(row.name, style);
        if (row.kind == "event" && !edits_are_hits) {
            out.warning = "An edit of the list, not one of its markers.";
            plan.rows.push_back(std::move(out));
            continue;
        }
        // Example: a cue starting at 3610 s and a row at 3612.5 s give an offset of 2.5 s; with a
        // Start marker at 1.0 s, the tick nearest 3.5 s is used.
        const double offset_s = row.seconds - cue_start_s;
        if (!has_bars) {
            out.warning = plan.cue_file + " has no bars.";
        } else if (text.empty()) {
            out.warning = "The row has no name to write as a marker.";
        } else if (latin1_to_utf8(utf8_to_latin1(text)) != text) {
            out.warning =
                quoted(row.name) + " holds characters a MIDI marker cannot store (Latin-1 only).";
        } else if (!hit_kind(text)) {
            out.warning = quoted(text) +
                          " would be read as a Start, End or click marker; choose the punch or "
                          "streamer style.";
        } else if (auto where = outside_picture(row.seconds, project); !where.empty()) {
            out.warning = "The time is " + where + ".";
        } else if (offset_s < -1e-9) {
            out.warning = "The time is before the start of " + plan.cue_file + " (" + start + ").";
        } else {
            const int64_t tick = timeline.nearest_tick(zero_s + offset_s);
            // plan.markers already holds markers added by earlier rows, so a repeated row at the
            // same tick with the same text adds only one marker.
            const bool present =
                std::any_of(plan.markers.begin(), plan.markers.end(),
                            [&](const MarkerEvent& m) { return m.tick == tick && m.text == text; });
            if (present) {
                out.warning = quoted(text) + " is already at tick " + std::to_string(tick) + ".";
            } else {
                const auto [bar, beat] = analysis._tick_to_bar_beat(tick);
                out.applies = true;
                out.action = "Add marker " + quoted(text) + " at tick " + std::to_string(tick);
                // Bar and beat are shown only for ticks that map to both and lie within the work.
                if (bar && beat && offset_s <= work_s) {
                    out.action += format_text(" (bar %d, beat %d)", *bar, *beat);
                }
                // A marker past the work's end is still added; the warning says only that it shows
                // with more extra end bars.
                if (offset_s > work_s + 1e-9) {
                    out.warning = "After the end of " + plan.cue_file + " (" +
                                  duration_text(work_s) +
                                  "); it shows only with more extra end bars.";
                }
                plan.markers.push_back({tick, text});
                plan.new_markers.push_back({tick, text});
                ++plan.added;
            }
        }
        plan.rows.push_back(std::move(out));
    }
    // Stable by tick, so markers sharing a tick keep their order: the file's own ones first, then
    // new ones in row order.
    std::stable_sort(plan.markers.begin(), plan.markers.end(),
                     [](const MarkerEvent& a, const MarkerEvent& b) { return a.tick < b.tick; });
    add_errors(list, plan);
    return plan;
}

}  // namespace tactline
