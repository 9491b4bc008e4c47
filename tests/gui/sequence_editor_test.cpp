// The sequence editor driven through its real widgets under the offscreen
// platform: auto-saved fields, "Apply Changes", end times, validation flags
// and colours, the visual summary, the status views and odd project files.
#include "editor/sequence_editor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "editor/marker_icon_widget.h"
#include "editor/visual_summary.h"
#include "model/cue_manager.h"
#include "model/sequence_processor.h"
#include "model/settings.h"
#include "support/qt_app.h"
#include "support/test_support.h"

namespace {

using namespace tactline;
using namespace tactline::test;
namespace fs = std::filesystem;

// With 480 ticks per quarter and the 120 BPM the plain files play at, one BAR lasts two seconds,
// so n bars take 2n seconds, which is 48n frames at the fixture's 24 fps.
constexpr int64_t BAR = 1920;  // a 4/4 bar at 480 ticks per quarter

// Every test that builds widgets calls this first, because Qt needs a QApplication before any
// QWidget can exist.
QApplication& app() { return test::offscreen_app(); }

// Copied out while the box is still open, because the helpers close the box before the click that
// opened it returns.
struct BoxSeen {
    QString title;
    QString text;
};

// Clicks the button and closes the modal message box it opens, if any.
std::optional<BoxSeen> click_capturing_box(QAbstractButton* button) {
    // Stays empty when no message box appears. When several boxes appear in turn, each tick
    // overwrites it, so the last one wins.
    std::optional<BoxSeen> seen;
    // A QTimer only fires while an event loop runs. During the synchronous click() that is the
    // modal box's own loop, so the lambda sees and closes the box from inside it.
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // activeModalWidget() can be null or a dialog of another kind; qobject_cast then yields
        // null and that tick does nothing.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = BoxSeen{box->windowTitle(), box->text()};
            // done() ends the box's local loop, which lets click() return with Ok as the box's
            // result.
            box->done(QMessageBox::Ok);
        }
    });
    timer.start();
    button->click();
    timer.stop();
    return seen;
}

// Runs `action`, answering the apply prompt it opens with `answer` (and
// saving its picture as `screenshot` under TACTLINE_SCREENSHOT_DIR); returns
// the prompt's text, empty when none came. A validation box that follows an
// "Apply" is closed too.
std::string answering_prompt(QMessageBox::StandardButton answer,
                             const std::function<void()>& action,
                             const std::string& screenshot = "") {
    // Stays empty when no apply prompt opened. Callers compare it with the expected prompt text,
    // so a missing prompt shows up as a mismatch.
    std::string asked;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // The prompt is told apart by its object name. Any other box, such as the validation error
        // that follows an invalid "Apply", is acknowledged with Ok, and the next tick looks again.
        if (box->objectName() != "apply_prompt") {
            box->done(QMessageBox::Ok);
            return;
        }
        // Copied before the answer is clicked, since the click closes the box.
        asked = box->text().toStdString();
        const QByteArray dir = qgetenv("TACTLINE_SCREENSHOT_DIR");
        // A picture is taken only when the environment variable is set and the caller named a
        // file, so ordinary runs write nothing.
        if (!dir.isEmpty() && !screenshot.empty()) {
            box->grab().save(QString::fromUtf8(dir) + "/" + QString::fromStdString(screenshot));
        }
        // Clicking the chosen standard button (Apply, Discard or Cancel) closes the prompt with
        // that answer, which decides whether the editor moves to the other cue.
        box->button(answer)->click();
    });
    timer.start();
    // The action runs while the timer is live, so a prompt opened by a cue switch is answered from
    // inside its own event loop.
    action();
    timer.stop();
    return asked;
}

// Starts from the default entry, so count-in, subdivisions and patterns keep their defaults.
// extra_end_bars is written even when it is 0, so every cue built here carries it explicitly.
ojson cue(const std::string& file, const std::string& start, int extra = 0) {
    ojson e = default_cue_entry(file);
    e["start_time_smpte"] = start;
    e["extra_end_bars"] = extra;
    return e;
}

// One summary row as the table shows it.
struct ShownRow {
    std::string bar;  // empty for rows inside a bar group
    std::string beat;
    std::string event;
    // True when column 3 holds a cell widget, which is where the summary puts a marker icon; the
    // text columns do not show it.
    bool icon;
    // The defaulted comparison lets a whole vector of rows be checked in a single EXPECT_EQ.
    bool operator==(const ShownRow&) const = default;
};

// Gives GoogleTest a readable form, so a failed row comparison prints bar|beat|event|icon instead
// of raw bytes.
std::ostream& operator<<(std::ostream& os, const ShownRow& r) {
    return os << "{" << r.bar << "|" << r.beat << "|" << r.event << "|" << r.icon << "}";
}

// Each test gets a fresh temporary project folder, log capture and analysis cache. cues.json is
// written first, then open() builds the editor over them.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        // Fresh defaults for every test, then 24 fps, so each SMPTE string expected below counts
        // 24 frames per second; for example, frame 12 is half a second.
        settings = default_settings();
        settings["frame_rate"] = 24.0;
    }

    // Writes a one-track file at 480 ticks per quarter whose track ends at end_tick, analyses it
    // and stores the inspector under the file name. Calling it again with the same name rewrites
    // the file and replaces the cache entry.
    void add_midi(const std::string& name, std::vector<TimedEvent> events, int64_t end_tick) {
        write_midi(dir / name, 480, {track_at(std::move(events), end_tick)});
        auto inspector = std::make_shared<MidiInspector>(dir / name);
        // A failed analysis ends this helper with a fatal failure before anything is cached.
        ASSERT_TRUE(inspector->analyze());
        cache[name] = inspector;
    }
    // A 4/4 file at 120 BPM: two seconds per bar.
    void add_plain(const std::string& name, int bars) {
        add_midi(name, {ts_at(0, 4, 4)}, bars * BAR);
    }

    // The record's rate is fixed at 24.0 whatever the settings hold; only the cue list varies
    // between tests.
    void write_cues(const ojson& cues) {
        ojson data = ojson::object();
        data["frame_rate"] = 24.0;
        data["cues"] = cues;
        write_text(dir / "cues.json", dump_json(data));
    }

    // As the launcher does it: built empty, then handed the analysis.
    SequenceEditorWindow& open(double video_duration = 0.0) {
        // An empty path first, then on_analysis_complete with the folder, follows the launcher's
        // two steps. Until the second step the table shows a status placeholder, as StatusViews
        // checks.
        editor = std::make_unique<SequenceEditorWindow>(QString(), settings, cache, video_duration);
        editor->on_analysis_complete(QString::fromStdString(dir.path().string()), cache);
        return *editor;
    }

    // Looks up a named child of the current editor. A missing widget records a failure naming it
    // and yields null, rather than stopping the test.
    template <class W>
    W* find(const char* name) {
        W* w = editor->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QTableWidget* cues_table() { return find<QTableWidget>("cue_table"); }
    QTableWidget* summary() { return find<QTableWidget>("summary_table"); }

    // Relies on table row i showing cues_data()[i]. The file's index is found through the data,
    // and setCurrentCell then makes that row current, which drives the editor's selection
    // handling.
    void select(const std::string& file_name) {
        for (size_t i = 0; i < editor->cues_data().size(); ++i) {
            if (editor->cues_data()[i]["file_name"] == file_name) {
                cues_table()->setCurrentCell(static_cast<int>(i), 0);
                return;
            }
        }
        // A file that is not in the list fails the test here, instead of silently leaving the
        // previous cue selected.
        FAIL() << "no cue " << file_name;
    }

    // Reads column c of every row, top to bottom. Column 0 is the file name, 1 the start and 2 the
    // end time, once analysis has built the three columns.
    std::vector<std::string> column(int c) {
        std::vector<std::string> out;
        for (int r = 0; r < cues_table()->rowCount(); ++r) {
            out.push_back(cues_table()->item(r, c)->text().toStdString());
        }
        return out;
    }

    // Finds the row by its shown file name and returns its end-time cell. The literal "missing"
    // only signals that no row matched.
    std::string end_time_of(const std::string& file_name) {
        for (int r = 0; r < cues_table()->rowCount(); ++r) {
            if (cues_table()->item(r, 0)->text().toStdString() == file_name) {
                return cues_table()->item(r, 2)->text().toStdString();
            }
        }
        return "missing";
    }

    // Snapshots the summary table as ShownRows. Cells without an item read as empty text, so a row
    // under a spanned bar cell compares with an empty bar.
    std::vector<ShownRow> summary_rows() {
        std::vector<ShownRow> rows;
        QTableWidget* t = summary();
        for (int r = 0; r < t->rowCount(); ++r) {
            auto text = [&](int c) {
                return t->item(r, c) ? t->item(r, c)->text().toStdString() : std::string();
            };
            rows.push_back({text(0), text(1), text(2), t->cellWidget(r, 3) != nullptr});
        }
        return rows;
    }

    // Reads what is on disk rather than the editor's memory, so each check sees only what a save
    // actually wrote.
    ojson stored() { return *parse_json(slurp(dir / "cues.json")); }

    // Declared first, so it is destroyed last, after the editor that was built from its path.
    TempDir dir;
    // Collects the lines the editor logs, so tests can look for save and trace messages.
    LogCapture logs;
    ojson settings;
    // Only SettingsUpdate uses it. As a member it outlives the editor, which keeps reading the
    // record it was handed.
    ojson other_settings;
    // Maps file names to their analyses. It is handed to the editor at construction and again when
    // analysis completes.
    InspectorCache cache;
    // Declared last, so it is destroyed first, before the settings, cache and folder it was built
    // from.
    std::unique_ptr<SequenceEditorWindow> editor;
};

// ---------------------------------------------------------------- auto-save

TEST_F(EditorTest, AutoSavedFields_WriteCueListInStartOrderKeepingUnknownKeys) {
    // 16 bars of 4/4 at 120 BPM last 32 s; b.mid's 8 bars last 16 s.
    add_plain("a.mid", 16);
    add_plain("b.mid", 8);
    // Written by hand so the file holds keys the editor never produces itself: a per-cue note,
    // overlay states and a top-level array. All of them must come back unchanged.
    write_text(dir / "cues.json", R"({
    "frame_rate": 24.0,
    "cues": [
        {"file_name": "a.mid", "start_time_smpte": "00:00:40:00", "count_in_bars": 2,
         "extra_end_bars": 0, "enable_subdivisions": false, "click_patterns": {},
         "my_note": "kept"},
        {"file_name": "b.mid", "start_time_smpte": "00:00:00:00", "count_in_bars": 2,
         "extra_end_bars": 0, "enable_subdivisions": false, "click_patterns": {}}
    ],
    "overlay_states": {"title_overlay": false},
    "custom": [1, 2]
})");
    settings["frame_rate"] = 25.0;  // the record's rate is the one written
    open();
    // Created after open(), so saves made while loading are not counted; only the two edits below
    // are.
    QSignalSpy saved(editor.get(), &SequenceEditorWindow::data_saved);
    // Selecting a.mid routes the following control changes to its entry.
    select("a.mid");
    find<QSpinBox>("count_in_spin")->setValue(3);
    find<QCheckBox>("subdivision_check")->setChecked(true);

    // One save per changed control: the count-in and the subdivision box each write the file at
    // once.
    EXPECT_EQ(saved.count(), 2);
    EXPECT_TRUE(logs.contains("💾 Saved cues.json due to change in 'a.mid'"));
    EXPECT_TRUE(logs.contains("   [UI TRACE] Subdivision checkbox state changed to: True"));
    // The expected text shows the write rules. Cues are sorted by start, so b at 0 s comes before
    // a at 40 s. Each entry keeps its keys in their order, with the unknown my_note in place, and
    // the two validation keys are appended last. Other top-level keys are kept, and indentation is
    // four spaces.
    EXPECT_EQ(slurp(dir / "cues.json"), R"({
    "frame_rate": 25.0,
    "cues": [
        {
            "file_name": "b.mid",
            "start_time_smpte": "00:00:00:00",
            "count_in_bars": 2,
            "extra_end_bars": 0,
            "enable_subdivisions": false,
            "click_patterns": {},
            "is_overlapped": false,
            "overlap_reason": ""
        },
        {
            "file_name": "a.mid",
            "start_time_smpte": "00:00:40:00",
            "count_in_bars": 3,
            "extra_end_bars": 0,
            "enable_subdivisions": true,
            "click_patterns": {},
            "my_note": "kept",
            "is_overlapped": false,
            "overlap_reason": ""
        }
    ],
    "overlay_states": {
        "title_overlay": false
    },
    "custom": [
        1,
        2
    ]
})");
    // After the save, the file and the in-memory list must be the same document.
    EXPECT_EQ(stored()["cues"], editor->cues_data());
}

TEST_F(EditorTest, AutoSave_WritesAllThreeControlValuesTogether) {
    add_plain("a.mid", 4);
    ojson entry = cue("a.mid", "00:00:00:00");
    // The spin box cannot show 1200. The test shows that its clamped value, 999, is what the next
    // save writes.
    entry["extra_end_bars"] = 1200;  // beyond the control's range
    write_cues(ojson::array({entry}));
    // With no frame rate in the settings, the record's 24.0 is the rate written back.
    settings.erase("frame_rate");
    open();
    // Changing only the count-in still writes the other two controls' values, which is how the
    // clamped 999 reaches the file.
    find<QSpinBox>("count_in_spin")->setValue(5);
    const ojson written = stored();
    EXPECT_EQ(written["frame_rate"], 24.0);
    EXPECT_EQ(written["cues"][0]["count_in_bars"], 5);
    EXPECT_EQ(written["cues"][0]["extra_end_bars"], 999);
    EXPECT_EQ(written["cues"][0]["enable_subdivisions"], false);
}

// ---------------------------------------------------------------- Apply Changes

struct ApplyCase {
    const char* name;
    const char* start;
    const char* patterns;
    std::vector<std::string> errors;  // empty: accepted
    // Both stored fields are read only in the accepted branch; refused cases leave them empty.
    const char* stored_start;
    const char* stored_patterns;  // JSON text
};

// Reuses the whole EditorTest fixture and adds one ApplyCase per instantiation.
class ApplyChangesTest : public EditorTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyChangesTest, ValidatesAndStoresStartAndPatterns) {
    const ApplyCase& c = GetParam();
    add_plain("a.mid", 4);
    // The seed has a 4/4 pattern and an end_time_smpte key. This lets a successful apply be seen
    // replacing the patterns outright and dropping that key.
    ojson entry = cue("a.mid", "00:00:01:00");
    entry["click_patterns"] = ojson::object();
    entry["click_patterns"]["4/4"] = "2, 2";
    entry["end_time_smpte"] = "00:00:10:00";
    write_cues(ojson::array({entry}));
    open();
    // A byte-for-byte copy taken after loading, so a refused apply can be shown to leave the file
    // untouched.
    const std::string before = slurp(dir / "cues.json");
    QSignalSpy saved(editor.get(), &SequenceEditorWindow::data_saved);

    // Both fields are typed before the single click, so one validation pass sees the start time
    // and every pattern line together.
    find<QLineEdit>("start_time_edit")->setText(c.start);
    find<QPlainTextEdit>("click_patterns_edit")->setPlainText(c.patterns);
    const auto box = click_capturing_box(find<QPushButton>("apply_button"));

    if (!c.errors.empty()) {
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->title, "Validation Error");
        // The box text is a fixed heading, a blank line, then one bullet per error in the case's
        // order, each on its own line.
        std::string expected = "Please fix the following errors before applying:\n";
        for (const auto& e : c.errors) expected += "\n\u2022 " + e;
        EXPECT_EQ(box->text.toStdString(), expected);
        EXPECT_EQ(slurp(dir / "cues.json"), before);
        EXPECT_EQ(saved.count(), 0);
        return;
    }
    // The streamed text is evaluated only when the check fails, that is, only when a box did open.
    EXPECT_FALSE(box.has_value()) << box->text.toStdString();
    EXPECT_EQ(saved.count(), 1);
    const ojson written = stored()["cues"][0];
    EXPECT_EQ(written["start_time_smpte"], c.stored_start);
    EXPECT_EQ(written["click_patterns"], *parse_json(c.stored_patterns));
    // Comparing the serialised text as well pins the key order, which the replace-in-place case
    // relies on.
    EXPECT_EQ(dump_json(written["click_patterns"]), dump_json(*parse_json(c.stored_patterns)));
    // Applying stores the new start and drops the end_time_smpte key the seed carried.
    EXPECT_FALSE(written.contains("end_time_smpte"));
    EXPECT_EQ(written, editor->cues_data()[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyChangesTest,
    ::testing::Values(
        ApplyCase{"SubframeAbove79",
                  "00:01:00:00.80",
                  "",
                  {"Subframe value (80) must be between 00 and 79."},
                  "",
                  ""},
        ApplyCase{"OneSubframeDigit",
                  "00:01:00:00.5",
                  "",
                  {"Start Time '00:01:00:00.5' is not in a valid HH:MM:SS:FF or HH:MM:SS:FF.sbff "
                   "format."},
                  "",
                  ""},
        // Not carried over into the next second: refused with the rule it breaks.
        ApplyCase{"FramesAtOrAboveTheRate",
                  "01:00:06:24",
                  "",
                  {"Start Time '01:00:06:24' is refused: frames 24 are not below 24 at 24 fps."},
                  "",
                  ""},
        ApplyCase{"SecondsAbove59",
                  "01:00:60:00",
                  "",
                  {"Start Time '01:00:60:00' is refused: seconds 60 are not below 60."},
                  "",
                  ""},
        ApplyCase{"LastFrameOfASecond", "01:00:06:23", "", {}, "01:00:06:23", "{}"},
        ApplyCase{"TrimmedWithSubframes", "  00:00:05:00.40 ", "", {}, "00:00:05:00.40", "{}"},
        ApplyCase{"PatternsStoredNormalised",
                  "00:00:01:00",
                  "7/8: 2,3,2\n5/4:3,2\n4/4:",
                  {},
                  "00:00:01:00",
                  R"({"7/8": "2, 3, 2", "5/4": "3, 2"})"},
        ApplyCase{"SignatureKeptAsTyped",
                  "00:00:01:00",
                  "07/8: 2,3,2\n4/4: 5,-1",
                  {},
                  "00:00:01:00",
                  R"({"07/8": "2, 3, 2", "4/4": "5, -1"})"},
        ApplyCase{"LaterLineReplacesKeepingPosition",
                  "00:00:01:00",
                  "3/4: 1,2\n7/8: 2,2,3\n3/4: 3",
                  {},
                  "00:00:01:00",
                  R"({"3/4": "3", "7/8": "2, 2, 3"})"},
        ApplyCase{
            "EveryErrorListedInOrder",
            "1:00:00:00",
            "7/8 2,3\n\n9/8: 3,3\nabc: 1\n4/4: 2,x\n3/4: ,,",
            {"Start Time '1:00:00:00' is not in a valid HH:MM:SS:FF or HH:MM:SS:FF.sbff format.",
             "Click Pattern (line 1): Missing ':' separator.",
             "Click Pattern (line 3): For 9/8, pattern sum (6) does not match numerator (9).",
             "Click Pattern (line 4): Invalid time signature format 'abc'.",
             "Click Pattern (line 5): Pattern for 4/4 contains non-numeric characters."},
            "",
            ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- end times

TEST_F(EditorTest, EndTimes_CountExtraBarsOnceAfterAnyNumberOfEdits) {
    add_plain("a.mid", 16);                                                   // 32 s
    add_midi("e.mid", {ts_at(0, 4, 4), marker_at(4 * BAR, "End")}, 8 * BAR);  // End at bar 5
    // a.mid starts at 10 s with two extra bars, and e.mid at 60 s. missing.mid has neither a file
    // nor a cache entry.
    write_cues(ojson::array({cue("a.mid", "00:00:10:00", 2), cue("e.mid", "00:01:00:00"),
                             cue("missing.mid", "00:02:00:00")}));
    open();
    EXPECT_EQ(end_time_of("a.mid"), "00:00:46:00");  // 10 + 32 + 2 x 2
    // A cue without an analysis shows FILE_MISSING in place of an end time.
    EXPECT_EQ(end_time_of("missing.mid"), FILE_MISSING);

    select("a.mid");
    // The count-in, the subdivision box and an apply with nothing typed each rebuild the row. The
    // end must stay at 46 s every time, which means the two extra bars are added once, not once
    // per edit.
    find<QSpinBox>("count_in_spin")->setValue(4);
    EXPECT_EQ(end_time_of("a.mid"), "00:00:46:00");
    find<QCheckBox>("subdivision_check")->setChecked(true);
    click_capturing_box(find<QPushButton>("apply_button"));
    EXPECT_EQ(end_time_of("a.mid"), "00:00:46:00");
    // The work ends one pulse after the end marker's beat, as the player plays it.
    EXPECT_EQ(end_time_of("e.mid"), "00:01:08:12");
    EXPECT_EQ(end_time_of("missing.mid"), FILE_MISSING);

    // 10 + 32 + 3 × 2 = 48 s.
    find<QSpinBox>("extra_end_bars_spin")->setValue(3);
    EXPECT_EQ(end_time_of("a.mid"), "00:00:48:00");
    // The natural duration is the file's own 32 s, without extra bars, shown as minutes and
    // seconds.
    EXPECT_EQ(find<QLabel>("duration_label")->text(), "<b>(Natural Duration: 00:32)</b>");
}

// One way a.mid's end can be set: the whole file, extra bars, or an End marker with or without
// extra bars.
struct EndCase {
    const char* name;
    bool end_marker;
    int extra_bars;
    const char* end;             // the beatmap's end
    const char* one_frame_less;  // a start that overlaps it
};

class EndTimeTest : public EditorTest, public ::testing::WithParamInterface<EndCase> {};

// At load, after an edit and after a restart the table shows the end the
// beatmap gives the work, and the overlap check uses the same end.
TEST_P(EndTimeTest, TableAndOverlapCheckUseTheBeatmapsEnd) {
    const EndCase& c = GetParam();
    // Every case is 4/4 at the default 120 BPM, so a bar is 2 s.
    std::vector<TimedEvent> events = {ts_at(0, 4, 4)};
    if (c.end_marker) events.push_back(marker_at(4 * BAR, "End"));  // downbeat of bar 5
    add_midi("a.mid", events, 8 * BAR);                             // 16 s without the cut
    // b.mid exists only to be placed around a.mid's end in the overlap loop below.
    add_plain("b.mid", 2);
    write_cues(
        ojson::array({cue("a.mid", "00:00:10:00", c.extra_bars), cue("b.mid", "00:01:00:00")}));

    // An independent computation of the same end. The beatmap is built from the editor's current
    // list at 24 fps, and its first work (a.mid, the earlier start) is converted to SMPTE. The
    // lambda reads the editor, so it is only called after open().
    auto beatmap_end = [&] {
        const MidiSequenceProcessor processor(dir.path(), editor->cues_data(), 24.0, &cache);
        const Beatmap beatmap = processor.generar_beatmap_secuencia({});
        return MidiInspector::_seconds_to_smpte(beatmap.works.at(0).end_time_s(), 24.0);
    };
    open();
    EXPECT_EQ(end_time_of("a.mid"), c.end) << "at load";
    EXPECT_EQ(beatmap_end(), c.end);

    select("a.mid");
    // An unrelated edit must not shift the end.
    find<QSpinBox>("count_in_spin")->setValue(3);
    EXPECT_EQ(end_time_of("a.mid"), c.end) << "after an edit";

    // Destroying the editor and opening again reloads everything from cues.json, as a new session
    // would.
    editor.reset();
    open();
    EXPECT_EQ(end_time_of("a.mid"), c.end) << "after a restart";

    // b.mid starts one frame before that end: flagged; one frame after it: not.
    for (const auto& [start, flagged] :
         {std::pair{c.one_frame_less, true}, std::pair{c.end, false}}) {
        select("b.mid");
        find<QLineEdit>("start_time_edit")->setText(start);
        // Applying the typed start revalidates the list before the flag is read.
        click_capturing_box(find<QPushButton>("apply_button"));
        const ojson* b = nullptr;
        // Looked up by name, because applying may move b.mid to another row.
        for (const ojson& e : editor->cues_data())
            if (e["file_name"] == "b.mid") b = &e;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ((*b)["is_overlapped"], flagged) << start;
    }
}

// WholeFile: 10 s + 8 bars × 2 s = 26 s. ExtraBars: 26 + 2 × 2 = 30 s. EndMarker: the marker at
// bar 5's downbeat is at 10 + 4 × 2 = 18 s, and one 0.5 s beat (12 frames) more gives 00:00:18:12.
// With the marker, the two extra bars add nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndTimeTest,
    ::testing::Values(EndCase{"WholeFile", false, 0, "00:00:26:00", "00:00:25:23"},
                      EndCase{"ExtraBars", false, 2, "00:00:30:00", "00:00:29:23"},
                      EndCase{"EndMarker", true, 0, "00:00:18:12", "00:00:18:11"},
                      EndCase{"EndMarkerDropsExtraBars", true, 2, "00:00:18:12", "00:00:18:11"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, ExtraEndBarsTooltipSaysAnEndMarkerWins) {
    add_plain("plain.mid", 4);
    // ended.mid has its End marker on bar 3's downbeat.
    add_midi("ended.mid", {ts_at(0, 4, 4), marker_at(2 * BAR, "End")}, 4 * BAR);
    write_cues(ojson::array({cue("plain.mid", "00:00:00:00"), cue("ended.mid", "00:01:00:00")}));
    open();
    // The same spin box serves every cue; its enabled state and tooltip follow the current
    // selection.
    auto* extra = find<QSpinBox>("extra_end_bars_spin");
    EXPECT_EQ(extra->toolTip(),
              "Add silent bars after the natural end of the MIDI file (not used when the file "
              "has an 'End' marker).");
    // With an End marker the control would change nothing: it is off and says why.
    select("ended.mid");
    EXPECT_FALSE(extra->isEnabled());
    EXPECT_TRUE(extra->toolTip().startsWith("This file has an 'End' marker"))
        << extra->toolTip().toStdString();
    select("plain.mid");
    EXPECT_TRUE(extra->isEnabled());
    // The note sits under the control it explains.
    editor->resize(1200, 800);
    editor->show();
    auto* note = find<QLabel>("extra_end_bars_note");
    // A greater y in editor coordinates means the note is drawn below the spin box.
    EXPECT_GT(note->mapTo(editor.get(), QPoint(0, 0)).y(),
              extra->mapTo(editor.get(), QPoint(0, 0)).y());
}

TEST_F(EditorTest, SaveFailureIsShownNotReportedAsSaved) {
    add_plain("a.mid", 2);
    write_cues(ojson::array({cue("a.mid", "00:00:00:00")}));
    open();
    select("a.mid");
    fs::remove_all(dir.path());  // nowhere to write any more
    // Counted before the edit, so the check below proves that no new "Saved" line appeared.
    const int saves_before = logs.count("💾 Saved cues.json");

    // The same polling as click_capturing_box, wrapped around setValue, because the error box
    // opens from the auto-save that the spin box change triggers.
    std::optional<BoxSeen> seen;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = BoxSeen{box->windowTitle(), box->text()};
            box->done(QMessageBox::Ok);
        }
    });
    timer.start();
    find<QSpinBox>("count_in_spin")->setValue(4);
    timer.stop();

    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->title, "Save Error");
    EXPECT_TRUE(seen->text.startsWith("Could not save the cue list to cues.json"));
    // A failed save logs no "Saved" line.
    EXPECT_EQ(logs.count("💾 Saved cues.json"), saves_before);
    EXPECT_EQ(editor->cues_data()[0]["count_in_bars"], 4);  // the edit is kept
}

TEST_F(EditorTest, TypedButUnappliedFieldsSurviveAutoSavesUntilApplyOrSwitch) {
    add_plain("a.mid", 2);
    add_plain("b.mid", 2);
    write_cues(ojson::array({cue("a.mid", "00:00:00:00"), cue("b.mid", "00:01:00:00")}));
    open();
    select("a.mid");
    auto* start = find<QLineEdit>("start_time_edit");
    auto* patterns = find<QPlainTextEdit>("click_patterns_edit");
    // The "unapplied" dynamic property marks a field whose text has not been stored; a freshly
    // selected cue has it false.
    EXPECT_FALSE(start->property("unapplied").toBool());

    start->setText("00:00:20:00");
    patterns->setPlainText("4/4: 2,2");
    EXPECT_TRUE(start->property("unapplied").toBool());
    EXPECT_TRUE(patterns->property("unapplied").toBool());

    // Another field saves: the typed texts stay, still marked, not stored.
    find<QSpinBox>("count_in_spin")->setValue(4);
    EXPECT_EQ(start->text(), "00:00:20:00");
    EXPECT_EQ(patterns->toPlainText(), "4/4: 2,2");
    EXPECT_TRUE(start->property("unapplied").toBool());
    // The auto-save writes the count-in but keeps the stored start, so typed text never reaches
    // the file this way.
    EXPECT_EQ(stored()["cues"][0]["start_time_smpte"], "00:00:00:00");
    EXPECT_EQ(stored()["cues"][0]["count_in_bars"], 4);

    // "Apply Changes" stores them; the fields show the stored form.
    click_capturing_box(find<QPushButton>("apply_button"));
    // The stored form puts a space after each comma, and the field is refilled with that form.
    EXPECT_EQ(patterns->toPlainText(), "4/4: 2, 2");
    EXPECT_FALSE(start->property("unapplied").toBool());
    EXPECT_FALSE(patterns->property("unapplied").toBool());

    // A switch to another cue asks; "Discard" drops what was typed.
    start->setText("00:00:40:00");
    // The prompt names the cue by its file name without the extension. Discard lets the switch
    // happen without storing 00:00:40:00.
    EXPECT_EQ(answering_prompt(QMessageBox::Discard, [&] { select("b.mid"); }),
              "Apply the changes to 'a'?");
    EXPECT_EQ(editor->current_file_name(), "b.mid");
    select("a.mid");
    // a.mid shows the start stored by the earlier apply, not the discarded text.
    EXPECT_EQ(start->text(), "00:00:20:00");
    EXPECT_FALSE(start->property("unapplied").toBool());
}

// Leaving a cue with a typed but unapplied start time or click pattern asks
// first; nothing typed is dropped without the user's word.
TEST_F(EditorTest, UnappliedEditsAskBeforeAnotherCueIsShown) {
    add_plain("a.mid", 2);
    add_plain("b.mid", 2);
    write_cues(ojson::array({cue("a.mid", "00:00:00:00"), cue("b.mid", "00:01:00:00")}));
    open();
    auto* start = find<QLineEdit>("start_time_edit");
    auto* patterns = find<QPlainTextEdit>("click_patterns_edit");
    struct Case {
        QMessageBox::StandardButton answer;
        const char* typed_start;
        const char* now_shown;
        const char* stored_start;
    };
    // The cases run in order against one editor and one file, so each starts from what the
    // previous one left. Cancel keeps a.mid shown and stores nothing. Apply stores the start and
    // moves to b.mid. Apply with subframe 99, above 79, fails validation, so a.mid stays current
    // and keeps the 00:00:30:00 stored by the second case.
    const Case cases[] = {
        {QMessageBox::Cancel, "00:00:30:00", "a.mid", "00:00:00:00"},
        {QMessageBox::Apply, "00:00:30:00", "b.mid", "00:00:30:00"},
        {QMessageBox::Apply, "00:00:30:00.99", "a.mid", "00:00:30:00"},  // does not validate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed_start);
        select("a.mid");
        start->setText(c.typed_start);
        patterns->setPlainText("4/4: 3,1");
        // Only the second case is captured: it answers Apply, and its start is the 11-character
        // form without subframes.
        const bool screenshot =
            c.answer == QMessageBox::Apply && std::string(c.typed_start).size() == 11;
        const std::string asked = answering_prompt(
            c.answer, [&] { select("b.mid"); }, screenshot ? "editor_apply_prompt.png" : "");
        EXPECT_EQ(asked, "Apply the changes to 'a'?");
        EXPECT_EQ(editor->current_file_name(), c.now_shown);
        ojson stored_a;
        // Read once per case. a.mid's entry is found by name, since applying can reorder the list.
        const ojson all = stored();
        for (const ojson& e : all["cues"]) {
            if (e["file_name"] == "a.mid") stored_a = e;
        }
        EXPECT_EQ(stored_a["start_time_smpte"], c.stored_start);
        if (std::string(c.now_shown) == "a.mid") {
            EXPECT_EQ(start->text().toStdString(), c.typed_start);  // still there to fix
        }
    }
}

TEST_F(EditorTest, NoCueSelectedClearsTheDetailsAndHidesTheBanner) {
    add_plain("a.mid", 16);
    add_plain("b.mid", 2);
    write_cues(ojson::array({cue("a.mid", "00:00:00:00"), cue("b.mid", "00:00:01:00")}));
    open();
    select("b.mid");  // starts inside a.mid: flagged
    QLabel* warning = find<QLabel>("overlap_warning_label");
    ASSERT_TRUE(warning->isVisibleTo(editor.get()));

    // Clearing the current item leaves no cue selected. The banner is hidden, the fields are
    // emptied and the group is disabled under its generic title.
    cues_table()->setCurrentItem(nullptr);
    EXPECT_FALSE(warning->isVisibleTo(editor.get()));
    EXPECT_EQ(find<QLineEdit>("start_time_edit")->text(), "");
    EXPECT_EQ(find<QPlainTextEdit>("click_patterns_edit")->toPlainText(), "");
    EXPECT_EQ(find<QGroupBox>("details_group")->title(), "Cue Settings");
    EXPECT_FALSE(find<QGroupBox>("details_group")->isEnabled());
}

TEST_F(EditorTest, ApplyChanges_MovedCueStaysSelectedAtItsNewRow) {
    add_plain("a.mid", 2);
    add_plain("b.mid", 2);
    write_cues(ojson::array({cue("a.mid", "00:00:00:00"), cue("b.mid", "00:00:10:00")}));
    open();
    select("a.mid");
    // Moving a.mid to 20 s puts it after b.mid at 10 s. The sorted table changes order, and the
    // selection must follow a.mid to row 1.
    find<QLineEdit>("start_time_edit")->setText("00:00:20:00");
    click_capturing_box(find<QPushButton>("apply_button"));
    EXPECT_EQ(column(0), (std::vector<std::string>{"b.mid", "a.mid"}));
    EXPECT_EQ(cues_table()->currentRow(), 1);
    EXPECT_EQ(find<QGroupBox>("details_group")->title(), "Settings for: a.mid");
}

TEST_F(EditorTest, Load_SortsStablyWithMissingStartLastAndMalformedFirst) {
    ojson no_start = default_cue_entry("nostart.mid");
    no_start.erase("start_time_smpte");
    write_cues(ojson::array({cue("x1.mid", "00:00:05:00"), no_start, cue("x2.mid", "00:00:05:00"),
                             cue("bad.mid", "zz:00")}));
    open();
    // bad.mid, whose start cannot be parsed, comes first. x1 and x2 tie at 5 s and keep their file
    // order. The entry with no start goes last and shows 00:00:00:00, while bad.mid's text is
    // shown as typed.
    EXPECT_EQ(column(0), (std::vector<std::string>{"bad.mid", "x1.mid", "x2.mid", "nostart.mid"}));
    EXPECT_EQ(column(1),
              (std::vector<std::string>{"zz:00", "00:00:05:00", "00:00:05:00", "00:00:00:00"}));
}

// ---------------------------------------------------------------- validation

struct FlagCase {
    const char* name;
    double video_duration;
    // The timecode shown at the video's first frame; starts before it are flagged as before the
    // video begins.
    const char* display_origin;
    std::vector<std::pair<std::string, std::string>> starts;  // file, start
    // Extra bars given to a.mid only; every other cue gets none.
    int extra_bars_of_a;
    std::map<std::string, std::string> reasons;  // flagged files only
};

class ValidationTest : public EditorTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(ValidationTest, FlagsColoursAndStoresReasons) {
    const FlagCase& c = GetParam();
    add_plain("a.mid", 16);  // 32 s
    add_plain("b.mid", 8);
    add_plain("c.mid", 8);
    // Sets the display origin that starts are measured from.
    settings["animation_params"]["smpte_origin_display_time"] = c.display_origin;
    ojson cues = ojson::array();
    for (const auto& [file, start] : c.starts) {
        cues.push_back(cue(file, start, file == "a.mid" ? c.extra_bars_of_a : 0));
    }
    write_cues(cues);
    // The video length in seconds; the NoVideo cases pass 0.
    open(c.video_duration);

    // The stored list is read once, after load-time validation, and its row indexes match
    // cues_data.
    const ojson written = stored()["cues"];
    for (size_t row = 0; row < editor->cues_data().size(); ++row) {
        const ojson& entry = editor->cues_data()[row];
        const std::string file = entry["file_name"];
        auto expected = c.reasons.find(file);
        const bool flagged = expected != c.reasons.end();
        SCOPED_TRACE(file);
        EXPECT_EQ(entry["is_overlapped"], flagged);
        EXPECT_EQ(entry["overlap_reason"], flagged ? expected->second : "");
        // Validation results are written to the file as part of loading.
        EXPECT_EQ(written[row], entry);
        for (int col = 0; col < 3; ++col) {
            QTableWidgetItem* item = cues_table()->item(static_cast<int>(row), col);
            // A cue waiting for its file is greyed rather than marked red.
            const bool missing = !fs::exists(dir / file);
            // Grey for a missing file, red for a flagged cue, the table's base colour otherwise.
            // Grey wins over red even though d.mid is also flagged.
            EXPECT_EQ(item->background().color(), missing ? QColor("#EEEEEE")
                                                  : flagged
                                                      ? QColor("#FFCCCC")
                                                      : cues_table()->palette().base().color());
            EXPECT_EQ(item->toolTip().toStdString(), flagged ? "Error: " + expected->second : "");
        }
        // Making each row current in turn shows or hides the banner for that cue.
        cues_table()->setCurrentCell(static_cast<int>(row), 0);
        QLabel* warning = find<QLabel>("overlap_warning_label");
        EXPECT_EQ(warning->isVisibleTo(editor.get()), flagged);
        if (flagged) {
            // The banner shows the reason upper-cased, after a warning sign.
            EXPECT_EQ(warning->text(), "⚠ " + QString::fromStdString(expected->second).toUpper());
        }
    }
}

// StartAtVideoEnd: a start equal to the 100 s video length counts as after the end. BeforeOrigin:
// a.mid is a full second before the 1 h origin. b.mid's 23 frames plus 70/80 of a frame are about
// 994.8 ms, so it is about 5 ms early. NoVideo: a.mid runs from 0 to 32 s, so b.mid at 10 s
// overlaps by 22 s, and d.mid's file never exists. ExtraBars: a.mid's 32 s plus two 2-second bars
// ends at 36 s, 2 s after b.mid's 34 s start.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidationTest,
    ::testing::Values(
        FlagCase{"StartAtVideoEnd",
                 100.0,
                 "00:00:00:00",
                 {{"a.mid", "00:01:40:00"}, {"b.mid", "00:00:00:00"}},
                 0,
                 {{"a.mid", "Disabled: Starts after the video ends (at 00:01:40:00)"}}},
        FlagCase{"BeforeOriginBeyondTolerance",
                 200.0,
                 "01:00:00:00",
                 {{"a.mid", "00:59:59:00"}, {"b.mid", "00:59:59:23.70"}},
                 0,
                 // b starts 5 ms before the origin: inside the validation's tolerance.
                 {{"a.mid", "Disabled: Starts before the video begins (at 00:59:59:00)"}}},
        FlagCase{"NoVideoStillFlagsOverlapsOnlyAgainstUnflagged",
                 0.0,
                 "00:00:00:00",
                 {{"a.mid", "00:00:00:00"},
                  {"b.mid", "00:00:10:00"},
                  {"c.mid", "00:00:20:00"},
                  {"d.mid", "99:00:00:00"}},
                 0,
                 {{"b.mid", "Disabled due to overlap with 'a' by 22.00s"},
                  {"d.mid", "File missing: 'd.mid' is not in the project folder"}}},
        FlagCase{"ExtraBarsLengthenThePreviousCue",
                 0.0,
                 "00:00:00:00",
                 {{"a.mid", "00:00:00:00"}, {"b.mid", "00:00:34:00"}},
                 2,
                 {{"b.mid", "Disabled due to overlap with 'a' by 2.00s"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, Validation_FlagsVanishWhenTheirCauseDoes) {
    add_plain("a.mid", 4);
    write_cues(ojson::array({cue("a.mid", "00:01:40:00")}));
    // With a 100 s video, a start at exactly 100 s is flagged at load.
    open(100.0);
    ASSERT_EQ(stored()["cues"][0]["is_overlapped"], true);
    EXPECT_TRUE(find<QLabel>("overlap_warning_label")->isVisibleTo(editor.get()));
    // Setting the duration to 0 revalidates and saves at once. The stored flag and reason, the
    // banner and the tooltip all clear.
    editor->set_video_duration(0.0);
    EXPECT_EQ(stored()["cues"][0]["is_overlapped"], false);
    EXPECT_EQ(stored()["cues"][0]["overlap_reason"], "");
    EXPECT_FALSE(find<QLabel>("overlap_warning_label")->isVisibleTo(editor.get()));
    EXPECT_EQ(cues_table()->item(0, 0)->toolTip(), "");
}

// ---------------------------------------------------------------- visual summary

TEST_F(EditorTest, Summary_ListsMeterChangesMarkersTempoCountInAndExtraBars) {
    // 10 bars: 4/4, 3/4 from bar 5, 4/4 again from bar 9; 150 BPM from bar 6.
    const int64_t bar5 = 4 * BAR, bar6 = bar5 + 1440, bar9 = bar5 + 4 * 1440;
    // bar5 = 4 × 1920 = 7680. Bar 5 is 3/4, 1440 ticks, so bar6 = 9120 and bar9 = 7680 + 4 × 1440
    // = 13440. The track ends two 4/4 bars later, after bar 10. A tempo of 400000 µs per quarter
    // is 60,000,000 / 400,000 = 150 BPM.
    add_midi("w.mid",
             {ts_at(0, 4, 4), marker_at(BAR, "StandardStreamer"),
              marker_at(2 * BAR + 480, "CustomPunch<#ff8800>"), ts_at(bar5, 3, 4),
              tempo_at(bar6, 400000), ts_at(bar9, 4, 4)},
             bar9 + 2 * BAR);
    // With circles off, bars without markers or changes show the "(No events…)" row instead of a
    // circle.
    settings["overlay_states"]["circle_overlay"] = false;
    // Three extra bars after bar 10 show as bars 11 to 13.
    ojson entry = cue("w.mid", "00:00:00:00", 3);
    write_cues(ojson::array({entry}));
    open();

    // Bar 1 holds two rows: the default tempo and the two-bar pre-roll from the default count-in.
    // CustomPunch at 2 × BAR + 480 lands on beat 2 of bar 3.
    const std::vector<ShownRow> all = {
        {"1", "1", "Tempo Change to 120.00 BPM", false},
        {"", "1", "Pre-roll (2 bars)", true},
        {"2", "1", "Marker: StandardStreamer", true},
        {"3", "2", "Marker: CustomPunch<#ff8800>", true},
        {"4", "", "(No events in this measure)", false},
        {"5", "1", "Time Sig Change to 3/4", true},
        {"6", "1", "Tempo Change to 150.00 BPM", false},
        {"7", "", "(No events in this measure)", false},
        {"8", "", "(No events in this measure)", false},
        {"9", "1", "Time Sig Change to 4/4", true},
        {"10", "", "(No events in this measure)", false},
        {"11", "", "(Extra Bar)", false},
        {"12", "", "(Extra Bar)", false},
        {"13", "", "(Extra Bar)", false},
    };
    EXPECT_EQ(summary_rows(), all);
    // The bar cell spans its group's rows. A spanned cell is aligned to the top, and a single one
    // is centred.
    EXPECT_EQ(summary()->rowSpan(0, 0), 2);
    EXPECT_EQ(summary()->item(0, 0)->textAlignment(), int(Qt::AlignTop | Qt::AlignHCenter));
    EXPECT_EQ(summary()->item(2, 0)->textAlignment(), int(Qt::AlignCenter));

    // The icon column holds MarkerIconWidgets; the lambda reads back the marker each one was
    // given.
    auto icon = [&](int row) {
        return qobject_cast<MarkerIconWidget*>(summary()->cellWidget(row, 3))->marker();
    };
    EXPECT_EQ(icon(1).color, (Rgba8{0x66, 0xFF, 0x66, 255}));  // pre-roll
    // StandardStreamer on beat 1 takes the downbeat colour, while CustomPunch takes the colour
    // written in its name.
    EXPECT_EQ(icon(2).color, (Rgba8{0x94, 0x00, 0xD3, 255}));  // standard streamer on beat 1
    EXPECT_EQ(icon(3).color, (Rgba8{0xFF, 0x88, 0x00, 255}));
    EXPECT_EQ(icon(5).color, (Rgba8{0x33, 0x99, 0xFF, 255}));
    EXPECT_TRUE(icon(5).has_punch);

    // Unchecking show-all keeps exactly the rows that carry an icon.
    find<QCheckBox>("show_all_measures_check")->setChecked(false);
    const std::vector<ShownRow> visual = {
        {"1", "1", "Pre-roll (2 bars)", true},
        {"2", "1", "Marker: StandardStreamer", true},
        {"3", "2", "Marker: CustomPunch<#ff8800>", true},
        {"5", "1", "Time Sig Change to 3/4", true},
        {"9", "1", "Time Sig Change to 4/4", true},
    };
    EXPECT_EQ(summary_rows(), visual);
}

TEST_F(EditorTest, Summary_StartMarkerHidesPreRollAndEndMarkerCutsExtraBars) {
    // Start is on bar 2's downbeat and End on bar 4's, and the file ends after bar 5.
    add_midi("w.mid", {ts_at(0, 4, 4), marker_at(BAR, "Start"), marker_at(3 * BAR, "End")},
             5 * BAR);
    write_cues(ojson::array({cue("w.mid", "00:00:00:00", 3)}));
    open();
    // Downbeat circles on: no bar is empty. The extra bars lie after the end
    // marker, where the player's work (cut at that marker) never reaches.
    // Bars are numbered as the counter shows them: the Start marker's bar is 1.
    const std::vector<ShownRow> expected = {
        {"0", "1", "Tempo Change to 120.00 BPM", false},
        {"", "1", "Downbeat Circle", true},
        {"1", "1", "Marker: Start", true},
        {"", "1", "Downbeat Circle", true},
        {"2", "1", "Downbeat Circle", true},
        {"3", "1", "End Marker", true},
        {"", "1", "Downbeat Circle", true},
        {"4", "1", "Downbeat Circle", true},
    };
    EXPECT_EQ(summary_rows(), expected);
    // Row 2 is the Start marker's row, counter bar 1, which the tooltip ties back to file bar 2.
    EXPECT_EQ(summary()->item(2, 0)->toolTip(), "Bar 2 of the MIDI file");
}

TEST_F(EditorTest, Summary_EmptyForCueBeforeTimecodeOrigin) {
    add_plain("w.mid", 4);
    settings["animation_params"]["smpte_origin_display_time"] = "01:00:00:00";
    // 23 frames and 70 subframes before 1 h is about 5 ms early. That is within tolerance, so the
    // cue is not flagged, yet the summary still leaves it out.
    write_cues(ojson::array({cue("w.mid", "00:59:59:23.70", 2)}));
    open(200.0);
    EXPECT_FALSE(editor->cues_data()[0]["is_overlapped"].get<bool>());
    EXPECT_TRUE(summary_rows().empty());
    // The roughly 5 ms offset appears with two decimals as -0.01 s.
    EXPECT_TRUE(
        logs.contains("🎨 [Visual Summary] Cue 'w.mid' ignorado porque su tiempo de "
                      "inicio (-0.01s) es anterior al inicio del vídeo."));
}

TEST_F(EditorTest, Summary_EveryBarEmptyWithoutCirclesOrMarkers) {
    // The analysis and summary functions are used directly, without an editor.
    MidiInspector analysis = analysed_midi(dir, {ts_at(0, 4, 4)}, 3 * BAR);
    ojson s = default_settings();
    s["overlay_states"]["circle_overlay"] = false;
    const Work work = analysis.generar_work_data("work", nullptr, false, false, 0);
    std::vector<VisualEvent> rows =
        generate_visual_summary_data(analysis, work, cue("work.mid", "00:00:00:00"), s);
    // Bar 1 holds the default tempo entry, so only bars 2 and 3 are empty.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].description, "Tempo Change to 120.00 BPM");
    EXPECT_FALSE(rows[0].parsed_marker.has_value());
    // Rows 1 and 2 are bars 2 and 3, at ticks 1920 and 3840, with no beat.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(rows[i].bar, i + 1);
        EXPECT_EQ(rows[i].tick, i * BAR);
        EXPECT_FALSE(rows[i].beat.has_value());
        EXPECT_EQ(rows[i].description, "(No events in this measure)");
    }
    // With false, as with show-all unchecked, nothing is kept, since no row carries a marker.
    EXPECT_TRUE(filter_summary_rows(rows, false).empty());
}

// ---------------------------------------------------------------- marker icon

struct IconCase {
    const char* name;
    MarkerType type;
    bool has_punch;
    bool punch_is_colored;
    std::vector<IconShape> shapes;  // in a 60 x 20 widget
};

// The icon of a standard streamer on a downbeat has the colour the marker
// overlay draws: the setting read as a colour name, black when it names none.
TEST(MarkerIcon, DownbeatColourIsReadAsTheOverlayReadsIt) {
    struct Case {
        const char* setting;
        Rgba8 shown;
    };
    // The cases are hex, a CSS colour name ("orange" is 255,165,0), three-digit hex with each
    // digit doubled ("#f80" becomes ff,88,00), and text naming no colour, which comes out opaque
    // black.
    const Case cases[] = {
        {"#9400D3", {148, 0, 211, 255}},
        {"orange", {255, 165, 0, 255}},
        {"#f80", {255, 136, 0, 255}},
        {"not a colour", {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        ojson settings = default_settings();
        settings["animation_params"]["downbeat_color"] = c.setting;
        // On beat 1, the <punch> suffix still leaves the downbeat colour in place.
        const auto on_downbeat = marker_icon_for("StandardStreamer<punch>", 1, settings);
        ASSERT_TRUE(on_downbeat.has_value());
        EXPECT_EQ(on_downbeat->color, c.shown);
        // Off the downbeat, the colour is the default Rgba8{} whatever the setting, the value the
        // next test calls white.
        EXPECT_EQ(marker_icon_for("StandardStreamer", 2, settings)->color, (Rgba8{}));
    }
}

TEST(MarkerIcon, ShapesFollowTheMarkerType) {
    const Rgba8 red{255, 0, 0, 255}, white{};
    using K = IconShape::Kind;
    // In a 60 × 20 widget every shape starts 2 px from the top and is 16 px high. A lone bar is 12
    // wide at x 24, centred on 30. With a punch, the bar moves to 14 and the 16 px circle follows
    // at 30, so the pair spans 14–46, again centred on 30. A lone punch sits at 22–38.
    const IconCase cases[] = {
        {"plain streamer", MarkerType::STREAMER, false, false, {{K::Bar, 24, 2, 12, 16, red}}},
        {"streamer, white punch",
         MarkerType::STREAMER,
         true,
         false,
         {{K::Bar, 14, 2, 12, 16, red}, {K::Circle, 30, 2, 16, 16, white}}},
        {"streamer, coloured punch",
         MarkerType::STREAMER,
         true,
         true,
         {{K::Bar, 14, 2, 12, 16, red}, {K::Circle, 30, 2, 16, 16, red}}},
        {"end punch is always white",
         MarkerType::END,
         true,
         true,
         {{K::Bar, 14, 2, 12, 16, red}, {K::Circle, 30, 2, 16, 16, white}}},
        {"punch", MarkerType::PUNCH, true, true, {{K::Circle, 22, 2, 16, 16, red}}},
        {"start", MarkerType::START, false, false, {{K::Bar, 24, 2, 12, 16, red}}},
    };
    for (const IconCase& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMarker m;
        m.marker_type = c.type;
        m.color = red;
        m.has_punch = c.has_punch;
        m.punch_is_colored = c.punch_is_colored;
        const auto shapes = marker_icon_shapes(60, 20, m);
        ASSERT_EQ(shapes.size(), c.shapes.size());
        for (size_t i = 0; i < shapes.size(); ++i) {
            EXPECT_EQ(shapes[i].kind, c.shapes[i].kind);
            EXPECT_EQ(shapes[i].x, c.shapes[i].x);
            EXPECT_EQ(shapes[i].y, c.shapes[i].y);
            EXPECT_EQ(shapes[i].width, c.shapes[i].width);
            EXPECT_EQ(shapes[i].height, c.shapes[i].height);
            EXPECT_EQ(shapes[i].color, c.shapes[i].color);
        }
    }
    // An odd width still puts the bar on a whole pixel.
    ParsedMarker start;
    start.marker_type = MarkerType::START;
    // At 61 px the centre is 30.5, yet the bar still starts at x 24.
    EXPECT_EQ(marker_icon_shapes(61, 20, start)[0].x, 24);
}

TEST(MarkerIcon, PaintsBarAndPunchInTheirColours) {
    app();
    ParsedMarker m;
    m.marker_type = MarkerType::STREAMER;
    m.color = {0, 0, 255, 255};
    m.has_punch = true;
    // punch_is_colored is left unset, and the test expects the punch white, as in the "white
    // punch" case.
    MarkerIconWidget widget(m);
    widget.resize(60, 20);
    // grab() renders the widget into a pixmap without showing it on screen.
    const QImage image = widget.grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 10), QColor(0, 0, 255));      // bar at x 14..26
    EXPECT_EQ(image.pixelColor(38, 10), QColor(255, 255, 255));  // punch centred at 38
}

// ---------------------------------------------------------------- launcher operations

TEST_F(EditorTest, StatusViews_ThenAnalysisShowsCueColumnsAndFirstCue) {
    add_plain("a.mid", 2);
    write_cues(ojson::array({cue("a.mid", "00:00:00:00")}));
    // Built without on_analysis_complete, as the launcher does before a folder is chosen, to see
    // the placeholder state.
    editor = std::make_unique<SequenceEditorWindow>(QString(), settings, cache, 0.0);
    EXPECT_EQ(cues_table()->columnCount(), 1);
    EXPECT_EQ(cues_table()->horizontalHeaderItem(0)->text(), "Status");
    EXPECT_EQ(cues_table()->item(0, 0)->text(), "Select a project directory to begin.");
    EXPECT_TRUE(cues_table()->item(0, 0)->font().italic());
    EXPECT_FALSE(find<QGroupBox>("details_group")->isEnabled());
    EXPECT_FALSE(find<QGroupBox>("markers_group")->isEnabled());

    editor->show_loading_state();
    EXPECT_EQ(cues_table()->item(0, 0)->text(), "Analyzing MIDI files...");
    // After analysis, the single status column gives way to three cue columns, and the first cue
    // is selected.
    editor->on_analysis_complete(QString::fromStdString(dir.path().string()), cache);
    ASSERT_EQ(cues_table()->columnCount(), 3);
    EXPECT_EQ(cues_table()->horizontalHeaderItem(1)->text(), "Start Time");
    EXPECT_EQ(cues_table()->currentRow(), 0);
    EXPECT_TRUE(find<QGroupBox>("details_group")->isEnabled());
    EXPECT_EQ(find<QGroupBox>("details_group")->title(), "Settings for: a.mid");
    EXPECT_FALSE(summary_rows().empty());

    // A second analysis while the first cue is current rebuilds its summary.
    editor->on_analysis_complete(QString::fromStdString(dir.path().string()), cache);
    EXPECT_EQ(cues_table()->currentRow(), 0);
    EXPECT_FALSE(summary_rows().empty());

    editor->show_empty_state("No MIDI files found in the directory.");
    EXPECT_EQ(cues_table()->item(0, 0)->text(), "No MIDI files found in the directory.");
    EXPECT_FALSE(find<QGroupBox>("details_group")->isEnabled());
    EXPECT_EQ(editor->cues_data().size(), 1u);  // the list itself is kept
}

TEST_F(EditorTest, ReanalysedFile_RefreshKeepsCueSelectedAndShowsNewMarker) {
    add_plain("a.mid", 2);
    add_plain("b.mid", 2);
    write_cues(ojson::array({cue("a.mid", "00:00:00:00"), cue("b.mid", "00:00:10:00")}));
    open();
    select("b.mid");
    // Rewriting b.mid replaces its cache entry. The editor sees it only after
    // update_caches_for_file, and refresh_all_views must rebuild without losing the selection.
    add_midi("b.mid", {ts_at(0, 4, 4), marker_at(BAR, "StandardPunch")}, 2 * BAR);
    editor->update_caches_for_file("b.mid", cache["b.mid"]);
    editor->refresh_all_views();
    EXPECT_EQ(cues_table()->currentRow(), 1);
    EXPECT_EQ(find<QGroupBox>("details_group")->title(), "Settings for: b.mid");
    bool found = false;
    for (const ShownRow& r : summary_rows()) found |= r.event == "Marker: StandardPunch";
    EXPECT_TRUE(found);
}

TEST_F(EditorTest, Summary_MarkerRowsShowTheirFramesFromTheNearestBeat) {
    // At 120 BPM and 24 fps a quarter is 12 frames: 20 ticks are half a
    // frame, 60 ticks 1.5 frames, 240 ticks (an eighth) 6 frames.
    add_midi("h.mid",
             {ts_at(0, 4, 4), marker_at(BAR, "StandardPunch"), marker_at(BAR + 480 + 20, "A cue"),
              marker_at(BAR + 960 - 60, "StandardStreamer"),
              marker_at(2 * BAR + 240, "CustomPunch<#ff8800>"), marker_at(3 * BAR, "End")},
             3 * BAR + 480);
    settings["overlay_states"]["circle_overlay"] = false;
    write_cues(ojson::array({cue("h.mid", "00:00:00:00", 0)}));
    open();
    // Maps each event's text to its off-beat cell, with "-" where the row has no item in that
    // column.
    std::map<std::string, std::string> off;
    QTableWidget* t = summary();
    ASSERT_EQ(t->columnCount(), 5);
    EXPECT_EQ(t->horizontalHeaderItem(4)->text(), "Off Beat");
    for (int r = 0; r < t->rowCount(); ++r) {
        off[t->item(r, 2)->text().toStdString()] =
            t->item(r, 4) ? t->item(r, 4)->text().toStdString() : "-";
    }
    // StandardPunch sits exactly on bar 2's downbeat. The streamer is 60 ticks before beat 3,
    // giving -1.5 fr. CustomPunch is 240 ticks after bar 3's downbeat, giving +6 fr.
    EXPECT_EQ(off["Marker: StandardPunch"], "+0.00 fr · hit");
    EXPECT_EQ(off["Marker: StandardStreamer"], "-1.50 fr · near");
    EXPECT_EQ(off["Marker: CustomPunch<#ff8800>"], "+6.00 fr · miss");
    EXPECT_EQ(off["End Marker"], "-");  // the end is no hit
}

TEST_F(EditorTest, ClickModeChoiceIsSavedAndTheSummaryListsFluttersAndModes) {
    add_midi("f.mid",
             {ts_at(0, 4, 4), marker_at(BAR, "StandardFlutter<4>"),
              marker_at(2 * BAR, "CustomFlutter<#ff8800><5><beat>"),
              marker_at(2 * BAR + 480, "Click:Visual"), marker_at(3 * BAR, "Click:Loud")},
             4 * BAR);
    write_cues(ojson::array({cue("f.mid", "00:00:00:00", 0)}));
    open();
    auto* mode = find<QComboBox>("click_mode_combo");
    // A new cue starts in Audio mode. Choosing Tacet saves lower-case "tacet" at once, and
    // reselecting reloads it.
    EXPECT_EQ(mode->currentText(), "Audio");
    mode->setCurrentText("Tacet");
    EXPECT_EQ(stored()["cues"][0]["click_mode"], "tacet");
    select("f.mid");
    EXPECT_EQ(mode->currentText(), "Tacet");

    std::map<std::string, bool> icon;
    QTableWidget* t = summary();
    for (int r = 0; r < t->rowCount(); ++r) {
        icon[t->item(r, 2)->text().toStdString()] = t->cellWidget(r, 3) != nullptr;
    }
    // A StandardFlutter with 4 punches keeps its icon but carries a warning that 3 are shown.
    EXPECT_TRUE(
        icon.at("Marker: StandardFlutter<4> (\u26a0 StandardFlutter<4>: a flutter has 1, 3, "
                "5 or 7 punches; 3 are shown)"));
    EXPECT_TRUE(icon.at("Marker: CustomFlutter<#ff8800><5><beat>"));
    // A click-mode marker lists its mode without an icon, and an unknown mode is listed with a
    // warning and ignored.
    EXPECT_FALSE(icon.at("Click Mode: Visual"));
    EXPECT_FALSE(
        icon.at("\u26a0 Click:Loud: the click mode is Visual, Audio, Both or Tacet; the "
                "marker is ignored"));
}

TEST_F(EditorTest, SettingsUpdate_RebuildsSummaryWithNewOverlayStates) {
    add_plain("a.mid", 2);
    write_cues(ojson::array({cue("a.mid", "00:00:00:00")}));
    open();
    other_settings = settings;
    other_settings["overlay_states"]["circle_overlay"] = false;
    // New overlay states rebuild the summary; with circles off, no Downbeat Circle row remains.
    editor->on_settings_updated(other_settings);
    for (const ShownRow& r : summary_rows()) EXPECT_NE(r.event, "Downbeat Circle");
    // The editor now reads the new record, not a copy of it.
    other_settings["frame_rate"] = 30.0;
    EXPECT_EQ(editor->frame_rate(), 30.0);
}

// ---------------------------------------------------------------- odd project files

TEST_F(EditorTest, HandEditedEntries_NeverCrashAndStayInTheFile) {
    add_plain("a.mid", 2);
    // The list holds a bare string, an empty object, and an entry whose fields have the wrong
    // types.
    write_text(dir / "cues.json", R"({"frame_rate": 24.0, "cues": [
        "oops", {}, {"file_name": "a.mid", "count_in_bars": "three", "start_time_smpte": 5,
                     "extra_end_bars": 1.5}]})");
    open(100.0);
    // A start that is not a text converts to 0 s; entries without one sort last.
    EXPECT_EQ(column(0), (std::vector<std::string>{"a.mid", "Invalid Entry", "Invalid Entry"}));
    select("a.mid");
    // A non-numeric count-in falls back to 2, and 1.5 extra bars show as 1.
    EXPECT_EQ(find<QSpinBox>("count_in_spin")->value(), 2);
    EXPECT_EQ(find<QSpinBox>("extra_end_bars_spin")->value(), 1);
    find<QSpinBox>("extra_end_bars_spin")->setValue(4);
    const ojson written = stored()["cues"];
    ASSERT_EQ(written.size(), 3u);
    // Editing extra bars writes all the control values, so 2 replaces "three".
    EXPECT_EQ(written[0]["count_in_bars"], 2);
    EXPECT_EQ(written[0]["extra_end_bars"], 4);
    EXPECT_EQ(written[0]["start_time_smpte"], 5);  // kept until the user applies a start
    // The string entry is written back unchanged, at its place after sorting.
    EXPECT_EQ(written[1], "oops");
    // The empty object gains the validation keys on save.
    EXPECT_EQ(written[2]["is_overlapped"], false);
    // Selecting the text entry shows its fallbacks and edits nothing.
    cues_table()->setCurrentCell(1, 0);
    // A count-in change while the string entry is current writes nothing into it.
    find<QSpinBox>("count_in_spin")->setValue(7);
    EXPECT_EQ(stored()["cues"][1], "oops");
}

TEST_F(EditorTest, TopLevelNotAnObject_IsLeftAsItIs) {
    add_plain("a.mid", 2);
    write_text(dir / "cues.json", "[1, 2]");
    open();
    // A top-level array yields no cues, and nothing is written back, so the file keeps its text.
    EXPECT_TRUE(editor->cues_data().empty());
    EXPECT_EQ(slurp(dir / "cues.json"), "[1, 2]");
}

}  // namespace
