#pragma once
// What importing a spotting list into a project would do, row by row, before
// anything is written: `starts` sets the start of each cue a row names,
// `hits` turns rows into markers of one cue's MIDI file. Pure; the command
// line and the launcher's dialog apply a plan through the project file and
// the marker store.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/interprete_midi.h"
#include "model/json_io.h"
#include "model/spotting_list.h"
#include "model/time_utils.h"

namespace tactline {

enum class ImportMode { starts, hits };
enum class HitStyle { plain, punch, streamer };
std::optional<ImportMode> parse_import_mode(const std::string& text);
std::optional<HitStyle> parse_hit_style(const std::string& text);

// A hit's marker text: "GUNSHOT", "StandardPunch GUNSHOT" or
// "StandardStreamer<punch> GUNSHOT".
std::string hit_marker_text(const std::string& name, HitStyle style);

// What a plan reads from the project.
struct ImportProject {
    ojson cues = ojson::array();     // the stored cue list
    TimecodeFormat timecode;         // the project's own counting, for cue starts
    double timecode_offset_s = 0.0;  // display time minus video time
    std::optional<double> video_duration_s;
};
// From a project file (its frame rate, counting and origin).
ImportProject import_project_of(const ojson& project_file,
                                std::optional<double> video_duration_s = std::nullopt);

// Indices of the cues a name matches, case-insensitively: the cue number
// read from the title, the title (the file name without extension) or the
// file name.
std::vector<size_t> cues_matching(const ojson& cues, const std::string& name);

// One row of the list (or one bad line) and what the import does with it.
struct ImportRow {
    int line = 0;
    std::string name;
    std::string timecode;
    std::string action;   // what it will do ("Skipped" when nothing)
    std::string warning;  // why it is skipped, or what to look at
    bool applies = false;
};

struct ImportPlan {
    ImportMode mode = ImportMode::starts;
    std::vector<ImportRow> rows;     // file order, bad lines included
    std::vector<std::string> notes;  // about the whole list
    // starts: (file name, new start text) for each cue that changes.
    std::vector<std::pair<std::string, std::string>> starts;
    // hits: the cue's file, its whole new marker list and the new ones alone.
    std::string cue_file;
    std::vector<MarkerEvent> markers;
    std::vector<MarkerEvent> new_markers;
    size_t added = 0;

    bool changes_anything() const { return !starts.empty() || added > 0; }
    size_t skipped() const;
};

ImportPlan plan_starts(const SpottingList& list, const ImportProject& project);
// `cue_index` names the cue in `project.cues`; `analysis` is its MIDI file's.
// The edits of an edit list that also has locators or markers are not hits.
ImportPlan plan_hits(const SpottingList& list, const ImportProject& project, size_t cue_index,
                     const MidiInspector& analysis, HitStyle style);

}  // namespace tactline
