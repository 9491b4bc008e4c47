#pragma once
// The launcher's "Import Spotting…": the preview dialog, then the accepted
// plan applied through the editor, so the editor's own rules hold (a newer
// cues.json is loaded first; hits are one save and one undo step of the
// marker pane).
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/spotting_import_dialog.h"

class QPushButton;
class QWidget;

namespace tactline {

class SequenceEditorWindow;

class SpottingImportLaunch : public QObject {
    Q_OBJECT

public:
    // `project` gives the open, analysed project folder (nothing otherwise),
    // `video_duration` the video's length in seconds (0 when unknown).
    SpottingImportLaunch(
        QWidget* window, SequenceEditorWindow* editor,
        std::function<std::optional<std::filesystem::path>()> project,
        std::function<double()> video_duration,
        std::function<std::shared_ptr<const MidiInspector>(const std::string&)> analysis);

    QPushButton* button() const { return button_; }

    // "Import Spotting…": shows the dialog and applies what it accepted.
    void import_spotting();
    // The dialog for the open project; null without one.
    std::unique_ptr<SpottingImportDialog> make_dialog() const;
    // Writes a plan through the editor; false when nothing was written.
    bool apply(const ImportPlan& plan);

private:
    QWidget* window_;
    SequenceEditorWindow* editor_;
    std::function<std::optional<std::filesystem::path>()> project_;
    std::function<double()> video_duration_;
    std::function<std::shared_ptr<const MidiInspector>(const std::string&)> analysis_;
    QPushButton* button_;
};

}  // namespace tactline
