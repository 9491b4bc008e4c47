/*
 * Runs the cue analysis for one project directory on its own thread and returns the resulting
 * inspector cache through the finished signal.
 */
#include "app/midi_analysis_worker.h"

#include "model/log.h"
#include "model/project_analysis.h"

namespace tactline {

MidiAnalysisWorker::MidiAnalysisWorker(std::filesystem::path directory, ojson cues, QObject* parent)
    : QThread(parent),
      directory_(std::move(directory)),
      cues_(cues.is_array() ? std::move(cues) : ojson::array()) {}

void MidiAnalysisWorker::run() {
    log("🔍 [Analysis Worker] Starting background MIDI analysis...");
    InspectorCache result = analyze_cue_files(directory_, cues_);
    emit finished(result);
    log("✅ [Analysis Worker] Background analysis finished.");
}

}  // namespace tactline
