// The launcher's export: the options dialog, the file-name rule, and a whole
// export from the button through the progress dialog to its outcome box,
// including a failed one and a cancelled one.
#include "app/export_launch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>
#include <set>

#include "app/export_dialog.h"
#include "app/launcher.h"
#include "app/qt_paths.h"
#include "export/video_exporter.h"
#include "model/json_io.h"
#include "support/qt_app.h"
#include "support/test_support.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// gtest takes ownership of this environment and sets it up before any test in the program runs.
const auto* const temporary_home = ::testing::AddGlobalTestEnvironment(new test::TemporaryHome);

// A sorted set of bare file names, so comparisons ignore directory order.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Answers every modal message box while it lives, keeping their titles and texts.
class MessageBoxes {
public:
    // QMessageBox's modal loop keeps processing events, so this 10 ms timer still fires while a
    // box is open. Each tick records the box's title and text, then closes it with Ok. Only boxes
    // that open while the object lives are answered.
    MessageBoxes() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen.emplace_back(box->windowTitle(), box->text());
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(10);
    }
    std::vector<std::pair<QString, QString>> seen;

private:
    QTimer timer_;
};

// Only the last path component changes. Each character outside letters, digits, "-", "_" and "."
// becomes one underscore, non-ASCII letters included. For example, "my take #2" becomes
// "my_take__2": two spaces and a "#" each become "_".
TEST(SanitizeFilepath, ReplacesOddCharactersOfTheFileNameOnly) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/films/my take #2.mp4", "/films/my_take__2.mp4"},
        {"/films ü/señal final.mp4", "/films ü/se_al_final.mp4"},
        {"/a b/clean-name_1.mp4", "/a b/clean-name_1.mp4"},
        {"rel/ça'\"va.mp4", "rel/_a__va.mp4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_sanitize_filepath(fs::path(c.in)), fs::path(c.out)) << c.in;
    }
}

// The path edit is read-only, so the test sets output_path directly to steer accept().
TEST(ExportOptionsDialog, OffersTheLevelsAndRefusesAFolderThatIsGone) {
    TempDir dir;
    const QString start = to_qstring(dir / "reel1_rendered.mp4");
    ExportOptionsDialog dialog(start);
    EXPECT_EQ(dialog.windowTitle(), "Export Options");
    EXPECT_EQ(dialog.minimumWidth(), 450);
    QComboBox* combo = dialog.quality_combo();
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), QUALITY_DRAFT);
    EXPECT_EQ(combo->itemText(1), QUALITY_MEDIUM);
    EXPECT_EQ(combo->itemText(2), QUALITY_HIGH);
    EXPECT_EQ(combo->currentText(), QUALITY_MEDIUM);
    EXPECT_EQ(dialog.path_edit()->text(), start);
    EXPECT_TRUE(dialog.path_edit()->isReadOnly());
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_TRUE(buttons);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), "Export");

    dialog.output_path = to_qstring(dir / "gone" / "take.mp4");
    {
        MessageBoxes boxes;
        // accept() shows its box modally; MessageBoxes closes it, so the call returns with the
        // dialog not accepted.
        dialog.accept();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].first, "Invalid Path");
        EXPECT_EQ(boxes.seen[0].second, "Please select a valid output file path.");
    }
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    dialog.output_path = start;
    // Index 0 is Draft, so the accepted dialog reports that level.
    combo->setCurrentIndex(0);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.quality_preset, QUALITY_DRAFT);
}

// The remembered level passed to the constructor selects the combo entry. Replacing an existing
// file needs a Yes, and a No leaves the dialog unaccepted.
TEST(ExportOptionsDialog, AsksBeforeReplacingAFileAndStartsAtTheRememberedQuality) {
    TempDir dir;
    const QString existing = to_qstring(dir / "take.mp4");
    test::write_text(dir / "take.mp4", "old");
    ExportOptionsDialog dialog(existing, nullptr, QUALITY_HIGH);
    EXPECT_EQ(dialog.quality_combo()->currentText(), QUALITY_HIGH);
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        QString asked;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = box->text();
                box->button(answer)->click();
            }
        });
        // A fresh timer each pass clicks the answer for this iteration and captures the question
        // text.
        timer.start(5);
        dialog.accept();
        timer.stop();
        EXPECT_EQ(asked, "'take.mp4' already exists. Replace it?");
        EXPECT_EQ(dialog.result() == QDialog::Accepted, answer == QMessageBox::Yes);
    }
    EXPECT_EQ(test::slurp(dir / "take.mp4"), "old");  // replaced only by the export itself
    // An unknown remembered level falls back to Medium.
    EXPECT_EQ(
        ExportOptionsDialog(existing, nullptr, "no such level").quality_combo()->currentText(),
        QUALITY_MEDIUM);
}

class ExportLaunchTest : public ::testing::Test {
protected:
    // One three-second clip of test picture and a 440 Hz tone, made once for the whole suite. Each
    // test copies it into its own folder.
    static void SetUpTestSuite() {
        media_ = new TempDir;
        const auto r = test::run_command(
            {"ffmpeg", "-v",      "error",     "-y",
             "-f",     "lavfi",   "-i",        "testsrc2=size=320x240:rate=24:duration=3",
             "-f",     "lavfi",   "-i",        "sine=frequency=440:duration=3",
             "-c:v",   "libx264", "-pix_fmt",  "yuv420p",
             "-c:a",   "aac",     "-shortest", (*media_ / "clip.mp4").string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    // A launcher with an analysed project and a prepared video, whose
    // options dialog answers `path` at Draft quality.
    std::unique_ptr<LauncherWindow> ready_launcher(const fs::path& path) {
        const fs::path project = dir_ / "project";
        fs::create_directories(project);
        test::write_midi(
            project / "a.mid", 480,
            {test::track_at({test::ts_at(0, 4, 4), test::tempo_at(0, 500000)}, 480 * 4 * 2)});
        // Copied next to the tests' folders, so the offered default is clip_rendered.mp4 beside
        // it.
        fs::copy_file(*media_ / "clip.mp4", dir_ / "clip.mp4");
        auto w = std::make_unique<LauncherWindow>(dir_ / "user");
        QCoreApplication::processEvents();
        w->_initialize_project(project);
        w->_set_video_file(to_qstring(dir_ / "clip.mp4"));
        // The launcher gets ready only after events are processed, so the test polls until the
        // button would start a run.
        EXPECT_TRUE(test::qt_wait_until([&] { return w->is_ready_to_launch(); }));
        w->export_launch()->set_options_prompt([this, path](const QString& default_path) {
            offered_path_ = default_path;
            return std::make_optional(std::make_pair(to_qstring(path), QString(QUALITY_DRAFT)));
        });
        return w;
    }

    // Shared by the suite and deleted in TearDownTestSuite.
    static TempDir* media_;
    // Per test; holds the project, the copied clip, the user folder and the outputs.
    TempDir dir_;
    QString offered_path_;
};
TempDir* ExportLaunchTest::media_ = nullptr;

TEST_F(ExportLaunchTest, ExportsFromTheButtonAndSaysWhereTheFileIs) {
    fs::create_directories(dir_ / "out");
    auto w = ready_launcher(dir_ / "out" / "my take #2.mp4");
    ExportLaunch& launch = *w->export_launch();
    ASSERT_TRUE(w->export_button()->isEnabled());
    test::LogCapture log;
    MessageBoxes boxes;

    // Clicking runs the whole path: prompt, progress dialog, then the worker.
    w->export_button()->click();
    EXPECT_EQ(offered_path_, to_qstring(dir_ / "clip_rendered.mp4"));
    ASSERT_TRUE(launch.is_running());
    QProgressDialog* dialog = launch.progress_dialog();
    ASSERT_TRUE(dialog);
    // During phase 1 the bar counts to 100, and the launcher's central widget is disabled while
    // the dialog stays usable.
    EXPECT_EQ(dialog->labelText(), EXPORT_PHASE_1);
    EXPECT_EQ(dialog->maximum(), 100);
    EXPECT_FALSE(w->centralWidget()->isEnabled());
    EXPECT_TRUE(dialog->isEnabled());

    // Phase 2 turns the bar into a busy indicator under its own label.
    QString phase_label;
    int phase_maximum = -1;
    // Connected after the start, since phase 2 only comes later. The window is the context, so the
    // connection ends with it. A maximum of 0 makes QProgressDialog a busy indicator.
    QObject::connect(launch.export_worker(), &ExportWorker::phase_changed, w.get(), [&] {
        if (!launch.progress_dialog()) return;
        phase_label = launch.progress_dialog()->labelText();
        phase_maximum = launch.progress_dialog()->maximum();
    });
    ASSERT_TRUE(test::qt_wait_until([&] { return !launch.is_running(); }, std::chrono::minutes(2)));
    EXPECT_EQ(phase_label, EXPORT_PHASE_2);
    EXPECT_EQ(phase_maximum, 0);

    // The chosen name "my take #2.mp4" is saved sanitised, and nothing else is left in the folder.
    const fs::path saved = dir_ / "out" / "my_take__2.mp4";
    EXPECT_TRUE(log.contains(
        "⚠️  Filename contained special characters. Sanitized to: my_take__2.mp4"));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].first, "Export Finished");
    EXPECT_EQ(boxes.seen[0].second, "Success! Video saved to:\n" + to_qstring(saved));
    EXPECT_EQ(listing(dir_ / "out"), std::set<std::string>{"my_take__2.mp4"});
    EXPECT_FALSE(launch.progress_dialog());
    EXPECT_TRUE(w->centralWidget()->isEnabled());
    EXPECT_TRUE(w->export_button()->isEnabled());

    // The project remembers the folder and the quality for its next export.
    const ojson stored = *parse_json(test::slurp(dir_ / "project" / "cues.json"));
    EXPECT_EQ(stored["export_options"]["quality"], QUALITY_DRAFT);
    EXPECT_EQ(stored["export_options"]["folder"], (dir_ / "out").string());
    // A prompt that returns no value stands for a cancelled dialog. The offered default must now
    // sit in the remembered folder, and no export starts.
    launch.set_options_prompt([this](const QString& default_path) {
        offered_path_ = default_path;
        return std::optional<std::pair<QString, QString>>();
    });
    w->export_button()->click();
    EXPECT_EQ(offered_path_, to_qstring(dir_ / "out" / "clip_rendered.mp4"));
    EXPECT_FALSE(launch.is_running());
}

// The output folder is a regular file, so writing the export fails. export_video() is called
// directly instead of through the button.
TEST_F(ExportLaunchTest, AFailedExportShowsTheErrorAndFreesTheLauncher) {
    test::write_text(dir_ / "not_a_folder", "x");
    auto w = ready_launcher(dir_ / "not_a_folder" / "take.mp4");
    ExportLaunch& launch = *w->export_launch();
    MessageBoxes boxes;
    launch.export_video();
    ASSERT_TRUE(test::qt_wait_until([&] { return !launch.is_running(); }, std::chrono::minutes(2)));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].first, "Export Error");
    EXPECT_TRUE(boxes.seen[0].second.startsWith("Error during export:\n"))
        << boxes.seen[0].second.toStdString();
    EXPECT_TRUE(w->centralWidget()->isEnabled());
}

// Cancel must take effect synchronously: right after the click nothing runs, the dialog is gone
// and the launcher is usable.
TEST_F(ExportLaunchTest, CancelFreesTheLauncherAtOnceWithoutABoxAndLeavesNoFiles) {
    fs::create_directories(dir_ / "out");
    auto w = ready_launcher(dir_ / "out" / "take.mp4");
    ExportLaunch& launch = *w->export_launch();
    MessageBoxes boxes;
    launch.export_video();
    ASSERT_TRUE(launch.progress_dialog());
    auto* cancel = launch.progress_dialog()->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_TRUE(cancel->isEnabled());
    cancel->click();

    EXPECT_FALSE(launch.is_running());
    EXPECT_FALSE(launch.progress_dialog());
    EXPECT_TRUE(w->centralWidget()->isEnabled());
    // The stopped worker removes what it wrote; nothing is reported.
    launch.stop_for_shutdown();
    // Waiting processes events for 50 ms, so any late box would be caught by MessageBoxes before
    // the checks below.
    QTest::qWait(50);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(listing(dir_ / "out").empty());
}

}  // namespace
}  // namespace tactline
