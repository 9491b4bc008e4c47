#pragma once
// The launcher's "Export Session Pack…": a folder chooser, the pack written
// on a worker thread with a progress line, and a summary of what was written.
#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QThread;
class QWidget;

namespace tactline {

class SessionPackLaunch : public QObject {
    Q_OBJECT

public:
    // Where the pack goes, or nothing when the user cancels; whether a folder
    // that is not empty may be replaced. Replaceable so tests need no dialog.
    using FolderPrompt = std::function<std::optional<std::filesystem::path>(const QString& start)>;
    using ReplacePrompt = std::function<bool(const std::filesystem::path& folder)>;
    // Shows the outcome (a message box in the application).
    using SummaryBox = std::function<void(const QString& text, bool ok)>;

    // `project` gives the open project folder (nothing when none is open),
    // `video_duration` the video's length in seconds (0 when unknown).
    SessionPackLaunch(QWidget* window,
                      std::function<std::optional<std::filesystem::path>()> project,
                      std::function<double()> video_duration);
    ~SessionPackLaunch() override;

    QPushButton* button() const { return button_; }
    QLabel* progress_line() const { return progress_line_; }

    // "Export Session Pack…": asks for the folder, then writes the pack.
    void export_session_pack();
    // Writes the pack into `folder` on a worker thread; false when one runs
    // already or no project is open.
    bool start(const std::filesystem::path& folder, bool force);
    bool is_running() const { return worker_ != nullptr; }
    // The last outcome's text ("" before the first).
    const QString& last_summary() const { return last_summary_; }

    void set_folder_prompt(FolderPrompt prompt) { folder_prompt_ = std::move(prompt); }
    void set_replace_prompt(ReplacePrompt prompt) { replace_prompt_ = std::move(prompt); }
    void set_summary_box(SummaryBox box) { summary_box_ = std::move(box); }

signals:
    void finished(const QString& summary, bool ok);

private:
    void on_progress(const QString& what, int percent);
    void on_finished(const QString& summary, bool ok);

    QWidget* window_;
    std::function<std::optional<std::filesystem::path>()> project_;
    std::function<double()> video_duration_;
    QPushButton* button_;
    QLabel* progress_line_;
    QPointer<QThread> worker_;
    QString last_summary_;
    QString last_folder_;
    FolderPrompt folder_prompt_;
    ReplacePrompt replace_prompt_;
    SummaryBox summary_box_;
};

}  // namespace tactline
