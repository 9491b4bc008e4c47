/*
 * Gathers the input steps the sub-commands share: checking the project directory, reading the
 * stored project file, refusing paths that are not regular files, analysing a MIDI file and
 * building a beatmap from the project JSON. Every failure is raised as InputError, most naming the
 * path involved, so a command needs to handle only that one error type. project_beatmap takes the
 * JSON that load_project_file returns.
 */
#include "cli/project_input.h"

#include <cstdio>

#include "cli/cli_args.h"
#include "model/cue_manager.h"
#include "model/sequence_processor.h"
#include "model/settings.h"

namespace tactline::cli {
namespace fs = std::filesystem;

void print_document(const ojson& doc) {
    const std::string text = dump_json(doc);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

fs::path project_directory(const std::string& text) {
    std::error_code ec;
    // The error_code overload keeps a permission or I/O failure from throwing filesystem_error;
    // such a failure counts as "not a directory" and gets the same InputError.
    if (!fs::is_directory(text, ec)) throw InputError("no such project directory: '" + text + "'");
    return text;
}

ojson load_project_file(const fs::path& dir) {
    std::string error;
    std::optional<ojson> project = read_cues_file(dir, &error);
    if (!project) throw InputError(error);
    return std::move(*project);
}

void refuse_special_file(const std::string& path, const std::string& what) {
    std::error_code ec;
    if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) {
        throw InputError("the " + what + " '" + path + "' is not a regular file");
    }
}

std::shared_ptr<MidiInspector> analysed_midi_file(const std::string& path) {
    std::error_code ec;
    // Existence is checked here because refuse_special_file lets a missing path through without
    // complaint.
    if (!fs::exists(path, ec)) throw InputError("no such file: '" + path + "'");
    refuse_special_file(path, "file");
    auto inspector = std::make_shared<MidiInspector>(fs::path(path));
    if (!inspector->analyze()) throw InputError("'" + path + "' is not a readable MIDI file");
    return inspector;
}

Beatmap project_beatmap(const fs::path& dir, const ojson& project, double video_duration) {
    const double frame_rate = settings_frame_rate(project).value_or(24.0);
    // A project without "cues" or "animation_params" gets an empty array or object, so the
    // processor always receives the JSON type it expects.
    const ojson cues = project.contains("cues") ? project["cues"] : ojson::array();
    const ojson params =
        project.contains("animation_params") ? project["animation_params"] : ojson::object();
    // An empty cache is passed, so the processor has no earlier analysis to reuse.
    const InspectorCache no_cache;
    const MidiSequenceProcessor processor(dir, cues, timecode_format_of(project, frame_rate),
                                          &no_cache, params, video_duration);
    return processor.generar_beatmap_secuencia({});
}

}  // namespace tactline::cli
