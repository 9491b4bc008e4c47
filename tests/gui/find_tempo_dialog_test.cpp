// "Find Tempo" from the cue details: the cue's hits found in its markers, the
// ranked tempi, the tempo shown for a chosen row, and pasted hits that do not
// read.
#include "windows/find_tempo_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <memory>

#include "editor/sequence_editor.h"
#include "model/cue_manager.h"
#include "model/settings.h"
#include "support/qt_app.h"
#include "support/test_support.h"

namespace {

using namespace tactline;
using namespace tactline::test;

constexpr int64_t BAR = 1920;  // a 4/4 bar at 480 ticks per quarter

// Writes a PNG only when TACTLINE_SCREENSHOT_DIR is set, so ordinary runs leave no files behind.
// grab() renders the widget into a pixmap that is then saved under the given name.
void save_screenshot(QWidget& widget, const char* name) {
    const QByteArray dir = qgetenv("TACTLINE_SCREENSHOT_DIR");
    if (!dir.isEmpty()) widget.grab().save(QString::fromUtf8(dir) + "/" + name);
}

// Reaches the dialog the way a user does: a one-cue project is analysed and handed to the sequence
// editor, the cue row is selected, and the editor's Find Tempo button opens the dialog.
TEST(FindTempo, CueHitsFromItsMarkersAreRankedAndTheChosenTempoShown) {
    offscreen_app();
    TempDir dir;
    // 4/4 at 120 from 01:00:00:00: a punch 4 s in (bar 3) and a streamer 6 s
    // in (bar 4); the Start marker and a click mode are no hits.
    write_midi(dir / "1m1.mid", 480,
               {track_at({ts_at(0, 4, 4), tempo_at(0, 500000), marker_at(2 * BAR, "StandardPunch"),
                          marker_at(3 * BAR, "StandardStreamer"), marker_at(BAR, "Click:Visual")},
                         6 * BAR)});
    // At 480 ticks a quarter and 500000 µs a quarter, the punch at tick 3840 is 8 quarters, or 4
    // s, and the streamer at tick 5760 is 12 quarters, or 6 s. At 24 fps whole seconds land on
    // frame 00, which gives 01:00:04:00 and 01:00:06:00.
    ojson data = ojson::object();
    data["frame_rate"] = 24.0;
    ojson entry = default_cue_entry("1m1.mid");
    entry["start_time_smpte"] = "01:00:00:00";
    data["cues"] = ojson::array({entry});
    write_text(dir / "cues.json", dump_json(data));
    ojson settings = default_settings();
    settings["frame_rate"] = 24.0;
    InspectorCache cache;
    auto inspector = std::make_shared<MidiInspector>(dir / "1m1.mid");
    ASSERT_TRUE(inspector->analyze());
    // The cache key is the same file name that default_cue_entry was given, so the editor can pair
    // this analysis with the cue entry.
    cache["1m1.mid"] = inspector;
    SequenceEditorWindow editor(QString(), settings, cache, 0.0);
    editor.on_analysis_complete(QString::fromStdString(dir.path().string()), cache);
    // The dialog works on the selected cue, so a row must be current before the button is clicked.
    editor.findChild<QTableWidget*>("cue_table")->setCurrentCell(0, 0);

    editor.findChild<QPushButton*>("find_tempo_button")->click();
    FindTempoDialog* dialog = editor.find_tempo_dialog();
    ASSERT_NE(dialog, nullptr);
    // Only the two hit markers are listed. The Click:Visual marker at bar 2 and the cue's start do
    // not appear.
    EXPECT_EQ(dialog->findChild<QPlainTextEdit*>("hits")->toPlainText(),
              "01:00:04:00\n01:00:06:00\n");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("start")->text(), "01:00:00:00");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("meter")->text(), "4/4");
    ASSERT_FALSE(dialog->candidates().empty());  // searched at once
    // The best-ranked candidate accounts for both hits.
    EXPECT_EQ(dialog->candidates().front().hits, 2);

    // A range of 100 to 140 in steps of 1 gives (140 − 100) / 1 + 1 = 41 tempi, with one table row
    // each.
    dialog->findChild<QDoubleSpinBox*>("min_bpm")->setValue(100);
    dialog->findChild<QDoubleSpinBox*>("max_bpm")->setValue(140);
    dialog->findChild<QDoubleSpinBox*>("step_bpm")->setValue(1);
    dialog->findChild<QPushButton*>("find_button")->click();
    auto* table = dialog->findChild<QTableWidget*>("candidates");
    ASSERT_EQ(table->rowCount(), 41);
    const struct {
        int column;
        const char* text;
    } first_row[] = {{0, "120.000"}, {1, "12-0"}, {2, "2"}, {3, "0"}, {4, "0.00"}};
    for (const auto& cell : first_row) {
        EXPECT_EQ(table->item(0, cell.column)->text(), cell.text) << cell.column;
    }
    // The top-ranked row is selected without any user action, and the tempo text follows that row.
    EXPECT_EQ(table->currentRow(), 0);
    EXPECT_TRUE(dialog->tempo_text().contains("Set the workstation to 120.000 bpm"))
        << dialog->tempo_text().toStdString();
    EXPECT_TRUE(dialog->tempo_text().contains("click 12-0"));
    auto* per_hit = dialog->findChild<QTableWidget*>("per_hit");
    ASSERT_EQ(per_hit->rowCount(), 2);
    // The second hit, 6 s in, is twelve half-second beats from the start. That is three full bars,
    // so it falls at the start of bar 4 and its row reads 4 and +0.00.
    EXPECT_EQ(per_hit->item(1, 1)->text(), "4");
    EXPECT_EQ(per_hit->item(1, 3)->text(), "+0.00");
    // A fixed size keeps the saved screenshot the same from run to run.
    dialog->resize(700, 640);
    save_screenshot(*dialog, "find_tempo_dialog.png");

    // Another row shows its own tempo.
    table->setCurrentCell(1, 0);
    EXPECT_TRUE(dialog->tempo_text().contains(table->item(1, 0)->text()));
}

TEST(FindTempo, PastedHitsAndFieldsThatDoNotReadAreNamed) {
    offscreen_app();
    // The dialog is built straight from a request, with no editor, so its fields can be filled
    // with any text.
    FindTempoRequest request;
    request.cue_title = "6/8 cue";
    request.start_smpte = "00:00:10:00";
    request.numerator = 6;
    request.denominator = 8;
    request.format = TimecodeFormat(25.0);
    FindTempoDialog dialog(request);
    auto* hits = dialog.findChild<QPlainTextEdit*>("hits");
    const struct {
        const char* start;
        const char* meter;
        const char* hits;
        const char* says;
    } cases[] = {
        {"00:00:10:00", "6/8", "00:00:11:12, later", "'later'"},
        {"10 s", "6/8", "00:00:11:12", "'10 s'"},
        {"00:00:10:00", "six", "00:00:11:12", "'six'"},
        {"00:00:10:00", "6/8", "00:00:09:00", "before the start"},
        {"00:00:10:00", "6/8", "", "no hits"},
    };
    // Each case must leave the candidate list empty and name the offending text or reason in the
    // status line. All three fields are set on every pass, so a bad value from one case cannot
    // carry into the next.
    for (const auto& c : cases) {
        dialog.findChild<QLineEdit*>("start")->setText(c.start);
        dialog.findChild<QLineEdit*>("meter")->setText(c.meter);
        hits->setPlainText(c.hits);
        dialog.find();
        EXPECT_TRUE(dialog.candidates().empty()) << c.says;
        EXPECT_TRUE(dialog.status_text().contains(c.says)) << dialog.status_text().toStdString();
    }
    // Dotted quarter = 80 in 6/8: the workstation takes quarter = 120.
    dialog.findChild<QLineEdit*>("start")->setText("00:00:10:00");
    // With the start at 10 s and 25 fps, the hits fall 1.48 s and 3 s in. At dotted quarter = 80 a
    // main beat lasts 0.75 s, so the hits land near beat 2 and exactly on beat 4. The meter field
    // still reads 6/8 from the last case.
    hits->setPlainText("00:00:11:12\n00:00:13:00");
    // Equal bounds leave exactly one tempo to try, which is why one candidate is expected.
    dialog.findChild<QDoubleSpinBox*>("min_bpm")->setValue(80);
    dialog.findChild<QDoubleSpinBox*>("max_bpm")->setValue(80);
    dialog.find();
    ASSERT_EQ(dialog.candidates().size(), 1u);
    EXPECT_TRUE(dialog.tempo_text().contains("120.000 bpm (quarter note) in 6/8"))
        << dialog.tempo_text().toStdString();
    // A dotted quarter is one and a half quarters, so 80 × 1.5 = 120 quarter notes a minute.
    EXPECT_TRUE(dialog.tempo_text().contains("80.000 main beats a minute"));
}

}  // namespace
