#include "cli/project_input.h"

#include <cstdio>

#include "cli/cli_args.h"
#include "model/sequence_processor.h"

namespace tactline::cli {
namespace fs = std::filesystem;

void print_document(const ojson& doc) {
    const std::string text = dump_json(doc);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

fs::path project_directory(const std::string& text) {
    std::error_code ec;
    if (!fs::is_directory(text, ec)) throw InputError("no such project directory: '" + text + "'");
    return text;
}

std::shared_ptr<MidiInspector> analysed_midi_file(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw InputError("no such file: '" + path + "'");
    auto inspector = std::make_shared<MidiInspector>(fs::path(path));
    if (!inspector->analyze()) throw InputError("'" + path + "' is not a readable MIDI file");
    return inspector;
}

Beatmap project_beatmap(const fs::path& dir, const ojson& project, double video_duration) {
    double frame_rate = 24.0;
    if (project.contains("frame_rate") && project["frame_rate"].is_number()) {
        frame_rate = project["frame_rate"].get<double>();
    }
    const ojson cues = project.contains("cues") ? project["cues"] : ojson::array();
    const ojson params =
        project.contains("animation_params") ? project["animation_params"] : ojson::object();
    const InspectorCache no_cache;
    const MidiSequenceProcessor processor(dir, cues, timecode_format_of(project, frame_rate),
                                          &no_cache, params, video_duration);
    return processor.generar_beatmap_secuencia({});
}

}  // namespace tactline::cli
