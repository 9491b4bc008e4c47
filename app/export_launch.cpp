/*
 * Drives one video export from the launcher. export_video() builds the beatmap, reads the
 * project's remembered folder and quality, asks for options, opens a window-modal progress dialog
 * and starts an ExportWorker whose signals drive that dialog. Finishing, cancelling and shutdown
 * all remove the dialog through _close_progress_dialog. A cancelled worker is disconnected and
 * parked in retiring_workers_, and the next export or shutdown waits for it before going on.
 */
#include "app/export_launch.h"

#include <QMessageBox>
#include <string>

#include "app/export_dialog.h"
#include "app/launcher.h"
#include "app/qt_paths.h"
#include "export/video_exporter.h"
#include "model/cue_manager.h"
#include "model/log.h"
#include "model/project_file.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

// The test is on code points, so "é" (U+00E9) falls outside every range and is refused like a
// space.
bool allowed_in_file_name(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Where cues.json keeps the last export's folder and quality.
constexpr const char* EXPORT_OPTIONS_KEY = "export_options";

// Returns a copy of settings[name] when that value is an object. A missing key or a non-object
// value yields an empty object, so these sections reach the worker as objects.
ojson section(const ojson& settings, const char* name) {
    const auto it = settings.find(name);
    return it != settings.end() && it->is_object() ? *it : ojson::object();
}

}  // namespace

fs::path _sanitize_filepath(const fs::path& filepath) {
    // Character by character, not byte by byte: "é" becomes one "_".
    const QString name = to_qstring(filepath.filename());
    QString clean;
    // Example: "Mix v2 (final).mp4" becomes "Mix_v2__final_.mp4". The space and both brackets are
    // replaced, and the folder part is not touched.
    for (const char32_t c : name.toUcs4()) clean += allowed_in_file_name(c) ? QChar(c) : QChar('_');
    return filepath.parent_path() / to_path(clean);
}

ExportLaunch::ExportLaunch(LauncherWindow& launcher)
    : QObject(&launcher), launcher_(launcher), options_prompt_([this](const QString& path) {
          ExportOptionsDialog dialog(path, &launcher_, remembered_quality_);
          return dialog.get_options();
      }) {}

ExportLaunch::~ExportLaunch() { stop_for_shutdown(); }

void ExportLaunch::export_video() {
    // A second click while a worker exists, or a click with no video, does nothing.
    if (export_worker_ || !launcher_.video_path()) return;
    const BeatmapPtr beatmap = launcher_._generate_beatmap_from_sequence();
    if (!beatmap) return;

    const fs::path& video = *launcher_.video_path();
    // The project remembers the folder and the quality of its last export.
    const ojson remembered = _remembered_options();
    fs::path folder = video.parent_path();
    std::error_code ec;
    if (remembered.contains("folder") && remembered["folder"].is_string()) {
        const fs::path last =
            to_path(QString::fromStdString(remembered["folder"].get<std::string>()));
        // A remembered folder that no longer exists falls back to the video's folder. The
        // error_code overload keeps is_directory from throwing.
        if (fs::is_directory(last, ec)) folder = last;
    }
    remembered_quality_ = remembered.contains("quality") && remembered["quality"].is_string()
                              ? QString::fromStdString(remembered["quality"].get<std::string>())
                              : QString();
    // Example: for "/films/reel1.mov" with no remembered folder, this gives
    // "/films/reel1_rendered.mp4".
    const fs::path default_path = folder / (video.stem().string() + "_rendered.mp4");
    const auto options = options_prompt_(to_qstring(default_path));
    // An empty chosen path is handled like a cancel.
    if (!options || options->first.isEmpty()) return;
    // The options are stored before sanitising. The sanitiser changes only the file name, so the
    // stored folder is the one the user picked.
    _remember_options(to_path(options->first).parent_path(), options->second);

    fs::path output = to_path(options->first);
    const fs::path sanitized = _sanitize_filepath(output);
    if (sanitized != output) {
        log("⚠️  Filename contained special characters. Sanitized to: " +
            sanitized.filename().string());
        output = sanitized;
    }
    // A cancelled export still removing its files must not race this one.
    _wait_for_retired_workers();

    auto* dialog = new QProgressDialog(EXPORT_PHASE_1, "Cancel", 0, 100, &launcher_);
    dialog->setWindowModality(Qt::WindowModal);
    // Auto-close and auto-reset are off, so reaching 100 neither hides nor resets the dialog. Only
    // _close_progress_dialog removes it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    dialog->setValue(0);
    progress_dialog_ = dialog;
    dialog->show();

    const ojson& settings = launcher_.settings();
    auto* worker = new ExportWorker(*beatmap, video, output, section(settings, "overlay_states"),
                                    section(settings, "animation_params"),
                                    section(settings, "audio_params"), options->second);
    // export_worker_ is a QPointer, so it becomes null by itself once the worker is deleted.
    export_worker_ = worker;
    connect(worker, &ExportWorker::progress, dialog, &QProgressDialog::setValue);
    connect(worker, &ExportWorker::phase_changed, this, &ExportLaunch::on_export_phase_changed);
    connect(worker, &ExportWorker::finished, this, &ExportLaunch::on_export_finished);
    // The worker deletes itself once its thread ends, whether it finished, failed or was retired.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(dialog, &QProgressDialog::canceled, this, &ExportLaunch::on_export_cancelled);
    worker->start();
    launcher_.set_export_running(true);
}

ojson ExportLaunch::_remembered_options() const {
    if (!launcher_.midi_directory()) return ojson::object();
    const ProjectFileRead disk = read_project_file(*launcher_.midi_directory());
    if (disk.kind != ProjectFileRead::ok) return ojson::object();
    const auto it = disk.data.find(EXPORT_OPTIONS_KEY);
    return it != disk.data.end() && it->is_object() ? *it : ojson::object();
}

void ExportLaunch::_remember_options(const fs::path& folder, const QString& quality) {
    if (!launcher_.midi_directory()) return;
    const fs::path& dir = *launcher_.midi_directory();
    // Nothing is written unless cues.json exists and reads cleanly, so a missing or unreadable
    // file is left alone.
    if (read_project_file(dir).kind != ProjectFileRead::ok) return;
    ojson data = load_cues(dir);
    ojson options = ojson::object();
    options["quality"] = quality.toStdString();
    options["folder"] = to_qstring(folder).toStdString();
    // When the stored options already match, cues.json is not rewritten.
    if (data.contains(EXPORT_OPTIONS_KEY) && data[EXPORT_OPTIONS_KEY] == options) return;
    data[EXPORT_OPTIONS_KEY] = options;
    save_cues(dir, data);
}

void ExportLaunch::on_export_phase_changed(const QString& phase_name) {
    if (!progress_dialog_) return;
    progress_dialog_->setLabelText(phase_name);
    // Phase 2 reports no percentage: the bar becomes a busy indicator.
    progress_dialog_->setRange(0, 0);
}

void ExportLaunch::on_export_finished(const QString& message) {
    // A direct call has no sender and is handled as the current export. A worker other than the
    // current one is a retired one.
    if (sender() && sender() != export_worker_) return;  // a cancelled export
    _close_progress_dialog();
    launcher_.set_export_running(false);
    // The outcome is recognised by the word "Success", which ExportWorker puts only in its success
    // message.
    if (message.contains("Success")) {
        QMessageBox::information(&launcher_, "Export Finished", message);
    } else {
        QMessageBox::critical(&launcher_, "Export Error", message);
    }
    // The worker is cleared only after the modal box returns, so is_running() stays true and
    // export_video() ignores clicks while the box is shown.
    export_worker_ = nullptr;
}

void ExportLaunch::on_export_cancelled() {
    log("⏹️ [Launcher] Export cancelled.");
    if (export_worker_) {
        // Disconnecting first means the stopped worker's later progress, phase and finished
        // signals no longer reach this object.
        disconnect(export_worker_, nullptr, this, nullptr);
        export_worker_->stop();
        // The worker is kept so a later export or shutdown can wait for its clean-up. The QPointer
        // goes null when the worker deletes itself.
        retiring_workers_.emplace_back(export_worker_.data());
        export_worker_ = nullptr;
    }
    _close_progress_dialog();
    launcher_.set_export_running(false);
}

void ExportLaunch::stop_for_shutdown() {
    if (export_worker_) {
        disconnect(export_worker_, nullptr, this, nullptr);
        export_worker_->stop();
        retiring_workers_.emplace_back(export_worker_.data());
        export_worker_ = nullptr;
    }
    _close_progress_dialog();
    // This blocks the GUI thread until every retired worker's thread has returned.
    _wait_for_retired_workers();
}

void ExportLaunch::_close_progress_dialog() {
    if (!progress_dialog_) return;
    // Closing a progress dialog emits `canceled`; this close is not a cancel.
    disconnect(progress_dialog_, nullptr, this, nullptr);
    progress_dialog_->close();
    progress_dialog_->deleteLater();
    progress_dialog_ = nullptr;
}

void ExportLaunch::_wait_for_retired_workers() {
    // A null entry is a worker that was already deleted, which happens only after its thread
    // ended.
    for (const QPointer<ExportWorker>& worker : retiring_workers_) {
        if (worker) worker->wait();
    }
    retiring_workers_.clear();
}

}  // namespace tactline
