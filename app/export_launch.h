#pragma once
// The launcher's export: the options dialog, the progress dialog with its
// phase label, the worker, and the outcome boxes. The launcher owns one and
// connects "Export Video" to export_video().
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/export_worker.h"
#include "model/json_io.h"

namespace tactline {

class LauncherWindow;

// The file name with every character other than an ASCII letter, digit,
// ".", "_" or "-" replaced by "_"; the folders keep theirs.
std::filesystem::path _sanitize_filepath(const std::filesystem::path& filepath);

class ExportLaunch : public QObject {
    Q_OBJECT

public:
    // Asks for the quality and the output file: (path, label), or nothing
    // when the user cancels. Replaceable so tests need no modal dialog.
    using OptionsPrompt =
        std::function<std::optional<std::pair<QString, QString>>(const QString& default_path)>;

    explicit ExportLaunch(LauncherWindow& launcher);
    ~ExportLaunch() override;

    void export_video();
    void on_export_phase_changed(const QString& phase_name);
    void on_export_finished(const QString& message);
    // The progress dialog's Cancel: the worker stops at its next frame and
    // cleans up on its own; the launcher is usable at once.
    void on_export_cancelled();
    // Stops a running export and waits for every worker; for shut-down.
    void stop_for_shutdown();

    void set_options_prompt(OptionsPrompt prompt) { options_prompt_ = std::move(prompt); }
    QProgressDialog* progress_dialog() const { return progress_dialog_; }
    ExportWorker* export_worker() const { return export_worker_; }
    bool is_running() const { return export_worker_ != nullptr; }

private:
    void _close_progress_dialog();
    void _wait_for_retired_workers();
    // The open project's remembered export folder and quality.
    ojson _remembered_options() const;
    void _remember_options(const std::filesystem::path& folder, const QString& quality);

    LauncherWindow& launcher_;
    OptionsPrompt options_prompt_;
    QString remembered_quality_;
    QPointer<QProgressDialog> progress_dialog_;
    QPointer<ExportWorker> export_worker_;
    // Cancelled workers still removing their files.
    std::vector<QPointer<ExportWorker>> retiring_workers_;
};

}  // namespace tactline
