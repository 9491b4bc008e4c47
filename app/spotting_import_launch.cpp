/*
 * Opens the spotting import dialog from the launcher and hands an accepted plan to the sequence
 * editor. make_dialog builds the dialog's context from the injected project, video duration and
 * analysis providers and the editor's current cue file. import_spotting runs the dialog modally
 * and applies its plan only when the dialog is accepted and a plan exists.
 */
#include "app/spotting_import_launch.h"

#include <QPushButton>

#include "editor/sequence_editor.h"
#include "model/log.h"

namespace tactline {

SpottingImportLaunch::SpottingImportLaunch(
    QWidget* window, SequenceEditorWindow* editor,
    std::function<std::optional<std::filesystem::path>()> project,
    std::function<double()> video_duration,
    std::function<std::shared_ptr<const MidiInspector>(const std::string&)> analysis)
    : QObject(window),
      window_(window),
      editor_(editor),
      project_(std::move(project)),
      video_duration_(std::move(video_duration)),
      analysis_(std::move(analysis)),
      button_(new QPushButton("Import Spotting…")) {
    button_->setToolTip(
        "Set cue starts or add hits from an edit list, a session text or a marker list; every "
        "row is shown before anything is written.");
    button_->setEnabled(false);
    connect(button_, &QPushButton::clicked, this, &SpottingImportLaunch::import_spotting);
}

std::unique_ptr<SpottingImportDialog> SpottingImportLaunch::make_dialog() const {
    const auto project = project_();
    // Without an open project no dialog is made, and import_spotting returns at once.
    if (!project) return nullptr;
    return std::make_unique<SpottingImportDialog>(
        SpottingImportContext{*project, video_duration_(), editor_->current_file_name(), analysis_},
        window_);
}

void SpottingImportLaunch::import_spotting() {
    auto dialog = make_dialog();
    if (!dialog || dialog->exec() != QDialog::Accepted || !dialog->plan()) return;
    apply(*dialog->plan());
}

bool SpottingImportLaunch::apply(const ImportPlan& plan) {
    // A plan that changes nothing returns false without touching the editor.
    if (!plan.changes_anything()) return false;
    if (plan.mode == ImportMode::starts) {
        log("📥 [Launcher] Importing " + std::to_string(plan.starts.size()) + " cue start(s).");
        return editor_->apply_cue_starts(plan.starts);
    }
    log("📥 [Launcher] Importing " + std::to_string(plan.new_markers.size()) + " hit(s) into " +
        plan.cue_file + ".");
    return editor_->import_markers(plan.cue_file, plan.new_markers);
}

}  // namespace tactline
