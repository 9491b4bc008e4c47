// "Import Spotting…" in the real launcher under Qt's offscreen platform: the preview writes
// nothing, an accepted import goes through the editor (cue starts in cues.json, hits as one
// save and one undo step of the marker pane).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <memory>

#include "app/launcher.h"
#include "app/spotting_import_dialog.h"
#include "app/spotting_import_launch.h"
#include "app/user_settings.h"
#include "editor/marker_panel.h"
#include "editor/sequence_editor.h"
#include "model/json_io.h"
#include "support/qt_app.h"
#include "support/test_support.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;

const auto* const temporary_home = ::testing::AddGlobalTestEnvironment(new test::TemporaryHome);

// The edit list uses CRLF endings. Event 001 is clip 1M3, recorded at 01:00:10:00, with three LOC
// hits; the third has 30 frames, which is invalid at 24 fps. Events 002 and 003 name clips that
// match no cue. Each event and each LOC becomes one preview row, six in all, and column 0 holds
// the source line number (3, 5, 6, 7, 8, 10).
const char* SPOTTING =
    "TITLE: 1M3 SPOTTING\r\n"
    "FCM: NON-DROP FRAME\r\n"
    "001  AX       V     C        00:00:00:00 00:00:16:00 01:00:10:00 01:00:26:00\r\n"
    "* FROM CLIP NAME: 1M3\r\n"
    "* LOC: 01:00:18:00 RED     GUNSHOT\r\n"
    "* LOC: 01:00:21:12 YELLOW  Door slam\r\n"
    "* LOC: 01:00:22:30 RED     Bad frames\r\n"
    "002  AX       V     C        00:00:00:00 00:00:08:00 01:01:00:00 01:01:08:00\r\n"
    "* FROM CLIP NAME: 2M1 Love Theme\r\n"
    "003  AX       V     C        00:00:00:00 00:00:08:00 01:02:00:00 01:02:08:00\r\n"
    "* FROM CLIP NAME: 4M1\r\n";

class ImportSpottingDialog : public ::testing::Test {
protected:
    // The project has two cues: 1M3 stored at 01:00:09:00, one second before the list places it,
    // and 2m1 at zero. The launcher is built from settings that point at this project. Set-up
    // waits until both files are analysed and cached, because the dialogs read from that cache.
    void SetUp() override {
        test::offscreen_app();
        fs::create_directories(project_);
        test::write_midi(project_ / "1M3_Chase.mid", 480,
                         {test::track_at({test::tempo_at(0, 500000), test::ts_at(0, 4, 4),
                                          test::marker_at(4 * 1920, "StandardPunch")},
                                         8 * 1920)});
        // This file is in 3/4, where a bar is 1440 ticks at 480 per quarter, and it has no
        // markers.
        test::write_midi(project_ / "2m1_love.mid", 480,
                         {test::track_at({test::ts_at(0, 3, 4)}, 8 * 1440)});
        test::write_text(project_ / "cues.json", R"({"frame_rate": 24.0,
            "animation_params": {"smpte_origin_video_time": "00:00:00:00",
                                 "smpte_origin_display_time": "01:00:00:00"},
            "cues": [{"file_name": "1M3_Chase.mid", "start_time_smpte": "01:00:09:00"},
                     {"file_name": "2m1_love.mid", "start_time_smpte": "00:00:00:00"}]})");
        test::write_text(list_, SPOTTING);
        ASSERT_TRUE(write_user_settings(user_ / SETTINGS_FILE, project_, std::nullopt, nullptr));
        launcher_ = std::make_unique<LauncherWindow>(user_);
        // Processes pending events once before polling begins, so work queued by the launcher's
        // constructor can start.
        QCoreApplication::processEvents();
        ASSERT_TRUE(test::qt_wait_until([&] {
            return !launcher_->analysis_in_progress() &&
                   launcher_->midi_inspectors_cache().size() == 2;
        }));
    }

    SpottingImportLaunch& launch() { return *launcher_->spotting_import_launch(); }

    // An empty cell yields an empty string instead of a null dereference, so assertions on missing
    // cells fail cleanly.
    std::string cell(const SpottingImportDialog& d, int row, int column) {
        const auto* item = d.preview_table()->item(row, column);
        return item ? item->text().toStdString() : std::string();
    }

    test::TempDir dir_;
    fs::path project_ = dir_ / "project";
    fs::path user_ = dir_ / "user";
    fs::path list_ = dir_ / "reel 1.edl";
    std::unique_ptr<LauncherWindow> launcher_;
};

// Saves the dialog's picture when TACTLINE_SCREENSHOT_DIR names a directory.
void screenshot(QWidget& window, const std::string& name) {
    const QByteArray dir = qgetenv("TACTLINE_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    // A fixed size makes the saved picture independent of the dialog's default layout.
    window.resize(1150, 420);
    window.grab().save(QString::fromUtf8(dir) + "/" + QString::fromStdString(name));
}

TEST_F(ImportSpottingDialog, PreviewShowsEveryRowAndWritesNothing) {
    EXPECT_TRUE(launch().button()->isEnabled());
    EXPECT_EQ(launch().button()->text(), "Import Spotting…");
    // Byte snapshots taken before the preview; the end of the test compares against them to prove
    // the preview wrote nothing.
    const std::string cues = test::slurp(project_ / "cues.json");
    const std::string midi = test::slurp(project_ / "1M3_Chase.mid");

    auto dialog = launch().make_dialog();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->import_button()->isEnabled()) << "no list chosen yet";
    dialog->set_list_file(list_);
    QTableWidget* table = dialog->preview_table();
    ASSERT_EQ(table->columnCount(), 5);
    EXPECT_EQ(table->horizontalHeaderItem(3)->text(), "What it will do");
    ASSERT_EQ(table->rowCount(), 6);
    EXPECT_EQ(cell(*dialog, 0, 0), "3");
    EXPECT_EQ(cell(*dialog, 0, 1), "1M3");
    EXPECT_EQ(cell(*dialog, 0, 2), "01:00:10:00");
    EXPECT_EQ(cell(*dialog, 0, 3), "Set start of 1M3_Chase.mid to 01:00:10:00 (was 01:00:09:00)");
    // In cue-start mode LOC rows are not applied; GUNSHOT is reported as naming no cue.
    EXPECT_EQ(cell(*dialog, 1, 4), "No cue matches 'GUNSHOT'.");
    EXPECT_EQ(cell(*dialog, 3, 0), "7");
    EXPECT_NE(cell(*dialog, 3, 4).find("frames 30 are not below 24"), std::string::npos);
    EXPECT_EQ(cell(*dialog, 4, 3), "Skipped") << "'2M1 Love Theme' is no cue's name";
    EXPECT_TRUE(dialog->summary_label()->text().startsWith("Edit list · UTF-8 · 24 fps"))
        << dialog->summary_label()->text().toStdString();
    EXPECT_TRUE(dialog->import_button()->isEnabled());

    // Index 1 switches to hit-marker mode. The target cue must be chosen for tick positions to be
    // computed, and the table keeps its six rows.
    dialog->mode_combo()->setCurrentIndex(1);
    dialog->cue_combo()->setCurrentText("1M3_Chase.mid");
    ASSERT_EQ(table->rowCount(), 6);
    EXPECT_EQ(cell(*dialog, 0, 4), "An edit of the list, not one of its markers.");
    // Counted from the cue's stored start, 01:00:09:00.
    EXPECT_EQ(cell(*dialog, 1, 3),
              "Add marker 'StandardPunch GUNSHOT' at tick 8640 (bar 5, beat 3)");
    // At 120 bpm and 480 ticks per quarter, GUNSHOT at 01:00:18:00 is 9 s after 01:00:09:00, which
    // is 18 quarters or 8640 ticks, 4.5 bars of 1920, so bar 5 beat 3. Door slam at 01:00:21:12 is
    // 12.5 s, which is 25 quarters or 12000 ticks, so bar 7 beat 2.
    EXPECT_EQ(cell(*dialog, 2, 3),
              "Add marker 'StandardPunch Door slam' at tick 12000 (bar 7, beat 2)");
    screenshot(*dialog, "import_preview.png");

    // Comparing bytes, not parsed content, also catches a rewrite that leaves the meaning
    // unchanged.
    EXPECT_EQ(test::slurp(project_ / "cues.json"), cues);
    EXPECT_EQ(test::slurp(project_ / "1M3_Chase.mid"), midi);
}

TEST_F(ImportSpottingDialog, ASessionTextsOwnRateHoldsForThatListOnly) {
    const fs::path session = dir_ / "session.txt";
    test::write_text(session,
                     "SESSION NAME:\tReel 1\nTIME CODE FORMAT:\t25 Frame\n\n"
                     "M A R K E R S  L I S T I N G\n"
                     "#   \tLOCATION     \tTIME REFERENCE\tUNITS    \tNAME\tCOMMENTS\n"
                     "1   \t01:00:10:12  \t480000        \tSamples  \t1M3 \t\n");
    auto dialog = launch().make_dialog();
    // Before any list is chosen the spin box holds the project's 24 fps from cues.json.
    EXPECT_EQ(dialog->frame_rate_spin()->value(), 24.0);
    dialog->set_list_file(session);
    EXPECT_EQ(dialog->frame_rate_spin()->value(), 25.0);
    // 10.48 s past the hour, written in the project's 24 fps.
    EXPECT_EQ(cell(*dialog, 0, 3),
              "Set start of 1M3_Chase.mid to 01:00:10:11.41 (was 01:00:09:00)");
    dialog->set_list_file(list_);
    // Reloading an edit list drops the 25 fps taken from the session text and restores the
    // project's rate.
    EXPECT_EQ(dialog->frame_rate_spin()->value(), 24.0) << "an edit list carries no rate";
    EXPECT_EQ(cell(*dialog, 0, 2), "01:00:10:00");
    EXPECT_EQ(cell(*dialog, 0, 3), "Set start of 1M3_Chase.mid to 01:00:10:00 (was 01:00:09:00)");
}

TEST_F(ImportSpottingDialog, StartsThenHitsThroughTheEditorWithOneUndoStep) {
    auto dialog = launch().make_dialog();
    dialog->set_list_file(list_);
    ASSERT_TRUE(dialog->plan());
    // The start plan is applied through the launcher, so the sequence editor saves cues.json and
    // its in-memory list must match the file afterwards.
    ASSERT_TRUE(launch().apply(*dialog->plan()));
    // The editor keeps its list in start order: 2m1_love (unchanged) comes first.
    const ojson cues = *parse_json(test::slurp(project_ / "cues.json"));
    EXPECT_EQ(cues["cues"][1]["file_name"], "1M3_Chase.mid");
    EXPECT_EQ(cues["cues"][1]["start_time_smpte"], "01:00:10:00");
    EXPECT_EQ(cues["cues"][0]["start_time_smpte"], "00:00:00:00");
    EXPECT_EQ(launcher_->sequence_editor()->cues_data(), cues["cues"]);

    const std::string before = test::slurp(project_ / "1M3_Chase.mid");
    // This is a fresh dialog after the start change, so hit ticks are counted from the new start,
    // 01:00:10:00.
    auto hits = launch().make_dialog();
    hits->mode_combo()->setCurrentIndex(1);
    hits->cue_combo()->setCurrentText("1M3_Chase.mid");
    hits->set_list_file(list_);
    ASSERT_TRUE(hits->plan());
    // Only GUNSHOT and Door slam are added; the 30-frame LOC is rejected.
    EXPECT_EQ(hits->plan()->added, 2u);
    ASSERT_TRUE(launch().apply(*hits->plan()));
    EXPECT_EQ(launcher_->sequence_editor()->current_file_name(), "1M3_Chase.mid");
    const auto& reanalysed = launcher_->midi_inspectors_cache().at("1M3_Chase.mid");
    // The file's own StandardPunch marker plus the two added hits.
    ASSERT_EQ(reanalysed->marker_events.size(), 3u);
    EXPECT_EQ(reanalysed->marker_events[1].text, "StandardPunch GUNSHOT");
    // GUNSHOT is now 8 s after the new start, which is 16 quarters or 7680 ticks, the same tick as
    // the existing marker at 4 × 1920.
    EXPECT_EQ(reanalysed->marker_events[1].tick, 7680);

    // The whole import is one step back.
    MarkerPanel* panel = launcher_->sequence_editor()->marker_panel();
    // A single undo restores the MIDI file exactly. The second undo returns false because both
    // hits were recorded as one step.
    ASSERT_TRUE(panel->undo());
    EXPECT_EQ(test::slurp(project_ / "1M3_Chase.mid"), before);
    EXPECT_FALSE(panel->undo());
}

}  // namespace
}  // namespace tactline
