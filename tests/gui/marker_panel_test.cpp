// The "Markers" pane driven through its widgets inside the real sequence
// editor under the offscreen platform. Every change is checked in the MIDI
// file itself; the file is re-analysed on `midi_file_updated` as the
// launcher does it.
#include "editor/marker_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "editor/marker_icon_widget.h"
#include "editor/sequence_editor.h"
#include "editor/toggle_table_widget.h"
#include "model/cue_manager.h"
#include "model/json_io.h"
#include "model/settings.h"
#include "support/qt_app.h"
#include "support/test_support.h"

namespace {

using namespace tactline;
using namespace tactline::test;
namespace fs = std::filesystem;

// Ticks per 4/4 bar at 480 per quarter; bar n beat b lies at (n-1)*BAR + (b-1)*480, so "4|2" is
// 3*1920 + 480 = 6240.
constexpr int64_t BAR = 1920;  // a 4/4 bar at 480 ticks per quarter

// Returns the shared offscreen QApplication; SetUp calls it first so the application exists before
// any widget is built.
QApplication& app() { return test::offscreen_app(); }

// Title and text of a caught message box, copied out while the box is still alive so they outlive
// it.
struct BoxSeen {
    QString title;
    QString text;
};

// Runs `action` and closes the modal message box it opens, if any.
std::optional<BoxSeen> capturing_box(const std::function<void()>& action) {
    // Stays empty unless a QMessageBox was seen; if several boxes open during one action, each
    // tick overwrites this and the last one is kept.
    std::optional<BoxSeen> seen;
    // A modal exec() inside action() runs its own event loop, which still delivers this timer's
    // timeouts, so the box can be found and closed while action() is blocked.
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The active modal widget may be another kind of dialog; qobject_cast then gives null and
        // that dialog is left open.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = BoxSeen{box->windowTitle(), box->text()};
            // Ending the box with Ok returns control from its exec(), which lets action() finish
            // and capturing_box return.
            box->done(QMessageBox::Ok);
        }
    });
    timer.start();
    action();
    // Stopped as soon as action() returns, so a box opened later is not captured here.
    timer.stop();
    return seen;
}

using Markers = std::vector<std::pair<int64_t, std::string>>;

// Each test gets a fresh temporary folder holding cue.mid and cues.json, the file analysed into
// `cache`, and a shown editor on that folder. `updates` counts the editor's save signals, so a
// test can tell whether anything was written.
class MarkerPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        // Starts from default settings and sets the frame rate to 24, the same rate written into
        // cues.json below.
        settings = default_settings();
        settings["frame_rate"] = 24.0;
        // 16 bars of 4/4; extra_end_bars 2 on its cue.
        write_midi(
            dir / "cue.mid", 480,
            {track_at({ts_at(0, 4, 4), marker_at(BAR, "CustomStreamer<#ff8800><punch:color>"),
                       marker_at(2 * BAR, "Verse A"), marker_at(3 * BAR + 480, "StandardPunch")},
                      16 * BAR)});
        // The cue starts at timecode zero and gets 2 extra end bars, which is why the bar spin
        // reaches 18 on a 16-bar file.
        ojson entry = default_cue_entry("cue.mid");
        entry["start_time_smpte"] = "00:00:00:00";
        entry["extra_end_bars"] = 2;
        ojson data = ojson::object();
        data["frame_rate"] = 24.0;
        data["cues"] = ojson::array({entry});
        write_text(dir / "cues.json", dump_json(data));
        // Analysed before the editor exists so the cache already holds cue.mid when
        // on_analysis_complete is called.
        analyse("cue.mid");

        // Built with an empty path; the folder and cache reach it later through
        // on_analysis_complete.
        editor = std::make_unique<SequenceEditorWindow>(QString(), settings, cache, 0.0);
        // Mirrors the launcher: after each save, re-analyse the named file and, only if that
        // succeeds, push the new inspector into the editor and redraw, so the table always
        // reflects the bytes on disk. `updates` counts every emission, even when analysis fails.
        QObject::connect(
            editor.get(), &SequenceEditorWindow::midi_file_updated, [this](const QString& name) {
                ++updates;
                if (analyse(name.toStdString())) {
                    editor->update_caches_for_file(name.toStdString(), cache[name.toStdString()]);
                    editor->refresh_all_views();
                }
            });
        // Tests rely on this selecting cue.mid as the current cue.
        editor->on_analysis_complete(QString::fromStdString(dir.path().string()), cache);
        editor->resize(1400, 900);
        editor->show();
        // Mouse clicks below map cell rectangles to screen points, which needs an exposed window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }

    // Replaces the cache entry only on a successful analysis; on failure any older entry is kept
    // and false is returned.
    bool analyse(const std::string& name) {
        auto inspector = std::make_shared<MidiInspector>(dir / name);
        if (!inspector->analyze()) return false;
        cache[name] = inspector;
        return true;
    }

    // Looks up a widget by object name anywhere under the editor; a missing one records a
    // non-fatal failure naming it and returns null.
    template <class W>
    W* find(const char* name) {
        W* w = editor->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    ToggleTableWidget* table() { return find<ToggleTableWidget>("marker_table"); }
    QSpinBox* bar() { return find<QSpinBox>("marker_bar_spin"); }
    QSpinBox* beat() { return find<QSpinBox>("marker_beat_spin"); }
    QComboBox* type() { return find<QComboBox>("marker_type_combo"); }
    QCheckBox* relative() { return find<QCheckBox>("relative_numbering_check"); }
    QCheckBox* punch() { return find<QCheckBox>("punch_check"); }
    QCheckBox* same_colour() { return find<QCheckBox>("punch_same_colour_check"); }
    QPushButton* colour_button() { return find<QPushButton>("marker_colour_button"); }
    QPushButton* create() { return find<QPushButton>("create_marker_button"); }
    QPushButton* remove() { return find<QPushButton>("delete_marker_button"); }

    // What the file on disk holds.
    Markers file_markers() {
        // A separate inspector reads the file directly, so the result is independent of what the
        // editor has cached.
        MidiInspector fresh(dir / "cue.mid");
        EXPECT_TRUE(fresh.analyze());
        Markers out;
        for (const MarkerEvent& m : fresh.marker_events) out.emplace_back(m.tick, m.text);
        return out;
    }

    // Rows as "bar|beat|text" (bar empty inside a group).
    std::vector<std::string> rows() {
        // Columns 0 to 2 are bar, beat and text; a missing item becomes an empty string. Column 3
        // holds icon widgets, not items, and is not read.
        std::vector<std::string> out;
        for (int r = 0; r < table()->rowCount(); ++r) {
            auto text = [&](int c) {
                return table()->item(r, c) ? table()->item(r, c)->text().toStdString() : "";
            };
            out.push_back(text(0) + "|" + text(1) + "|" + text(2));
        }
        return out;
    }

    // Assumes every row has a text item in column 2; returns -1 after recording a failure when no
    // row matches.
    int row_of(const std::string& text) {
        for (int r = 0; r < table()->rowCount(); ++r) {
            if (table()->item(r, 2)->text().toStdString() == text) return r;
        }
        ADD_FAILURE() << "no row " << text;
        return -1;
    }

    // Clicks the centre of the row's text cell in viewport coordinates; clicking an already
    // selected row clears the selection, as a later test checks.
    void click_row(int row) {
        const QRect cell = table()->visualRect(table()->model()->index(row, 2));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
    }

    // Only the first selected row is reported; nullopt when nothing is selected.
    std::optional<int> selected_row() {
        const auto selected = table()->selectionModel()->selectedRows();
        if (selected.isEmpty()) return std::nullopt;
        return selected.front().row();
    }

    // Members are destroyed in reverse order, so the editor goes first and the temporary folder
    // last.
    TempDir dir;
    LogCapture logs;
    ojson settings;
    InspectorCache cache;
    std::unique_ptr<SequenceEditorWindow> editor;
    int updates = 0;
};

// The markers SetUp writes; 3*BAR + 480 is bar 4, beat 2.
const Markers ORIGINAL = {{BAR, "CustomStreamer<#ff8800><punch:color>"},
                          {2 * BAR, "Verse A"},
                          {3 * BAR + 480, "StandardPunch"}};

TEST_F(MarkerPanelTest, TableListsTheMarkersWithIconsAndThePaneFollowsTheCue) {
    EXPECT_TRUE(find<QGroupBox>("markers_group")->isEnabled());
    // Bar and beat are 1-based and derived from the tick, e.g. 3*BAR + 480 gives bar 4, beat 2.
    EXPECT_EQ(rows(), (std::vector<std::string>{"2|1|CustomStreamer<#ff8800><punch:color>",
                                                "3|1|Verse A", "4|2|StandardPunch"}));
    // Only tagged marker texts get an icon widget in column 3; its colour is parsed from the text.
    EXPECT_NE(table()->cellWidget(0, 3), nullptr);
    EXPECT_EQ(table()->cellWidget(1, 3), nullptr);  // free text shows no icon
    auto* icon = qobject_cast<MarkerIconWidget*>(table()->cellWidget(0, 3));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->marker().color, (Rgba8{0xff, 0x88, 0x00, 255}));
    // 16 bars of the file plus the cue's 2 extra bars.
    EXPECT_EQ(bar()->maximum(), 18);  // 16 bars + 2 extra
    EXPECT_EQ(beat()->maximum(), 32);

    // No cue: the pane is disabled and empty.
    find<QTableWidget>("cue_table")->setCurrentItem(nullptr);
    EXPECT_FALSE(find<QGroupBox>("markers_group")->isEnabled());
    EXPECT_EQ(table()->rowCount(), 0);
}

// With the cache entry removed, re-running on_analysis_complete still selects the cue but leaves
// it with no markers; creating then reports the missing analysis and the file keeps its original
// markers.
TEST_F(MarkerPanelTest, ACueWithoutAnalysisShowsNoMarkersAndAnEditSaysWhy) {
    cache.erase("cue.mid");
    editor->on_analysis_complete(QString::fromStdString(dir.path().string()), cache);
    ASSERT_EQ(editor->current_file_name(), "cue.mid");  // selected without a box
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_TRUE(logs.contains("⚠️ [Sequence Editor] No analysis for 'cue.mid'"));

    const auto box = capturing_box([&] { create()->click(); });
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Cache Error");
    EXPECT_EQ(box->text, "Analysis data for 'cue.mid' not found.");
    EXPECT_EQ(file_markers(), ORIGINAL);
}

// Row 0 is the custom streamer: the controls are filled by parsing its text, colour and both punch
// boxes included.
TEST_F(MarkerPanelTest, SelectingACustomStreamerShowsItAndABeatChangeMovesIt) {
    click_row(0);
    EXPECT_EQ(type()->currentText(), "Custom Color Streamer");
    EXPECT_TRUE(punch()->isChecked());
    EXPECT_TRUE(same_colour()->isChecked());
    EXPECT_TRUE(same_colour()->isEnabled());
    EXPECT_TRUE(colour_button()->isEnabled());
    EXPECT_EQ(colour_button()->styleSheet(), "background-color: #ff8800;");
    EXPECT_EQ(bar()->value(), 2);
    EXPECT_EQ(beat()->value(), 1);

    // A bar or beat change on a selected marker saves at once: beat 3 of bar 2 is BAR + 2*480 =
    // BAR + 960.
    beat()->setValue(3);
    EXPECT_EQ(file_markers(), (Markers{{BAR + 960, "CustomStreamer<#ff8800><punch:color>"},
                                       {2 * BAR, "Verse A"},
                                       {3 * BAR + 480, "StandardPunch"}}));
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(logs.contains("💾 Auto-saved markers for cue.mid"));
    // The moved marker stays selected, and the cue too.
    EXPECT_EQ(selected_row(), 0);
    EXPECT_EQ(beat()->value(), 3);
    EXPECT_EQ(editor->current_file_name(), "cue.mid");
}

// Verse A is at bar 3; moving it to bar 2 would put it on the streamer at 2|1. The bytes on disk
// are compared so that no rewrite at all is accepted.
TEST_F(MarkerPanelTest, MovingOntoAnotherMarkerIsRefusedAndTheControlsGoBack) {
    const std::string before = slurp(dir / "cue.mid");
    click_row(row_of("Verse A"));
    const auto box = capturing_box([&] { bar()->setValue(2); });
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Update Error");
    EXPECT_EQ(box->text, "A marker already exists at Bar 2, Beat 1.");
    EXPECT_EQ(bar()->value(), 3);
    EXPECT_EQ(beat()->value(), 1);
    EXPECT_EQ(slurp(dir / "cue.mid"), before);
    EXPECT_EQ(updates, 0);
}

// Start disables the beat spin, yet its value 3 still counts: bar 5 beat 3 is 4*BAR + 960. With
// relative numbering off, the text gets an <absolute> tag, and the created marker is not selected.
TEST_F(MarkerPanelTest, CreatingAnAbsoluteStartUsesTheBeatOfTheDisabledControl) {
    bar()->setValue(5);
    beat()->setValue(3);
    type()->setCurrentText("Start");
    EXPECT_FALSE(beat()->isEnabled());
    EXPECT_FALSE(relative()->isHidden());
    relative()->setChecked(false);
    create()->click();
    const Markers expected = {{BAR, "CustomStreamer<#ff8800><punch:color>"},
                              {2 * BAR, "Verse A"},
                              {3 * BAR + 480, "StandardPunch"},
                              {4 * BAR + 960, "Start<absolute>"}};
    EXPECT_EQ(file_markers(), expected);
    EXPECT_EQ(selected_row(), std::nullopt);
}

// Each case creates a marker at beat 1 of its bar, so its tick is (bar-1)*BAR. The expected texts
// show which settings add tags: size Normal adds none while Small adds <small>, and only the
// custom flutter carries a colour.
TEST_F(MarkerPanelTest, FlutterAndClickModeTypesWriteTheirTextsAndReadThemBack) {
    struct Case {
        int bar;
        const char* type;
        const char* count;
        bool on_beats;
        const char* size;
        const char* mode;
        const char* text;
    };
    const Case cases[] = {
        {6, "Standard Flutter", "5", false, "Normal", "Visual", "StandardFlutter<5>"},
        {7, "Custom Flutter", "7", true, "Large", "Visual",
         "CustomFlutter<#ffffff><7><beat><large>"},
        {8, "Standard Flutter", "1", false, "Small", "Visual", "StandardFlutter<1><small>"},
        {9, "Click Mode", "3", false, "Normal", "Tacet", "Click:Tacet"},
    };
    auto* count = find<QComboBox>("flutter_count_combo");
    auto* beats = find<QCheckBox>("flutter_beats_check");
    auto* size = find<QComboBox>("flutter_size_combo");
    auto* mode = find<QComboBox>("marker_click_mode_combo");
    Markers expected = ORIGINAL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bar()->setValue(c.bar);
        beat()->setValue(1);
        type()->setCurrentText(c.type);
        // The count combo is enabled exactly for types whose name contains "Flutter"; the mode
        // combo only for Click Mode.
        EXPECT_EQ(count->isEnabled(), std::string(c.type).find("Flutter") != std::string::npos);
        EXPECT_EQ(mode->isEnabled(), std::string(c.type) == "Click Mode");
        count->setCurrentText(c.count);
        beats->setChecked(c.on_beats);
        size->setCurrentText(c.size);
        mode->setCurrentText(c.mode);
        create()->click();
        // Bars 6 to 9 lie after every existing marker, so appending keeps the expected list in
        // file order.
        expected.push_back({(c.bar - 1) * BAR, c.text});
        EXPECT_EQ(file_markers(), expected);
    }
    // A selected flutter shows its burst in the controls.
    click_row(row_of("CustomFlutter<#ffffff><7><beat><large>"));
    EXPECT_EQ(type()->currentText(), "Custom Flutter");
    EXPECT_EQ(count->currentText(), "7");
    EXPECT_TRUE(beats->isChecked());
    EXPECT_EQ(size->currentText(), "Large");
    click_row(row_of("Click:Tacet"));
    EXPECT_EQ(type()->currentText(), "Click Mode");
    EXPECT_EQ(mode->currentText(), "Tacet");
}

TEST_F(MarkerPanelTest, CreateRefusalsAndExtraBars) {
    struct Case {
        const char* name;
        int bar, beat;
        const char* type;
        std::optional<BoxSeen> box;  // none: created
    };
    // A case with no box expects a created marker; the Spanish text is the message the beat check
    // reports.
    const Case cases[] = {
        {"beat 5 in a 4/4 bar of the file", 2, 5, "Standard Punch",
         BoxSeen{"Error Adding Marker", "Número de pulso fuera de rango para un compás de 4/4."}},
        {"a taken position", 4, 2, "End",
         BoxSeen{"Duplicate Marker",
                 "A marker already exists at Bar 4, Beat 2.\nPlease remove the existing marker "
                 "first or choose a different location."}},
        {"beat 1 of bar 17 is the end of bar 16", 17, 1, "End", std::nullopt},
        {"beat 5 in an extra bar", 18, 5, "Standard Punch", std::nullopt},
    };
    // The bar spin clamps 19 down to its maximum of 18.
    bar()->setValue(19);
    EXPECT_EQ(bar()->value(), 18);  // 16 bars and 2 extra
    Markers expected = ORIGINAL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar()->setValue(c.bar);
        beat()->setValue(c.beat);
        type()->setCurrentText(c.type);
        const auto box = capturing_box([&] { create()->click(); });
        ASSERT_EQ(box.has_value(), c.box.has_value());
        if (box) {
            EXPECT_EQ(box->title, c.box->title);
            EXPECT_EQ(box->text, c.box->text);
        } else {
            // Bar 17 beat 1 gives 16*BAR; bar 18 beat 5 gives 17*BAR + 4*480 = 18*BAR, one full
            // bar past the extra bars.
            const int64_t tick = (c.bar - 1) * BAR + (c.beat - 1) * 480;
            expected.emplace_back(tick,
                                  c.type == std::string("End") ? "End<punch>" : "StandardPunch");
        }
        EXPECT_EQ(file_markers(), expected);
    }
    // The last marker now ends the music: the file has 18 bars, and the
    // marker reads back as the first beat after them.
    EXPECT_EQ(rows().back(), "19|1|StandardPunch");
    EXPECT_EQ(bar()->maximum(), 20);

    // Nothing selected: "Delete" explains itself.
    const auto none = capturing_box([&] { remove()->click(); });
    ASSERT_TRUE(none);
    EXPECT_EQ(none->title, "No Selection");
    EXPECT_EQ(none->text, "Please select a marker to remove.");
}

// Verse A is free text: selecting it leaves the type combo at the last parsed type. Any control
// change then replaces the text with one built from the controls, with the punch tag from the
// still-checked box, and keeps the row selected.
TEST_F(MarkerPanelTest, FreeTextKeepsTheTypeAndAnyChangeRewritesItFromTheControls) {
    click_row(row_of("StandardPunch"));
    ASSERT_EQ(type()->currentText(), "Standard Punch");
    click_row(row_of("Verse A"));
    EXPECT_EQ(type()->currentText(), "Standard Punch");
    EXPECT_EQ(bar()->value(), 3);

    type()->setCurrentText("Standard Streamer");  // punch box still checked
    EXPECT_EQ(file_markers()[1],
              (std::pair<int64_t, std::string>{2 * BAR, "StandardStreamer<punch>"}));
    EXPECT_EQ(selected_row(), 1);
}

// Row 2 is StandardPunch at bar 4; clicking it again deselects it and puts every control back to
// its default without saving.
TEST_F(MarkerPanelTest, ASecondClickClearsTheSelectionAndResetsTheControls) {
    click_row(2);
    ASSERT_EQ(selected_row(), 2);
    ASSERT_EQ(bar()->value(), 4);
    click_row(2);
    EXPECT_EQ(selected_row(), std::nullopt);
    EXPECT_EQ(bar()->value(), 1);
    EXPECT_EQ(beat()->value(), 1);
    EXPECT_EQ(type()->currentText(), "End");
    EXPECT_TRUE(relative()->isHidden());
    EXPECT_TRUE(punch()->isChecked());
    EXPECT_EQ(colour_button()->styleSheet(), "background-color: #ffffff;");
    EXPECT_EQ(updates, 0);  // resetting writes nothing
}

// The single shot is queued before the click and runs inside the colour dialog's modal loop. It
// checks that the dialog opens on the marker's colour, then accepts a new one; the marker's other
// tags stay as they were.
TEST_F(MarkerPanelTest, AChosenColourRecoloursTheSelectedCustomMarker) {
    click_row(0);
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
            EXPECT_EQ(dialog->windowTitle(), "Select Marker Color");
            EXPECT_EQ(dialog->currentColor(), QColor("#ff8800"));
            dialog->setCurrentColor(QColor("#12ab34"));
            dialog->accept();
        }
    });
    colour_button()->click();
    EXPECT_EQ(file_markers()[0],
              (std::pair<int64_t, std::string>{BAR, "CustomStreamer<#12ab34><punch:color>"}));
    EXPECT_EQ(colour_button()->styleSheet(), "background-color: #12ab34;");
}

// Keyboard shortcuts reach the table only when its window is active.
TEST_F(MarkerPanelTest, UndoAndRedoStepThroughTheSavesWithTheKeyboard) {
    editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));

    click_row(row_of("StandardPunch"));
    // Delete and create are two saves, so two undo steps; bar 6 is 5*BAR and End is written as
    // End<punch>.
    remove()->click();
    bar()->setValue(6);
    type()->setCurrentText("End");
    create()->click();
    const Markers after_two = {{BAR, "CustomStreamer<#ff8800><punch:color>"},
                               {2 * BAR, "Verse A"},
                               {5 * BAR, "End<punch>"}};
    ASSERT_EQ(file_markers(), after_two);

    table()->setFocus();
    QTest::keyClick(table(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(file_markers(), (Markers{ORIGINAL[0], ORIGINAL[1]}));
    QTest::keyClick(table(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(file_markers(), ORIGINAL);
    // Both steps are undone, so the history has nothing older and undo() returns false.
    EXPECT_FALSE(editor->marker_panel()->undo());  // nothing older
    QTest::keyClick(table(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(file_markers(), (Markers{ORIGINAL[0], ORIGINAL[1]}));

    // A new edit ends the redo line.
    click_row(row_of("Verse A"));
    // A fresh edit after an undo drops the redo step; undo then reverts only this beat change.
    beat()->setValue(2);
    EXPECT_FALSE(editor->marker_panel()->redo());
    EXPECT_TRUE(editor->marker_panel()->undo());
    EXPECT_EQ(file_markers(), (Markers{ORIGINAL[0], ORIGINAL[1]}));
}

// After a relative Start marker the pane numbers bars as the on-screen
// counter does: a marker typed at bar 5 beat 4 is drawn when the counter
// reads 5 | 4 (the file's own bar is in the tooltip).
TEST_F(MarkerPanelTest, BarsAreNumberedAsTheCounterShowsThem) {
    // A relative Start at bar 5 (tick 4*BAR) shifts numbering by 4: the file's bar 1 shows as -3
    // and its bar 18 as 14.
    bar()->setValue(5);
    type()->setCurrentText("Start");
    ASSERT_TRUE(relative()->isChecked());
    EXPECT_FALSE(capturing_box([&] { create()->click(); }));
    EXPECT_EQ(bar()->minimum(), -3);  // bars before the Start marker stay reachable
    EXPECT_EQ(bar()->maximum(), 14);

    type()->setCurrentText("Standard Punch");
    bar()->setValue(5);
    beat()->setValue(4);
    EXPECT_FALSE(capturing_box([&] { create()->click(); }));
    // Shown bar 5 is the file's bar 5 + 4 = 9; beat 4 adds 3*480.
    const int64_t tick = 8 * BAR + 3 * 480;  // the file's bar 9, beat 4
    Markers expected = ORIGINAL;
    expected.push_back({4 * BAR, "Start"});
    expected.push_back({tick, "StandardPunch"});
    EXPECT_EQ(file_markers(), expected);
    // The new marker has the largest tick, so it is the last row.
    const int row = static_cast<int>(expected.size()) - 1;
    ASSERT_NE(table()->item(row, 0), nullptr);
    EXPECT_EQ(table()->item(row, 0)->text(), "5");
    EXPECT_EQ(table()->item(row, 0)->toolTip(), "Bar 9 of the MIDI file");
    click_row(row);
    EXPECT_EQ(bar()->value(), 5);

    // The cue starts at 00:00:00:00, its time zero being the Start marker
    // (8 s into the file at 120 BPM): the marker is at 17.5 - 8 = 9.5 s.
    const auto r = run_command(
        {TACTLINE_CLI_PATH, "overlay-calls", dir.path().string(), "--frame", "228", "--fps", "24"});
    ASSERT_EQ(r.status, 0) << r.err;
    const ojson calls = *parse_json(r.out);
    bool counter = false;
    bool punch = false;
    // Checks the overlay calls for the counter text "5 | 4" and for a circle op drawn at that
    // frame.
    for (const ojson& call : calls) {
        counter = counter || (call["op"] == "text" && call["text"] == "5 | 4");
        punch = punch || call["op"] == "circle";
    }
    EXPECT_TRUE(counter) << r.out;
    EXPECT_TRUE(punch) << r.out;
}

TEST_F(MarkerPanelTest, UndoAndRedoButtonsNameTheirShortcutsAndTheFormKeepsItsPlace) {
    auto* undo_button = find<QPushButton>("marker_undo_button");
    auto* redo_button = find<QPushButton>("marker_redo_button");
    EXPECT_TRUE(undo_button->toolTip().contains("Ctrl+Z"));
    EXPECT_TRUE(redo_button->toolTip().contains("Ctrl+Shift+Z"));
    click_row(row_of("StandardPunch"));
    // Deleting with a row selected opens no box; the buttons then undo and redo that delete like
    // the shortcuts.
    EXPECT_FALSE(capturing_box([&] { remove()->click(); }));
    undo_button->click();
    EXPECT_EQ(file_markers(), ORIGINAL);
    redo_button->click();
    EXPECT_EQ(file_markers(), (Markers{ORIGINAL[0], ORIGINAL[1]}));

    // Changing the type never moves the controls under the pointer.
    type()->setCurrentText("Start");
    // The create button's height in editor coordinates while the relative check is shown for
    // Start; it must not change once the check is hidden.
    const int create_y = create()->mapTo(editor.get(), QPoint(0, 0)).y();
    type()->setCurrentText("Standard Punch");
    EXPECT_TRUE(relative()->isHidden());
    EXPECT_EQ(create()->mapTo(editor.get(), QPoint(0, 0)).y(), create_y);
}

// A delete is saved, then the file is rewritten by another program. The next save is refused
// because the file changed after its last analysis, the foreign bytes stay untouched, and after
// re-analysis the old undo history no longer applies.
TEST_F(MarkerPanelTest, AFileChangedElsewhereIsNeverOverwritten) {
    click_row(row_of("StandardPunch"));
    remove()->click();  // one undo step
    // Another program writes the file; no re-analysis has happened yet.
    write_midi(dir / "cue.mid", 480, {track_at({ts_at(0, 4, 4), marker_at(0, "Theirs")}, 8 * BAR)});
    const std::string theirs = slurp(dir / "cue.mid");

    bar()->setValue(7);
    type()->setCurrentText("Standard Punch");
    const auto box = capturing_box([&] { create()->click(); });
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Save Error");
    EXPECT_TRUE(
        box->text.startsWith("Could not save MIDI file 'cue.mid':\n'cue.mid' was changed on "
                             "disk after it was analysed."))
        << box->text.toStdString();
    EXPECT_EQ(slurp(dir / "cue.mid"), theirs);
    // Two rows: the three original markers minus the deleted one.
    EXPECT_EQ(rows().size(), 2u);  // the table shows what the file held

    // Once re-analysed (as the watcher does), the old history cannot undo
    // over the other program's file.
    ASSERT_TRUE(analyse("cue.mid"));
    editor->update_caches_for_file("cue.mid", cache["cue.mid"]);
    editor->refresh_all_views();
    EXPECT_EQ(rows(), (std::vector<std::string>{"1|1|Theirs"}));
    EXPECT_FALSE(editor->marker_panel()->undo());
    EXPECT_EQ(slurp(dir / "cue.mid"), theirs);
}

}  // namespace
