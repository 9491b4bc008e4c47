/*
 * Runs the launcher's session pack export. export_session_pack asks the injected prompts for a
 * folder, and whether to replace it when it is not empty. start then reads the project's cue file
 * and builds and writes the pack on a QThread. Progress and the final summary are posted back to
 * this object's thread as queued calls guarded by a QPointer, so an object already destroyed
 * receives neither. on_finished joins the thread, clears worker_ so is_running turns false, sets
 * the button again and shows the summary through summary_box_.
 */
#include "app/session_pack_launch.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <string>

#include "app/qt_paths.h"
#include "export/pdf/cuesheet_pdf.h"
#include "export/session_pack.h"
#include "model/cue_manager.h"
#include "model/log.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

// "3 stems, 2 tempo maps, cuesheet.csv, ..." from the written paths.
QString written_list(const SessionPackResult& result) {
    // A written path starting with "stems/" counts as a click stem and one starting with "midi/"
    // as a tempo map; every other path is listed by name, ahead of the counts. For example
    // {"cuesheet.csv", "stems/a.wav", "midi/a.mid"} gives "cuesheet.csv, 1 click stem, 1 tempo
    // map".
    int stems = 0, maps = 0;
    QStringList sheets;
    for (const std::string& path : result.written) {
        if (path.rfind("stems/", 0) == 0) {
            ++stems;
        } else if (path.rfind("midi/", 0) == 0) {
            ++maps;
        } else {
            sheets << QString::fromStdString(path);
        }
    }
    QStringList parts = sheets;
    // Both counts always appear, also at zero ("0 click stems"), with the plural chosen only for
    // exactly one.
    parts << QString("%1 click stem%2").arg(stems).arg(stems == 1 ? "" : "s");
    parts << QString("%1 tempo map%2").arg(maps).arg(maps == 1 ? "" : "s");
    return parts.join(", ");
}

}  // namespace

// The QObject parent, the button and the progress label all hang on the window, so they go with
// it. The default prompts are modal dialogs on that window, and tests can replace them through the
// setters.
SessionPackLaunch::SessionPackLaunch(QWidget* window,
                                     std::function<std::optional<fs::path>()> project,
                                     std::function<double()> video_duration)
    : QObject(window),
      window_(window),
      project_(std::move(project)),
      video_duration_(std::move(video_duration)),
      button_(new QPushButton("Export Session Pack…", window)),
      progress_line_(new QLabel(window)),
      folder_prompt_([this](const QString& start) -> std::optional<fs::path> {
          const QString chosen = QFileDialog::getExistingDirectory(
              window_, "Choose a Folder for the Session Pack", start);
          if (chosen.isEmpty()) return std::nullopt;
          return to_path(chosen);
      }),
      replace_prompt_([this](const fs::path& folder) {
          return QMessageBox::question(
                     window_, "Replace Folder?",
                     QString("The folder \"%1\" is not empty. Replace its contents with the "
                             "session pack?")
                         .arg(to_qstring(folder))) == QMessageBox::Yes;
      }),
      summary_box_([this](const QString& text, bool ok) {
          if (ok) {
              QMessageBox::information(window_, "Session Pack", text);
          } else {
              QMessageBox::critical(window_, "Session Pack", text);
          }
      }) {
    button_->setToolTip(
        "Write the cue sheet (CSV, HTML, PDF), the hits, a Broadcast WAV click stem per cue and "
        "each cue's tempo map into one folder.");
    // Starts disabled; on_finished enables it again only while project_ still reports an open
    // project.
    button_->setEnabled(false);
    progress_line_->setVisible(false);
    connect(button_, &QPushButton::clicked, this, &SessionPackLaunch::export_session_pack);
}

SessionPackLaunch::~SessionPackLaunch() {
    // Joins a running export so the thread object does not outlive its work; deleteLater clears
    // the QPointer once the thread has finished.
    if (worker_) worker_->wait();
}

void SessionPackLaunch::export_session_pack() {
    const std::optional<fs::path> project = project_();
    // Nothing happens without an open project or while an export runs; start checks both again
    // because it can be called directly.
    if (!project || is_running()) return;
    const QString offered =
        last_folder_.isEmpty() ? to_qstring(project->parent_path()) : last_folder_;
    const std::optional<fs::path> folder = folder_prompt_(offered);
    if (!folder) return;
    std::error_code ec;
    bool force = false;
    // With the error code, a failed check counts as false, so a folder that does not exist is
    // written without asking. Only an existing, non-empty directory asks, and declining cancels
    // the whole export.
    if (fs::is_directory(*folder, ec) && !fs::is_empty(*folder, ec)) {
        if (!replace_prompt_(*folder)) return;
        force = true;
    }
    start(*folder, force);
}

bool SessionPackLaunch::start(const fs::path& folder, bool force) {
    const std::optional<fs::path> project = project_();
    if (!project || is_running()) return false;
    last_folder_ = to_qstring(folder);
    // Read on this thread before the worker starts; a duration of 0 or less is passed to
    // build_session_pack as no duration.
    const double duration = video_duration_();
    button_->setEnabled(false);
    progress_line_->setVisible(true);
    on_progress("reading the project", 0);
    log("📦 [Launcher] Writing the session pack into " + folder.string());

    QPointer<SessionPackLaunch> self(this);
    // Everything the worker needs is captured by value, so the thread reads no member of this
    // object; it reaches the object only through queued calls on `self`.
    worker_ = QThread::create([self, project = *project, folder, force, duration] {
        SessionPackResult result;
        std::string error;
        std::optional<ojson> stored = read_cues_file(project, &error);
        if (!stored) {
            result.error = error;
        } else {
            const SessionPack pack = build_session_pack(
                project, *stored, duration > 0.0 ? std::optional<double>(duration) : std::nullopt);
            SessionPackOptions options;
            options.force = force;
            options.render_pdf = render_cuesheet_pdf;
            // Called on the worker thread. The text is turned into a QString there, and the update
            // is queued to the thread `self` lives on, where the label may be touched.
            options.progress = [self](const std::string& what, int percent) {
                QMetaObject::invokeMethod(
                    self,
                    [self, what = QString::fromStdString(what), percent] {
                        if (self) self->on_progress(what, percent);
                    },
                    Qt::QueuedConnection);
            };
            result = write_session_pack(pack, folder, options);
        }
        QString summary;
        if (result.ok) {
            summary = QString("Session pack written to %1: %2.")
                          .arg(to_qstring(folder), written_list(result));
            if (!result.not_analysed.empty()) {
                QStringList names;
                for (const std::string& name : result.not_analysed) {
                    names << QString::fromStdString(name);
                }
                summary += QString("\nNot analysed: %1.").arg(names.join(", "));
            }
        } else {
            summary = QString("The session pack was not written: %1")
                          .arg(QString::fromStdString(result.error));
        }
        // The summary is composed on the worker and delivered with a queued call, so it arrives
        // after any progress updates already posted.
        QMetaObject::invokeMethod(
            self,
            [self, summary, ok = result.ok] {
                if (self) self->on_finished(summary, ok);
            },
            Qt::QueuedConnection);
    });
    // The thread object deletes itself once finished, which also clears worker_ (a QPointer).
    connect(worker_, &QThread::finished, worker_, &QObject::deleteLater);
    worker_->start();
    return true;
}

void SessionPackLaunch::on_progress(const QString& what, int percent) {
    progress_line_->setText(QString("Writing session pack: %1 (%2%)").arg(what).arg(percent));
}

void SessionPackLaunch::on_finished(const QString& summary, bool ok) {
    // The queued call can arrive while the thread is still returning from its lambda, so it is
    // joined before worker_ is cleared and a new export may start.
    if (worker_) worker_->wait();
    worker_ = nullptr;
    last_summary_ = summary;
    progress_line_->setText(ok ? QString("Session pack written.")
                               : QString("Session pack failed."));
    button_->setEnabled(project_().has_value());
    log(std::string(ok ? "✅ " : "❌ ") + "[Launcher] " + summary.toStdString());
    emit finished(summary, ok);
    // The box is shown after `finished` is emitted, so listeners learn the outcome even while a
    // modal box waits for the user.
    summary_box_(summary, ok);
}

}  // namespace tactline
