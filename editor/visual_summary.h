#pragma once
// The rows of the "MIDI File Summary": every event of one MIDI file that the
// player shows as an overlay, plus tempo changes, empty bars, the count-in
// and the extra end bars, bar by bar. Plain data, built without widgets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/beatmap.h"
#include "model/interprete_midi.h"
#include "model/json_io.h"
#include "model/limits.h"
#include "model/marker_parser.h"

namespace tactline {

struct VisualEvent {
    int64_t tick = 0;
    int bar = 0;
    std::optional<int> beat;  // none for rows about a whole bar (shown empty)
    std::string description;
    std::optional<ParsedMarker> parsed_marker;  // none: no icon, not "visual"
};

// How far the on-screen counter's bar numbers lie below the file's own:
// after a relative "Start" marker its bar is bar 1 (file bar - offset is the
// counter's bar); 0 without one or with an absolute one. The editor and
// `tactline-cli markers` number bars with it.
int counter_bar_offset(const MidiInspector& analysis);

// The icon of a marker text as the editor shows it: a standard streamer
// takes the downbeat colour on beat 1 (when that colour is in use) and white
// elsewhere. nullopt when the text is not a visual cue.
std::optional<ParsedMarker> marker_icon_for(const std::string& text, int beat,
                                            const ojson& settings);

// The cached rows of one file, from the analysis and its work record built
// without click patterns, extra bars or marker cuts (so bar numbers are the
// file's own). Empty when the cue starts before the timecode origin.
std::vector<VisualEvent> generate_visual_summary_data(const MidiInspector& analysis,
                                                      const Work& untruncated_work,
                                                      const ojson& cue_entry,
                                                      const ojson& settings);

// The rows that depend on the cue's count-in and extra end bars added to the
// cached rows (never cached themselves); an empty list stays empty. `cached_work` is the file's
// work record cut at both markers (the pre-roll anchor), or null.
std::vector<VisualEvent> add_cue_rows(std::vector<VisualEvent> rows, const std::string& file_name,
                                      const ojson& cue_entry, const MidiInspector& analysis,
                                      const Work* cached_work);

// The rows shown: all, or only those with an icon.
std::vector<VisualEvent> filter_summary_rows(const std::vector<VisualEvent>& rows, bool show_all);

// The cached rows of a file: its work record built untruncated and without
// extras, so the rows carry the file's own bar numbers.
std::vector<VisualEvent> summary_rows_for_file(const MidiInspector& analysis,
                                               const std::string& file_name, const ojson& cue_entry,
                                               const ojson& settings);

// What the summary table shows for a file: the cached rows, plus the rows of
// the selected cue (`cue_entry`, null when none) when the file has an
// analysis, filtered by "Show All Measures".
std::vector<VisualEvent> summary_rows_shown(std::vector<VisualEvent> cached,
                                            const std::string& file_name, const ojson* cue_entry,
                                            const MidiInspector* analysis, const Work* cached_work,
                                            bool show_all);

// Consecutive rows of the same bar share one "Bar" cell.
struct BarGroup {
    int first_row = 0;
    int row_count = 1;
    int bar = 0;
};
std::vector<BarGroup> group_rows_by_bar(const std::vector<int>& bars);
std::vector<BarGroup> group_rows_by_bar(const std::vector<VisualEvent>& rows);

// Extra bars shown in the summary are capped: the spin box never goes above
// this, and a hand-edited huge value must not build millions of bars.
inline constexpr long long MAX_SUMMARY_EXTRA_BARS = EXTRA_END_BARS_MAX;

}  // namespace tactline
