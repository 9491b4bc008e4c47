#include "app/midi_analysis_worker.h"

#include <memory>

#include "model/cue_manager.h"
#include "model/interprete_midi.h"
#include "model/log.h"

namespace tactline {

MidiAnalysisWorker::MidiAnalysisWorker(std::filesystem::path directory, ojson cues, QObject* parent)
    : QThread(parent),
      directory_(std::move(directory)),
      cues_(cues.is_array() ? std::move(cues) : ojson::array()) {}

void MidiAnalysisWorker::run() {
    log("🔍 [Analysis Worker] Starting background MIDI analysis...");
    InspectorCache result;
    for (const ojson& entry : cues_) {
        const std::string file_name = cue_file_name(entry);
        if (file_name.empty()) continue;
        try {
            auto inspector = std::make_shared<MidiInspector>(directory_ / file_name);
            if (inspector->analyze()) result[file_name] = std::move(inspector);
        } catch (const std::exception& e) {
            // One broken file must not cost the analyses of the others.
            log("❌ [Analysis Worker] Analysis of '" + file_name + "' failed: " + e.what());
        }
    }
    emit finished(result);
    log("✅ [Analysis Worker] Background analysis finished.");
}

}  // namespace tactline
