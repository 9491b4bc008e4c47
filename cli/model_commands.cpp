// Sub-commands that print what the timeline model computes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/project_input.h"
#include "cli/registry.h"
#include "model/cue_manager.h"
#include "model/interprete_midi.h"
#include "model/json_io.h"
#include "model/limits.h"
#include "model/marker_parser.h"
#include "model/sequence_processor.h"
#include "model/settings.h"
#include "model/text_utils.h"
#include "model/time_utils.h"

namespace tactline::cli {
namespace fs = std::filesystem;

namespace {

// Holds the read-only commands, which print what the timeline model computes from a MIDI file, a
// project or a piece of text, and write nothing. Each command takes its options out of Args before
// asking for positionals. It then calls one model function and prints the result as a JSON
// document, or as plain text for smpte. Bad option values become UsageError; times beyond the
// system's limits in smpte become InputError.
constexpr const char* SMPTE_USAGE =
    "smpte to-text SECONDS FPS | smpte to-seconds TEXT FPS [--counting label|real_time] "
    "[--drop-frame]";

// A real number as the shortest text that reads back the same (3600.0, 1.5208333333333333).
std::string round_trip_text(double value) { return ojson(value).dump(); }

int cmd_analyze(Args& args) {
    const auto pos = args.positionals(1, "analyze FILE.mid");
    print_document(analysed_midi_file(pos[0])->to_json());
    return EXIT_OK;
}

int cmd_work(Args& args) {
    const auto title = args.take_option("--title");
    const auto patterns_text = args.take_option("--click-patterns");
    const auto extra_text = args.take_option("--extra-end-bars");
    const bool no_start_cut = args.take_flag("--no-start-cut");
    const bool no_end_cut = args.take_flag("--no-end-cut");
    const auto pos = args.positionals(
        1,
        "work FILE.mid [--title T] [--click-patterns JSON_OBJECT] [--no-start-cut] "
        "[--no-end-cut] [--extra-end-bars N]");

    // Patterns are passed on only when --click-patterns was given, so leaving the option out stays
    // distinct from passing an empty object. Anything that parses as JSON but is not an object is
    // refused.
    ojson patterns = ojson::object();
    if (patterns_text) {
        std::string error;
        auto parsed = parse_json(*patterns_text, &error);
        if (!parsed || !parsed->is_object()) {
            throw UsageError("--click-patterns must be a JSON object, e.g. {\"7/8\": \"2, 2, 3\"}");
        }
        patterns = std::move(*parsed);
    }
    long long extra = 0;
    if (extra_text) {
        extra = parse_integer(*extra_text, "--extra-end-bars");
        if (extra < EXTRA_END_BARS_MIN || extra > EXTRA_END_BARS_MAX) {
            throw UsageError("--extra-end-bars must be between 0 and 999");
        }
    }
    const auto inspector = analysed_midi_file(pos[0]);
    // Without --title the title is the file name minus its last extension, so cue 3.final.mid
    // gives cue 3.final.
    const std::string work_title =
        title.value_or(strip_last_extension(fs::path(pos[0]).filename().string()));
    // The two cut flags are negated, because the model takes "cut" booleans while the options say
    // "no cut".
    const Work work = inspector->generar_work_data(work_title, patterns_text ? &patterns : nullptr,
                                                   !no_start_cut, !no_end_cut, extra);
    print_document(to_json(work));
    return EXIT_OK;
}

int cmd_beatmap(Args& args) {
    const auto duration_text = args.take_option("--video-duration");
    const auto pos = args.positionals(1, "beatmap PROJECT_DIR [--video-duration SECONDS]");
    // Without --video-duration the beatmap is computed with a video duration of 0.0.
    double video_duration = 0.0;
    if (duration_text) video_duration = parse_real(*duration_text, "--video-duration");
    const fs::path dir = project_directory(pos[0]);
    print_document(to_json(project_beatmap(dir, load_project_file(dir), video_duration)));
    return EXIT_OK;
}

int cmd_parse_marker(Args& args) {
    const auto pos = args.positionals(1, "parse-marker TEXT");
    const auto parsed = parse_marker_text(pos[0]);
    // Text that does not parse as a marker prints JSON null and still exits 0, so scripts get an
    // answer instead of an error.
    if (!parsed) {
        print_document(nullptr);
        return EXIT_OK;
    }
    ojson doc;
    doc["marker_type"] = marker_type_name(parsed->marker_type);
    doc["is_custom"] = parsed->is_custom;
    doc["color"] = to_hex(parsed->color);
    doc["has_punch"] = parsed->has_punch;
    doc["punch_is_colored"] = parsed->punch_is_colored;
    doc["start_is_relative"] = parsed->start_is_relative;
    // Flutter fields appear only for flutter markers, and a warning only when the parser left one.
    if (parsed->marker_type == MarkerType::FLUTTER) {
        doc["flutter_count"] = parsed->flutter_count;
        doc["flutter_on_beats"] = parsed->flutter_on_beats;
        doc["flutter_scale"] = parsed->flutter_scale;
    }
    if (!parsed->warning.empty()) doc["warning"] = parsed->warning;
    print_document(doc);
    return EXIT_OK;
}

int cmd_smpte(Args& args) {
    const std::string usage = SMPTE_USAGE;
    // The counting and drop-frame options are taken out of args first. The frame rate of the
    // returned format is then set from the FPS positional.
    const TimecodeFormat counting = timecode_format_option(args, 0.0, TimecodeCounting::real_time);
    const auto pos = args.positionals(3, usage);
    TimecodeFormat fps = counting;
    fps.frame_rate = parse_real(pos[2], "FPS");
    // A time further out cannot be written as a timecode of at most three
    // hour digits, nor come from one the system writes.
    auto within_limits = [&pos](double seconds) {
        if (!time_within_limits(seconds)) {
            throw InputError("'" + pos[1] + "' is further than 100 hours from 0");
        }
        return seconds;
    };
    // The subcommand word is checked only after FPS is parsed, so a bad FPS is reported before an
    // unknown subcommand.
    if (pos[0] == "to-text") {
        // to-text checks the seconds it is given; to-seconds checks the seconds it computes.
        const double seconds = within_limits(parse_real(pos[1], "SECONDS"));
        std::printf("%s\n", seconds_to_smpte(seconds, fps).c_str());
    } else if (pos[0] == "to-seconds") {
        // The shortest round-trip text is used, so an hour prints as 3600.0 and not with a fixed
        // number of digits.
        std::printf("%s\n", round_trip_text(within_limits(smpte_to_seconds(pos[1], fps))).c_str());
    } else {
        throw UsageError("usage: " + usage);
    }
    return EXIT_OK;
}

const CommandRegistrar analyze_command{
    "analyze", "analyze FILE.mid", cmd_analyze,
    "Print the analysis of a MIDI file: tempo map, meters, markers, bars."};
const CommandRegistrar work_command{
    "work",
    "work FILE.mid [--title T] [--click-patterns JSON_OBJECT] [--no-start-cut] [--no-end-cut] "
    "[--extra-end-bars N]",
    cmd_work, "Print the bars and beats of one work, as a cue of the file would give them."};
const CommandRegistrar beatmap_command{
    "beatmap", "beatmap PROJECT_DIR [--video-duration SECONDS]", cmd_beatmap,
    "Print the beatmap of a project as stored (nothing is written into it)."};
const CommandRegistrar parse_marker_command{
    "parse-marker", "parse-marker TEXT", cmd_parse_marker,
    "Print how a marker text is read: its kind, colour and punch."};
const CommandRegistrar smpte_command{
    "smpte", SMPTE_USAGE, cmd_smpte,
    "Convert between seconds and SMPTE timecode (within 100 hours of 0)."};

}  // namespace
}  // namespace tactline::cli
