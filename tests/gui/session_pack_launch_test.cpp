// "Export Session Pack…" under Qt's offscreen platform: the folder chooser,
// the refusal to replace a folder the user keeps, the progress line and the
// summary of what was written.
#include "app/session_pack_launch.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <filesystem>
#include <optional>

#include "support/qt_app.h"
#include "support/test_support.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;

// Registering the environment with googletest runs its set-up before any test in this binary and
// its tear-down after all of them; the pointer is kept only so the call happens during static
// initialisation.
const auto* const temporary_home = ::testing::AddGlobalTestEnvironment(new test::TemporaryHome);

class SessionPackAction : public ::testing::Test {
protected:
    // Each test gets a project holding one readable MIDI file and one unreadable one, both named
    // in cues.json. The export therefore analyses one cue and reports the other as not analysed.
    void SetUp() override {
        test::offscreen_app();
        project = dir / "project";
        fs::create_directories(project);
        // At 480 ticks per quarter a 4/4 bar is 1920 ticks. The track runs 8 bars with a
        // StandardPunch marker at tick 7680 (bar 5), at tempo 500000 µs per quarter (120 bpm).
        test::write_midi(project / "1M3_Chase.mid", 480,
                         {test::track_at({test::tempo_at(0, 500000), test::ts_at(0, 4, 4),
                                          test::marker_at(4 * 1920, "StandardPunch")},
                                         8 * 1920)});
        // The text is not MIDI, so analysis of this cue must fail; the summary is expected to name
        // it under "Not analysed".
        test::write_text(project / "broken.mid", "not MIDI");
        test::write_text(project / "cues.json", R"({"frame_rate": 24.0,
            "animation_params": {"smpte_origin_display_time": "01:00:00:00"},
            "cues": [{"file_name": "1M3_Chase.mid", "start_time_smpte": "01:00:10:00"},
                     {"file_name": "broken.mid", "start_time_smpte": "01:00:40:00"}]})");
    }

    // The project chooser always returns the fixture's project. The summary box is replaced by a
    // callback that records the text and the success flag, so no modal box opens under the
    // offscreen platform.
    std::unique_ptr<SessionPackLaunch> make() {
        auto launch = std::make_unique<SessionPackLaunch>(
            &window, [this] { return std::optional<fs::path>(project); }, [] { return 0.0; });
        launch->set_summary_box([this](const QString& text, bool ok) {
            shown = text;
            shown_ok = ok;
        });
        return launch;
    }

    test::TempDir dir;
    fs::path project;
    QWidget window;
    QString shown;
    bool shown_ok = false;
};

TEST_F(SessionPackAction, WritesThePackIntoTheChosenFolderAndSummarisesIt) {
    auto launch = make();
    EXPECT_EQ(launch->button()->text(), "Export Session Pack…");
    const fs::path out = dir / "pack";
    QString offered;
    // The prompt records the folder it was offered and returns the pack folder without showing a
    // dialog. The test checks that the offered folder is the project's parent.
    launch->set_folder_prompt([&](const QString& start) {
        offered = start;
        return std::optional<fs::path>(out);
    });
    QSignalSpy finished(launch.get(), &SessionPackLaunch::finished);
    launch->export_session_pack();
    // The progress line is already visible when export_session_pack returns, while the work runs
    // on until finished is emitted, which is why the test polls the spy.
    EXPECT_TRUE(launch->progress_line()->isVisibleTo(&window));
    ASSERT_TRUE(test::qt_wait_until([&] { return finished.count() == 1; }));
    EXPECT_EQ(offered.toStdString(), project.parent_path().string());
    EXPECT_TRUE(shown_ok);
    EXPECT_TRUE(shown.startsWith("Session pack written to ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("cuesheet.pdf, 1 click stem, 1 tempo map")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Not analysed: broken.")) << shown.toStdString();
    EXPECT_EQ(launch->progress_line()->text(), "Session pack written.");
    EXPECT_TRUE(fs::exists(out / "stems" / "1M3_click_01000600.wav"));
    EXPECT_TRUE(fs::exists(out / "cuesheet.pdf"));
}

TEST_F(SessionPackAction, AFolderTheUserKeepsIsReplacedOnlyWhenTheyAgree) {
    auto launch = make();
    const fs::path out = dir / "kept";
    fs::create_directories(out);
    test::write_text(out / "notes.txt", "mine");
    launch->set_folder_prompt([&](const QString&) { return std::optional<fs::path>(out); });
    int asked = 0;
    // The first call gives 1 > 1, which is false, so the user declines. The second call gives 2 >
    // 1, which is true, so the user agrees.
    launch->set_replace_prompt([&](const fs::path&) { return ++asked > 1; });
    launch->export_session_pack();  // declined: nothing starts
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(launch->is_running());
    EXPECT_EQ(test::slurp(out / "notes.txt"), "mine");

    QSignalSpy finished(launch.get(), &SessionPackLaunch::finished);
    launch->export_session_pack();  // agreed
    ASSERT_TRUE(test::qt_wait_until([&] { return finished.count() == 1; }));
    EXPECT_TRUE(shown_ok) << shown.toStdString();
    // Agreeing replaces the whole folder rather than merging into it, so the user's file is gone.
    EXPECT_FALSE(fs::exists(out / "notes.txt"));
    EXPECT_TRUE(fs::exists(out / "cuesheet.csv"));
}

TEST_F(SessionPackAction, AFailureIsShownAndNothingIsLeftBehind) {
    auto launch = make();
    const fs::path out = dir / "file_in_the_way";
    test::write_text(out, "a file");
    QSignalSpy finished(launch.get(), &SessionPackLaunch::finished);
    // start accepts a path that is a plain file. The failure is reported only later, through the
    // summary box and the progress line.
    ASSERT_TRUE(launch->start(out, true));
    ASSERT_TRUE(test::qt_wait_until([&] { return finished.count() == 1; }));
    EXPECT_FALSE(shown_ok);
    EXPECT_TRUE(shown.contains("is not a folder")) << shown.toStdString();
    EXPECT_EQ(launch->progress_line()->text(), "Session pack failed.");
    // A failed export leaves the file that stood in the way byte for byte as it was.
    EXPECT_EQ(test::slurp(out), "a file");
}

}  // namespace
}  // namespace tactline
