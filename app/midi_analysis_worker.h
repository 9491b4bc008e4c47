#pragma once
// Analyses every cue's MIDI file of a project on its own thread.
#include <QThread>
#include <filesystem>

#include "model/json_io.h"
#include "model/sequence_processor.h"

namespace tactline {

class MidiAnalysisWorker : public QThread {
    Q_OBJECT

public:
    // `cues` is the worker's own copy of the synchronised cue list.
    MidiAnalysisWorker(std::filesystem::path directory, ojson cues, QObject* parent = nullptr);

    const std::filesystem::path& directory() const { return directory_; }

signals:
    // Every file whose analysis succeeded, by cue file name. Emitted once.
    void finished(const tactline::InspectorCache& inspectors);

protected:
    void run() override;

private:
    std::filesystem::path directory_;
    ojson cues_;
};

}  // namespace tactline
