#pragma once
// ExportWorker: runs one export on its own thread and reports its progress,
// its phase and its outcome as signals.
#include <QString>
#include <QThread>
#include <atomic>
#include <filesystem>

#include "model/beatmap.h"
#include "model/json_io.h"

namespace tactline {

class ExportWorker : public QThread {
    Q_OBJECT

public:
    ExportWorker(Beatmap beatmap_data, std::filesystem::path video_path,
                 std::filesystem::path output_path, ojson overlay_states, ojson animation_params,
                 ojson audio_params, QString quality_preset, QObject* parent = nullptr);

    // Stops the export at its next frame; it removes what it wrote and the
    // worker ends without emitting `finished`. Callable from any thread.
    void stop() { cancel_.store(true); }

    Beatmap beatmap_data;
    std::filesystem::path video_path;
    std::filesystem::path output_path;
    ojson overlay_states;
    ojson animation_params;
    ojson audio_params;
    QString quality_preset;

signals:
    void progress(int percent);
    void phase_changed(const QString& phase_name);
    // "Success! Video saved to:\n{path}" or "Error during export:\n{error}".
    void finished(const QString& message);

protected:
    void run() override;

private:
    std::atomic<bool> cancel_{false};
};

}  // namespace tactline
