// `import`: a spotting list from another tool into the project, either as
// cue starts (cues.json) or as hits (markers of one cue's MIDI file, through
// the editor's marker store). Every row is listed with what it did; nothing
// is written with --dry-run or when a row set nothing.
#include <filesystem>
#include <string>

#include "cli/project_input.h"
#include "cli/registry.h"
#include "editor/marker_manager.h"
#include "model/cue_manager.h"
#include "model/limits.h"
#include "model/settings.h"
#include "model/spotting_import.h"

namespace tactline::cli {
namespace {
namespace fs = std::filesystem;

// Imports a spotting list from another tool, either as cue start times or as hit markers in one
// cue's MIDI file, and prints a report of every row. cmd_import parses the options first and reads
// the project's settings. It then reads the list and builds an ImportPlan with plan_starts or
// plan_hits. The plan is written only when --dry-run is absent and the plan changes something.
// Starts are written through write_starts, which saves cues.json; hits go through a
// MidiMarkerManager built on the same MIDI analysis the plan was made from. The report from
// plan_document is printed last, after any write has succeeded.
constexpr const char* IMPORT_USAGE =
    "import PROJECT_DIR FILE [--fps R] [--drop-frame auto|on|off] [--mode starts|hits] "
    "[--cue NAME] [--hit-style plain|punch|streamer] [--dry-run] [--video-duration S]";

// Turns a parse result into a value. An empty optional means the text was not one of the allowed
// words, so it becomes a UsageError naming the option and what it accepts.
template <typename T>
T choice(const std::optional<T>& parsed, const std::string& option, const char* allowed) {
    if (!parsed) throw UsageError(option + " must be " + allowed);
    return *parsed;
}

// Builds the report. "cue" appears only in hits mode. "written" is false whenever dry_run is true,
// and also when the plan changed nothing, so a script can tell the two apart by reading both
// fields.
ojson plan_document(const SpottingList& list, const ImportPlan& plan, bool written, bool dry_run) {
    ojson doc = ojson::object();
    doc["format"] = spotting_format_name(list.format);
    doc["encoding"] = list.encoding;
    doc["frame_rate"] = list.frame_rate;
    doc["mode"] = plan.mode == ImportMode::starts ? "starts" : "hits";
    if (plan.mode == ImportMode::hits) doc["cue"] = plan.cue_file;
    ojson rows = ojson::array();
    for (const ImportRow& r : plan.rows) {
        rows.push_back({{"line", r.line},
                        {"name", r.name},
                        {"timecode", r.timecode},
                        {"action", r.action},
                        {"warning", r.warning},
                        {"applies", r.applies}});
    }
    doc["rows"] = std::move(rows);
    doc["notes"] = plan.notes;
    doc["skipped"] = plan.skipped();
    doc["dry_run"] = dry_run;
    doc["written"] = written;
    return doc;
}

// Picks the cue that hits go into. Without --cue this works only when the project has exactly one
// cue. For example, with 3 cues it raises a UsageError saying "the project has 3 cues". A name
// that matches no cue, or more than one, is an InputError instead, which gives exit status 1
// rather than 2.
size_t hit_cue_index(const ImportProject& project, const std::optional<std::string>& name) {
    if (!name) {
        if (project.cues.size() == 1) return 0;
        throw UsageError("--cue NAME is needed with --mode hits: the project has " +
                         std::to_string(project.cues.size()) + " cues");
    }
    const auto found = cues_matching(project.cues, *name);
    if (found.empty()) throw InputError("no cue matches '" + *name + "'");
    if (found.size() > 1) {
        throw InputError("'" + *name + "' matches " + std::to_string(found.size()) +
                         " cues; name one by its file name");
    }
    return found[0];
}

// project is taken by value, so the document loaded by the caller stays as it was read while this
// copy is edited and saved.
void write_starts(const fs::path& dir, ojson project, const ImportPlan& plan) {
    ojson& cues = project["cues"];
    for (const auto& [file, start] : plan.starts) {
        // Every cue entry whose file name matches is updated, not only the first. The end time is
        // erased so that no stale end remains from before the start moved.
        for (ojson& entry : cues) {
            if (cue_file_name(entry) != file) continue;
            entry["start_time_smpte"] = start;
            entry.erase("end_time_smpte");
        }
    }
    // A failed save becomes an InputError, so the command exits with status 1 and prints no
    // report.
    if (!save_cues(dir, project)) {
        throw InputError("could not write " + std::string(CUES_FILENAME) + " in '" + dir.string() +
                         "'");
    }
}

int cmd_import(Args& args) {
    // All options and the flag are taken out of args before positionals() is asked for the two
    // arguments that remain.
    const auto fps_text = args.take_option("--fps");
    const auto drop_text = args.take_option("--drop-frame");
    const auto mode_text = args.take_option("--mode");
    const auto cue_name = args.take_option("--cue");
    const auto style_text = args.take_option("--hit-style");
    const auto duration_text = args.take_option("--video-duration");
    const bool dry_run = args.take_flag("--dry-run");
    const auto pos = args.positionals(2, IMPORT_USAGE);

    // The defaults are starts mode, punch style and automatic drop-frame detection.
    const ImportMode mode =
        choice(parse_import_mode(mode_text.value_or("starts")), "--mode", "starts or hits");
    const HitStyle style = choice(parse_hit_style(style_text.value_or("punch")), "--hit-style",
                                  "plain, punch or streamer");
    SpottingOptions options;
    options.drop_frame = choice(parse_drop_frame_mode(drop_text.value_or("auto")), "--drop-frame",
                                "auto, on or off");
    std::optional<double> video_duration;
    if (duration_text) {
        video_duration = parse_real(*duration_text, "--video-duration");
        // The negated comparison also rejects NaN, because NaN >= 0.0 is false.
        if (!(*video_duration >= 0.0) || !time_within_limits(*video_duration)) {
            throw UsageError("--video-duration must be 0 or more seconds");
        }
    }

    const fs::path dir = project_directory(pos[0]);
    const ojson project_file = load_project_file(dir);
    // The frame rate comes from the project's settings, or 24.0 when they name none. A valid --fps
    // replaces it and sets rate_forced.
    options.frame_rate = settings_frame_rate(project_file).value_or(24.0);
    if (fps_text) {
        const double fps = parse_real(*fps_text, "--fps");
        if (!(fps >= FRAME_RATE_MIN && fps <= FRAME_RATE_MAX)) {
            throw UsageError("--fps must be between 1 and 240");
        }
        options.frame_rate = fps;
        options.rate_forced = true;
    }
    const auto nominal = pulled_down_nominal(options.frame_rate);
    // Drop frame is refused when the rate has no pulled-down nominal rate, or when that nominal
    // rate is 24.
    if (options.drop_frame == DropFrameMode::on && !(nominal && *nominal != 24)) {
        throw UsageError("--drop-frame on needs a rate of 29.97 or 59.94");
    }

    // The path is screened before read_spotting_list opens it. When reading fails, the message it
    // left in error becomes the InputError.
    refuse_special_file(pos[1], "spotting list");
    std::string error;
    const auto list = read_spotting_list(fs::path(pos[1]), options, &error);
    if (!list) throw InputError(error);

    const ImportProject project = import_project_of(project_file, video_duration);
    ImportPlan plan;
    // The analysis is declared outside the branch so that the write step below can hand the same
    // analysed file to the marker store.
    std::shared_ptr<MidiInspector> analysis;
    if (mode == ImportMode::starts) {
        plan = plan_starts(*list, project);
    } else {
        const size_t index = hit_cue_index(project, cue_name);
        const std::string file = cue_file_name(project.cues[index]);
        // The cue's file name is checked before it is joined to the project directory and opened.
        if (!is_project_file_name(file)) throw InputError("'" + file + "' is not a project file");
        analysis = analysed_midi_file((dir / file).string());
        plan = plan_hits(*list, project, index, *analysis, style);
    }

    // A plan that changes nothing is never written, even without --dry-run, so an unchanged file
    // is left untouched.
    const bool write = !dry_run && plan.changes_anything();
    if (write && mode == ImportMode::starts) {
        write_starts(dir, project_file, plan);
    } else if (write) {
        // The marker store writes the file byte for byte and refuses one
        // changed since it was read.
        MidiMarkerManager manager(analysis);
        manager.set_markers(plan.markers);
        if (!manager.save(&error)) throw InputError(error);
    }
    // The report is printed only after any write has finished. A failed write throws before this
    // line, so no report is printed.
    print_document(plan_document(*list, plan, write, dry_run));
    return EXIT_OK;
}

// The registrar adds the command to the table in main.cpp during static initialisation.
const CommandRegistrar import_command{
    "import", IMPORT_USAGE, cmd_import,
    "Import a spotting list (edit list, session text, marker list or delimited text) as cue "
    "starts or as hit markers of one cue; --dry-run shows what each row would do."};

}  // namespace
}  // namespace tactline::cli
