// Sub-commands that print what the editor and the measure navigator show, from
// the same widget-free code the windows use. Nothing is written into the project.
#include <algorithm>
#include <filesystem>
#include <string>

#include "cli/project_input.h"
#include "cli/registry.h"
#include "editor/marker_icon_shapes.h"
#include "editor/sequence_rules.h"
#include "editor/visual_summary.h"
#include "model/color.h"
#include "model/cue_manager.h"
#include "model/limits.h"
#include "model/project_analysis.h"
#include "model/sequence_processor.h"
#include "model/settings.h"
#include "model/time_utils.h"
#include "windows/navigator_rows.h"

namespace tactline::cli {
namespace fs = std::filesystem;

namespace {

constexpr const char* CUES_USAGE = "cues PROJECT_DIR [--video-duration S]";
constexpr const char* NAVIGATOR_USAGE = "navigator PROJECT_DIR [--video-duration S]";
constexpr const char* SUMMARY_USAGE = "summary PROJECT_DIR FILE.mid [--all]";

// A project as the launcher holds it once opened: the settings record merged
// from the defaults, the cue list sorted by start and every cue file analysed.
struct OpenedProject {
    fs::path dir;
    ojson settings;
    // Replaced in open_project by the project's own rate and counting.
    TimecodeFormat frame_rate{24.0};  // with the project's counting
    ojson cues = ojson::array();
    // Keyed by cue file name; a file that could not be analysed has no entry.
    InspectorCache analyses;
};

// The order of steps matters: the timecode format is read from the merged settings, the cues are
// sorted with that format, and the analysis runs over the sorted list.
OpenedProject open_project(const std::string& dir_text) {
    OpenedProject project;
    project.dir = project_directory(dir_text);
    const ojson stored = load_project_file(project.dir);
    project.settings = merged_project_settings(default_settings(), stored);
    project.frame_rate = editor_timecode(project.settings);
    // The cue list comes from the stored file, not from the merged settings.
    project.cues = cue_list(stored);
    sort_cues_by_start(project.cues, project.frame_rate);
    project.analyses = analyze_cue_files(project.dir, project.cues);
    return project;
}

double video_duration_option(Args& args) {
    const auto text = args.take_option("--video-duration");
    // Without the option the duration is 0.0.
    if (!text) return 0.0;
    const double seconds = parse_real(*text, "--video-duration");
    // Negatives and NaN fail this test.
    if (!(seconds >= 0.0)) throw UsageError("--video-duration must be 0 or more");
    return seconds;
}

int cmd_navigator(Args& args) {
    const double video_duration = video_duration_option(args);
    const auto pos = args.positionals(1, NAVIGATOR_USAGE);
    const OpenedProject project = open_project(pos[0]);
    // The beatmap reuses the analyses made in open_project instead of reading each file again.
    const Beatmap beatmap = generate_settings_beatmap(project.dir, project.cues, project.settings,
                                                      &project.analyses, video_duration, {});
    // The timecode origin's offset in seconds, passed so that rows can carry seek times.
    const double offset = timecode_origin_from_settings(project.settings).offset_s();

    ojson doc = ojson::array();
    for (const NavigatorWorkRows& work : navigator_rows(beatmap, offset)) {
        ojson rows = ojson::array();
        for (const NavigatorBarRow& bar : work.bars) {
            ojson row;
            row["label"] = bar.label;
            row["start"] = bar.start_smpte;
            row["seek_s"] = bar.video_s;
            rows.push_back(std::move(row));
        }
        ojson item;
        item["title"] = work.title;
        item["rows"] = std::move(rows);
        doc.push_back(std::move(item));
    }
    print_document(doc);
    return EXIT_OK;
}

int cmd_cues(Args& args) {
    const double video_duration = video_duration_option(args);
    const auto pos = args.positionals(1, CUES_USAGE);
    // Not const, because flag_sequence writes its flags into these cue entries.
    OpenedProject project = open_project(pos[0]);
    PlacedDurationCache durations;
    // As the editor flags them: a cue whose file is not in the folder too.
    const auto file_missing = [&project](const std::string& name) {
        std::error_code ec;
        return !std::filesystem::is_regular_file(project.dir / name, ec);
    };
    // Flagging must run before the loop, which reads is_overlapped and the overlap reason back
    // from each entry; the durations cache filled here is also handed to cue_table_row.
    flag_sequence(project.cues,
                  {&project.settings, video_duration, &project.analyses, &durations, file_missing});

    ojson doc = ojson::array();
    for (const ojson& entry : project.cues) {
        const std::string file_name = cue_file_name(entry);
        const auto analysis = project.analyses.find(file_name);
        // A cue whose file has no analysis is passed as nullptr.
        const CueTableRow shown = cue_table_row(
            entry, analysis == project.analyses.end() ? nullptr : analysis->second.get(),
            project.frame_rate, &durations);
        const bool flagged = cue_flag(entry, "is_overlapped", false);
        const std::string reason = cue_overlap_reason(entry);
        ojson row;
        row["file_name"] = shown.file_name;
        row["start"] = shown.start;
        row["end"] = shown.end;
        row["start_s"] = smpte_to_seconds(shown.start, project.frame_rate);
        // null when the row has no end time.
        row["end_s"] = shown.end_s ? ojson(*shown.end_s) : ojson(nullptr);
        row["count_in_bars"] = cue_count_in_bars(entry);
        row["extra_end_bars"] = cue_extra_end_bars(entry);
        row["is_overlapped"] = flagged;
        row["overlap_reason"] = reason;
        // Warnings are listed in a fixed order: the overlap tooltip, then the row's own warnings,
        // then the start warning with a "Warning: " prefix.
        ojson warnings = ojson::array();
        if (flagged) warnings.push_back(cue_flag_tooltip(reason));
        for (const std::string& line : shown.warnings) warnings.push_back(line);
        if (shown.start_warning) warnings.push_back("Warning: " + *shown.start_warning);
        row["warnings"] = std::move(warnings);
        doc.push_back(std::move(row));
    }
    print_document(doc);
    return EXIT_OK;
}

const char* shape_kind(IconShape::Kind kind) {
    // Any kind other than Bar is printed as "circle".
    return kind == IconShape::Kind::Bar ? "bar" : "circle";
}

ojson icon_json(const std::optional<ParsedMarker>& marker) {
    ojson shapes = ojson::array();
    // An event without a marker gets an empty array, not null.
    if (!marker) return shapes;
    // The icon widget's own minimum size: positions differ with the cell, the
    // shapes and their colours do not.
    for (const IconShape& shape : marker_icon_shapes(60, 20, *marker)) {
        ojson item;
        item["kind"] = shape_kind(shape.kind);
        item["color"] = to_hex(shape.color);
        shapes.push_back(std::move(item));
    }
    return shapes;
}

int cmd_summary(Args& args) {
    const bool show_all = args.take_flag("--all");
    const auto pos = args.positionals(2, SUMMARY_USAGE);
    const OpenedProject project = open_project(pos[0]);
    // Only the file-name part of the second argument is used, so "some/dir/a.mid" matches the cue
    // "a.mid" whether or not that path exists.
    const std::string file_name = fs::path(pos[1]).filename().string();

    const ojson* entry = nullptr;
    // The first cue with that file name wins.
    for (const ojson& cue : project.cues) {
        if (cue_file_name(cue) == file_name) {
            // Points into project.cues, which stays unchanged for the rest of the function.
            entry = &cue;
            break;
        }
    }
    if (!entry) throw InputError("'" + file_name + "' is not a cue of this project");
    const auto analysis = project.analyses.find(file_name);
    // The file is a cue of the project, but it has no analysis.
    if (analysis == project.analyses.end()) {
        throw InputError("'" + file_name + "' could not be analysed");
    }
    const MidiInspector& inspector = *analysis->second;
    const Work work = editor_work_record(inspector, file_name, *entry);
    const std::vector<VisualEvent> rows =
        summary_rows_shown(summary_rows_for_file(inspector, file_name, *entry, project.settings),
                           file_name, entry, &inspector, &work, show_all);

    // Bars as the editor and the on-screen counter number them.
    const int offset = counter_bar_offset(inspector);
    ojson doc = ojson::array();
    for (const VisualEvent& event : rows) {
        ojson row;
        // Subtracts the counter offset: an event in bar 5 with an offset of 2 prints as bar 3.
        row["bar"] = event.bar - offset;
        // null for an event without a beat.
        row["beat"] = event.beat ? ojson(*event.beat) : ojson(nullptr);
        row["event"] = event.description;
        row["icon"] = icon_json(event.parsed_marker);
        doc.push_back(std::move(row));
    }
    print_document(doc);
    return EXIT_OK;
}

// These namespace-scope objects add their commands to the registry when static initialisation runs
// their constructors.
const CommandRegistrar cues_command(
    "cues", CUES_USAGE, cmd_cues,
    "Print the cue table as the editor shows it, with each cue's warnings.");
const CommandRegistrar navigator_command("navigator", NAVIGATOR_USAGE, cmd_navigator,
                                         "Print the measure navigator's rows.");
const CommandRegistrar summary_command("summary", SUMMARY_USAGE, cmd_summary,
                                       "Print the visual summary of one cue's file.");

}  // namespace
}  // namespace tactline::cli
