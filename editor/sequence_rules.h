#pragma once
// The sequence editor's computations that need no widget: reading cue entries
// tolerantly, ordering the cue list, end times, checking the manual edit
// fields and flagging cues that start outside the video or overlap.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/beatmap.h"
#include "model/interprete_midi.h"
#include "model/json_io.h"
#include "model/sequence_processor.h"
#include "model/time_utils.h"

namespace tactline {

// Shown instead of an end time when the file has no analysis.
inline constexpr const char* UNKNOWN_END_TIME = "??:??:??:??";
// Shown instead of an end time when the cue's file is not in the project
// folder (its entry keeps every setting until the file comes back).
inline constexpr const char* FILE_MISSING = "File missing";

// --- Cue entry fields (hand-edited files may hold anything) ---

// The entry's `start_time_smpte` when it is a text; `fallback` when missing.
// Any other value is shown as its JSON text (and converts to 0 s).
std::string cue_start_text(const ojson& entry, const std::string& fallback);
// A whole number; reals are truncated; `fallback` when missing or not a number.
long long cue_whole(const ojson& entry, const char* key, long long fallback);
bool cue_flag(const ojson& entry, const char* key, bool fallback);
// The entry's `click_patterns` when it is an object, else an empty object.
ojson cue_click_patterns(const ojson& entry);

// --- Settings ---

// The record's frame rate, 24.0 when it has none.
double editor_frame_rate(const ojson& settings);
// Display time minus video time of the project's timecode origin.
double editor_timecode_offset_s(const ojson& settings, const TimecodeFormat& frame_rate);
// The settings record's frame rate (24.0 when absent) with its counting.
TimecodeFormat editor_timecode(const ojson& settings);

// --- Ordering ---

// Seconds used to order an entry; a missing start sorts last.
double cue_sort_seconds(const ojson& entry, const TimecodeFormat& frame_rate);
// Stable sort of a cue list by start time (a non-array is left alone).
void sort_cues_by_start(ojson& cues, const TimecodeFormat& frame_rate);

// --- Work records ---

// The editor's work record of a file: cut at its start and end markers, with
// the cue's click patterns and no extra end bars (they are always added
// separately, once). Its duration is the cue's natural duration.
Work editor_work_record(const MidiInspector& analysis, const std::string& file_name,
                        const ojson& cue_entry);

// --- End times ---

// Durations of cues' works already computed, by file name. An entry's extra
// end bars and click patterns are part of the key; forget a file when it is
// analysed again.
class PlacedDurationCache {
public:
    double duration_s(const std::string& file_name, const MidiInspector& analysis,
                      const ojson& entry);
    void forget(const std::string& file_name) { items_.erase(file_name); }
    void clear() { items_.clear(); }

private:
    struct Item {
        ojson key;
        double duration_s;
    };
    std::map<std::string, Item> items_;
};

// The one end time of a cue, in display time: its start plus the duration of
// the work the beatmap places for it (extra end bars included, the work cut
// at the file's End marker, which drops those bars). nullopt without an
// analysis. The cue table and the overlap check both use it.
std::optional<double> cue_end_time_s(const ojson& entry, const MidiInspector* analysis,
                                     const TimecodeFormat& frame_rate,
                                     PlacedDurationCache* cache = nullptr);
// Whole-frame text of an end time, or UNKNOWN_END_TIME.
std::string end_time_text(const std::optional<double>& seconds, const TimecodeFormat& frame_rate);

// --- The cue table ---

// One row of the cue table as shown.
struct CueTableRow {
    std::string file_name;  // "Invalid Entry" when the entry has none
    std::string start;      // the start text as stored, "00:00:00:00" when missing
    std::optional<double> end_s;
    std::string end;  // whole-frame text of end_s, or UNKNOWN_END_TIME
    // A stored start that breaks the timecode's rules (a hand edit): read as
    // it stands, and said so: "Start 01:00:06:30 is not a timecode at 24 fps
    // (frames 30 are not below 24); it is read as 01:00:07:06".
    std::optional<std::string> start_warning;
    // Stored values that are not used as they stand (out of range, a file
    // outside the project folder), one line each; the row is flagged.
    std::vector<std::string> warnings;
};
// The `start_warning` of a row (nullopt for a start within the rules).
std::optional<std::string> cue_start_warning(const ojson& entry, const TimecodeFormat& frame_rate);
CueTableRow cue_table_row(const ojson& entry, const MidiInspector* analysis,
                          const TimecodeFormat& frame_rate, PlacedDurationCache* durations);

// --- "Apply Changes" ---

struct CueEditCheck {
    std::vector<std::string> errors;         // in the order they are shown
    std::string start_time;                  // trimmed, as typed
    ojson click_patterns = ojson::object();  // time signature as typed -> "2, 3, 2"
};
// With a counting, the start's fields are also checked against its ranges
// (frames below the frames per labelled second, no skipped drop-frame label).
CueEditCheck check_cue_edit(const std::string& start_text, const std::string& patterns_text,
                            const std::optional<TimecodeFormat>& timecode = std::nullopt);
// The warning text that lists the errors.
std::string cue_edit_error_text(const std::vector<std::string>& errors);

// --- Sequence validation ---

struct SequenceCheckInputs {
    const ojson* settings = nullptr;
    double video_duration_s = 0.0;
    const InspectorCache* analyses = nullptr;
    PlacedDurationCache* durations = nullptr;
    // Whether a cue's file is absent from the project folder; such a cue is
    // flagged and takes no part in the overlap check.
    std::function<bool(const std::string&)> file_missing;
};
// Resets and recomputes `is_overlapped` / `overlap_reason` of every entry.
void flag_sequence(ojson& cues, const SequenceCheckInputs& in);
// The entry's `overlap_reason` when it is a text, else `fallback`.
std::string cue_overlap_reason(const ojson& entry, const std::string& fallback = "");
// The reason a cue whose file is missing is flagged with.
std::string file_missing_reason(const std::string& file_name);
// The tooltip of a flagged cue's cells in the cue table.
std::string cue_flag_tooltip(const std::string& reason);

}  // namespace tactline
