/*
 * A thread that runs export_video_with_overlays with the inputs stored at construction. It turns
 * the pipeline's percent and phase callbacks into signals emitted from the worker thread, and maps
 * the outcome to one message.
 */
#include "app/export_worker.h"

#include "app/qt_paths.h"
#include "export/video_exporter.h"

namespace tactline {

ExportWorker::ExportWorker(Beatmap beatmap_data, std::filesystem::path video_path,
                           std::filesystem::path output_path, ojson overlay_states,
                           ojson animation_params, ojson audio_params, QString quality_preset,
                           QObject* parent)
    : QThread(parent),
      beatmap_data(std::move(beatmap_data)),
      video_path(std::move(video_path)),
      output_path(std::move(output_path)),
      overlay_states(std::move(overlay_states)),
      animation_params(std::move(animation_params)),
      audio_params(std::move(audio_params)),
      quality_preset(std::move(quality_preset)) {}

void ExportWorker::run() {
    ExportControls controls;
    // The pipeline receives the same flag that stop() sets from other threads.
    controls.cancel = &cancel_;
    const ExportOutcome outcome = export_video_with_overlays(
        beatmap_data, video_path, output_path, overlay_states, animation_params, audio_params,
        [this](int percent) { emit progress(percent); },
        [this](const std::string& phase) { emit phase_changed(QString::fromStdString(phase)); },
        quality_preset.toStdString(), controls);
    // A stop() that arrives after the pipeline returned also suppresses `finished`, even after a
    // successful export.
    if (outcome.status == ExportStatus::cancelled || cancel_.load()) return;
    if (outcome.succeeded()) {
        emit finished("Success! Video saved to:\n" + to_qstring(output_path));
    } else {
        // The pipeline has logged the failure; the user reads it in the box.
        emit finished("Error during export:\n" + QString::fromStdString(outcome.error));
    }
}

}  // namespace tactline
