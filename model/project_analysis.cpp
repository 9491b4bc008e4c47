/*
 * Analyses each cue's MIDI file and collects the successful analyses in an InspectorCache keyed by
 * file name. This cache is what the sequence processor looks in before analysing a file itself.
 */
#include "model/project_analysis.h"

#include <memory>

#include "model/cue_manager.h"
#include "model/interprete_midi.h"
#include "model/log.h"

namespace tactline {

InspectorCache analyze_cue_files(const std::filesystem::path& directory, const ojson& cues) {
    InspectorCache result;
    if (!cues.is_array()) return result;
    for (const ojson& entry : cues) {
        const std::string file_name = cue_file_name(entry);
        // A cue without a file name is skipped silently, while a name outside the project folder
        // is logged.
        if (file_name.empty()) continue;
        if (!is_project_file_name(file_name)) {
            log("⚠️ [Analysis Worker] '" + file_name +
                "' is not a file of the project folder; the cue is skipped.");
            continue;
        }
        try {
            auto inspector = std::make_shared<MidiInspector>(directory / file_name);
            // A file whose analyze() returns false is left out with no log line here; a name used
            // by several cues is analysed again and the later result replaces the earlier one.
            if (inspector->analyze()) result[file_name] = std::move(inspector);
        } catch (const std::exception& e) {
            // One broken file must not cost the analyses of the others.
            log("❌ [Analysis Worker] Analysis of '" + file_name + "' failed: " + e.what());
        }
    }
    return result;
}

}  // namespace tactline
