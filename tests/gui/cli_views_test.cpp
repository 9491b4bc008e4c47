// The numbers tactline-cli prints for the editor's cue table, the visual
// summary and the measure navigator equal what the offscreen widgets show for
// the same project.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "editor/marker_icon_widget.h"
#include "editor/sequence_editor.h"
#include "model/color.h"
#include "model/cue_manager.h"
#include "model/project_analysis.h"
#include "model/sequence_processor.h"
#include "model/settings.h"
#include "support/qt_app.h"
#include "support/test_support.h"
#include "windows/measure_navigator.h"

namespace {

using namespace tactline;
using namespace tactline::test;
namespace fs = std::filesystem;

// Used for every tick position in the edge project: for example 5 * BAR = 9600 ticks, which is 20
// quarter notes and so 10 s at 120 BPM.
constexpr int64_t BAR = 1920;  // a 4/4 bar at 480 ticks per quarter

// Returns the shared offscreen QApplication from the test support, which must exist before any
// widget below is built.
QApplication& app() { return test::offscreen_app(); }

// Prepends the command-line binary, runs it, records a failure on a non-zero status and parses
// stdout as JSON. Empty output parses as JSON null, so a failed run gives null instead of a parse
// exception.
ojson cli_json(std::vector<std::string> args) {
    args.insert(args.begin(), TACTLINE_CLI_PATH);
    const RunResult r = run_command(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return ojson::parse(r.out.empty() ? "null" : r.out);
}

// A project opened as the launcher opens it: settings merged into the
// defaults, every cue file analysed, the editor handed the analysis.
class ViewsTest : public ::testing::Test {
protected:
    // Each test builds widgets, so the application is made to exist first.
    void SetUp() override { app(); }

    // The demo project written by the command line itself.
    void use_demo() {
        // The demo command writes its project into a "project" folder under the directory it is
        // given; "--no-video" keeps it to the cue files.
        const RunResult r =
            run_command({TACTLINE_CLI_PATH, "demo", tmp.path().string(), "--no-video"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Set only after the command succeeded; ASSERT_EQ returns from this method first
        // otherwise.
        dir = tmp / "project";
    }

    // A project with an End marker, extra end bars, an overlap and a cue
    // after the video's end (the video is 60 s long).
    void use_edge_project() {
        // Each test gets a fresh TempDir, so "edge" never holds files from another test.
        dir = tmp / "edge";
        fs::create_directories(dir);
        // 8 bars of 4/4 at 120 BPM (2 s a bar), a punch in bar 2, End in bar 6.
        write_midi(dir / "ending.mid", 480,
                   {track_at({ts_at(0, 4, 4), marker_at(BAR + 960, "Punch"),
                              marker_at(5 * BAR, "End"), ts_at(3 * BAR, 3, 4)},
                             9 * BAR)});
        // Four bars starting at 10 s, while ending.mid, started at 2 s, still runs; the tests
        // expect this cue to be flagged as overlapped by 'ending'.
        write_midi(dir / "overlapping.mid", 480, {track_at({ts_at(0, 4, 4)}, 4 * BAR)});
        // Started at 00:01:10:00, which is 70 s and past the 60 s video that the tests pass as
        // "--video-duration".
        write_midi(dir / "late.mid", 480, {track_at({ts_at(0, 4, 4)}, 2 * BAR)});
        ojson cues = ojson::array();
        // Builds each entry from the defaults, so only the start and the extra end bars differ.
        // The cues keep the order of the calls below, which is the row order both the CLI and the
        // editor show.
        auto add = [&](const std::string& file, const std::string& start, int extra) {
            ojson e = default_cue_entry(file);
            e["start_time_smpte"] = start;
            e["extra_end_bars"] = extra;
            cues.push_back(std::move(e));
        };
        add("ending.mid", "00:00:02:00", 2);
        add("overlapping.mid", "00:00:10:00", 0);
        add("late.mid", "00:01:10:00", 1);
        // Written straight to cues.json, without the project saver. A frame_rate of 25 makes the
        // SMPTE frames count at 25 a second.
        ojson data = ojson::object();
        data["frame_rate"] = 25.0;
        data["cues"] = std::move(cues);
        write_text(dir / "cues.json", dump_json(data));
    }

    // Lets the comparison tests run one body over both projects.
    void use_project(bool demo) {
        if (demo) {
            use_demo();
        } else {
            use_edge_project();
        }
    }

    // Opens the project as the launcher does. Stored settings are merged onto the defaults, a
    // stored frame rate overrides the default only when settings_frame_rate finds one, every cue
    // file is analysed, and the editor gets the analysis and the video duration. Tests pass 60.0
    // where the CLI gets "--video-duration 60", and 0.0 where it gets none.
    void open_editor(double video_duration) {
        const ojson stored = load_cues(dir);
        settings = merged_project_settings(default_settings(), stored);
        if (auto fps = settings_frame_rate(stored)) settings["frame_rate"] = *fps;
        cache = analyze_cue_files(dir, cue_list(stored));
        editor = std::make_unique<SequenceEditorWindow>(QString(), settings, cache, video_duration);
        editor->on_analysis_complete(QString::fromStdString(dir.string()), cache);
        editor->set_video_duration(video_duration);
    }

    // Looks a table up by object name. A missing one is recorded as a failure naming it, and
    // nullptr is returned.
    QTableWidget* table(const char* name) {
        auto* t = editor->findChild<QTableWidget*>(name);
        EXPECT_NE(t, nullptr) << name;
        return t;
    }

    // Relies on the cue table's rows being in cues_data() order. Making the row current is what
    // loads that cue into the detail widgets, the spin boxes and the summary, that the tests read
    // next.
    void select(const std::string& file_name) {
        for (size_t i = 0; i < editor->cues_data().size(); ++i) {
            if (editor->cues_data()[i]["file_name"] == file_name) {
                table("cue_table")->setCurrentCell(static_cast<int>(i), 0);
                return;
            }
        }
        // FAIL() returns from this void method after recording that the named cue is not in the
        // editor.
        FAIL() << "no cue " << file_name;
    }

    // The summary table as shown, in the command's form (every row carries
    // its bar; the table shows it once per group of rows).
    ojson shown_summary() {
        // Rebuilds the printed form from the widget. The bar cell is filled only on a group's
        // first row, so the last bar seen is carried down. An empty beat cell becomes null. A row
        // without a MarkerIconWidget gets an empty icon list.
        QTableWidget* t = table("summary_table");
        ojson rows = ojson::array();
        int bar = 0;
        for (int r = 0; r < t->rowCount(); ++r) {
            if (t->item(r, 0)) bar = t->item(r, 0)->text().toInt();
            ojson row;
            row["bar"] = bar;
            const QString beat = t->item(r, 1)->text();
            row["beat"] = beat.isEmpty() ? ojson(nullptr) : ojson(beat.toInt());
            row["event"] = t->item(r, 2)->text().toStdString();
            ojson icon = ojson::array();
            if (auto* w = qobject_cast<MarkerIconWidget*>(t->cellWidget(r, 3))) {
                // Recomputes the shapes marker_icon_shapes gives for this cell's marker at 60 by
                // 20, and keeps only each shape's kind and hex colour.
                for (const IconShape& s : marker_icon_shapes(60, 20, w->marker())) {
                    ojson shape;
                    shape["kind"] = s.kind == IconShape::Kind::Bar ? "bar" : "circle";
                    shape["color"] = to_hex(s.color);
                    icon.push_back(std::move(shape));
                }
            }
            row["icon"] = std::move(icon);
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // A fresh temporary folder per test; every project path below lives under it.
    TempDir tmp;
    fs::path dir;
    // Captures log output for the test's lifetime.
    LogCapture logs;
    ojson settings;
    InspectorCache cache;
    // Replaced on each open_editor call, so a loop over both projects always reads the project it
    // just opened.
    std::unique_ptr<SequenceEditorWindow> editor;
};

// Row r of the CLI output is compared with row r of the cue table and entry r of cues_data(), so
// all three must share one order. The whole tooltip counts as a single warning string, and an
// empty tooltip counts as no warnings.
TEST_F(ViewsTest, CuesEqualTheEditorsTable) {
    for (bool demo : {true, false}) {
        SCOPED_TRACE(demo ? "demo" : "edge project");
        use_project(demo);
        open_editor(60.0);
        const ojson printed = cli_json({"cues", dir.string(), "--video-duration", "60"});
        QTableWidget* t = table("cue_table");
        ASSERT_EQ(printed.size(), static_cast<size_t>(t->rowCount()));
        for (int r = 0; r < t->rowCount(); ++r) {
            const ojson& row = printed[static_cast<size_t>(r)];
            const ojson& entry = editor->cues_data()[static_cast<size_t>(r)];
            SCOPED_TRACE(row.dump());
            EXPECT_EQ(row["file_name"], t->item(r, 0)->text().toStdString());
            EXPECT_EQ(row["start"], t->item(r, 1)->text().toStdString());
            EXPECT_EQ(row["end"], t->item(r, 2)->text().toStdString());
            EXPECT_EQ(row["is_overlapped"], entry["is_overlapped"]);
            EXPECT_EQ(row["overlap_reason"], entry["overlap_reason"]);
            const std::string tooltip = t->item(r, 0)->toolTip().toStdString();
            EXPECT_EQ(row["warnings"], tooltip.empty() ? ojson::array() : ojson::array({tooltip}));
            // Selecting the cue puts its count-in and extra end bars into the spin boxes read
            // next.
            select(row["file_name"]);
            auto* count_in = editor->findChild<QSpinBox*>("count_in_spin");
            auto* extra = editor->findChild<QSpinBox*>("extra_end_bars_spin");
            ASSERT_TRUE(count_in && extra);
            EXPECT_EQ(row["count_in_bars"], count_in->value());
            EXPECT_EQ(row["extra_end_bars"], extra->value());
            ASSERT_TRUE(row["end_s"].is_number());
            EXPECT_GT(row["end_s"].get<double>(), row["start_s"].get<double>());
        }
    }
}

// Uses the command line only; no editor is opened.
TEST_F(ViewsTest, CuesFlagTheOverlapAndTheCueAfterTheVideo) {
    use_edge_project();
    const ojson printed = cli_json({"cues", dir.string(), "--video-duration", "60"});
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[0]["file_name"], "ending.mid");
    EXPECT_FALSE(printed[0]["is_overlapped"]);
    EXPECT_EQ(printed[0]["extra_end_bars"], 2);
    EXPECT_EQ(printed[1]["file_name"], "overlapping.mid");
    EXPECT_TRUE(printed[1]["is_overlapped"]);
    // rfind with position 0 only tests the prefix, so the amount after "by " is left unchecked.
    EXPECT_EQ(printed[1]["overlap_reason"].get<std::string>().rfind(
                  "Disabled due to overlap with 'ending' by ", 0),
              0u);
    EXPECT_EQ(printed[2]["overlap_reason"],
              "Disabled: Starts after the video ends (at 00:01:10:00)");
    EXPECT_EQ(printed[2]["warnings"][0],
              "Error: Disabled: Starts after the video ends (at 00:01:10:00)");
    // Without a video nothing lies outside it.
    const ojson no_video = cli_json({"cues", dir.string()});
    // Without "--video-duration", the cue at 70 s is not flagged.
    EXPECT_FALSE(no_video[2]["is_overlapped"]);
    // Nothing is written into the project.
    EXPECT_EQ(slurp(dir / "cues.json").find("is_overlapped"), std::string::npos);
}

// A start typed by hand beyond the frames of a second is still read as it
// stands, and the cue table says so, in its tooltip and in `cues`.
TEST_F(ViewsTest, AHandEditedStartOutsideItsRangesIsReadAndFlagged) {
    // Worked number: at 25 fps, 00:00:10:30 is 10 s plus 30/25 s, which is 11.2 s. Its 30 frames
    // carry into 1 s and 5 frames, so it is read as 00:00:11:05.
    use_edge_project();
    ojson data = load_cues(dir);
    data["cues"][1]["start_time_smpte"] = "00:00:10:30";
    write_text(dir / "cues.json", dump_json(data));
    const ojson printed = cli_json({"cues", dir.string()});
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[1]["start"], "00:00:10:30");
    EXPECT_DOUBLE_EQ(printed[1]["start_s"].get<double>(), 11.2);
    const std::string warning =
        "Start 00:00:10:30 breaks the timecode's rules (frames 30 are not below 25 at 25 fps); it "
        "is read as 00:00:11:05";
    ASSERT_FALSE(printed[1]["warnings"].empty());
    EXPECT_EQ(printed[1]["warnings"].back(), "Warning: " + warning);
    // The first cue's start is within its ranges, and with no video nothing flags it.
    EXPECT_TRUE(printed[0]["warnings"].empty());

    // No video, matching the "cues" call above that was made without a duration.
    open_editor(0.0);
    QTableWidgetItem* start = table("cue_table")->item(1, 1);
    ASSERT_NE(start, nullptr);
    // The table shows the start as typed, not the normalised 00:00:11:05.
    EXPECT_EQ(start->text(), "00:00:10:30");
    // Below the overlap the cue is flagged for.
    EXPECT_NE(start->toolTip().toStdString().find("\n" + warning), std::string::npos)
        << start->toolTip().toStdString();
}

// For each cue, the checkbox is set before the matching command runs with or without "--all", so
// the shown summary reflects the same mode. With "--all" the output must not be empty, so the
// comparison is never between two empty lists.
TEST_F(ViewsTest, SummaryEqualsTheEditorsTableWithAndWithoutAllMeasures) {
    for (bool demo : {true, false}) {
        SCOPED_TRACE(demo ? "demo" : "edge project");
        use_project(demo);
        open_editor(60.0);
        auto* all = editor->findChild<QCheckBox*>("show_all_measures_check");
        ASSERT_NE(all, nullptr);
        for (const ojson& entry : editor->cues_data()) {
            const std::string file = entry["file_name"];
            SCOPED_TRACE(file);
            select(file);
            for (bool show_all : {true, false}) {
                all->setChecked(show_all);
                std::vector<std::string> args = {"summary", dir.string(), file};
                if (show_all) args.push_back("--all");
                const ojson printed = cli_json(args);
                EXPECT_EQ(printed, shown_summary()) << "show all: " << show_all;
                if (show_all) {
                    EXPECT_FALSE(printed.empty());
                }
            }
        }
    }
}

// Worked number: Punch sits at tick BAR + 960, two quarters into the second bar, so it lands on
// bar 2, beat 3.
TEST_F(ViewsTest, SummaryShowsTheCueRowsAndIcons) {
    use_edge_project();
    const ojson rows = cli_json({"summary", dir.string(), "ending.mid", "--all"});
    int extra_rows = 0;
    bool punch_seen = false;
    for (const ojson& row : rows) {
        if (row["event"] == "(Extra Bar)") ++extra_rows;
        if (row["event"] == "Marker: Punch") {
            punch_seen = true;
            EXPECT_EQ(row["bar"], 2);
            EXPECT_EQ(row["beat"], 3);
            EXPECT_EQ(row["icon"].size(), 1u);
            EXPECT_EQ(row["icon"][0]["kind"], "circle");
        }
        // The pre-roll row is expected to carry a green bar icon.
        if (row["event"] == "Pre-roll (2 bars)") {
            EXPECT_EQ(row["icon"][0], ojson::parse(R"({"kind":"bar","color":"#66ff66"})"));
        }
    }
    EXPECT_TRUE(punch_seen);
    // The End marker cuts the file there: its extra end bars are not used.
    EXPECT_EQ(extra_rows, 0);
    // late.mid has two bars and one extra end bar, so its single extra row is bar 3.
    int late_extra_rows = 0;
    for (const ojson& row : cli_json({"summary", dir.string(), "late.mid", "--all"})) {
        if (row["event"] == "(Extra Bar)") {
            ++late_extra_rows;
            EXPECT_EQ(row["bar"], 3);
        }
    }
    EXPECT_EQ(late_extra_rows, 1);
}

// Builds the beatmap and the navigator window as the launcher does for a running player, then
// compares the CLI's works and bars with the tree. seek_s must equal exactly the video time stored
// on each bar item.
TEST_F(ViewsTest, NavigatorEqualsTheWindowsTree) {
    for (bool demo : {true, false}) {
        SCOPED_TRACE(demo ? "demo" : "edge project");
        use_project(demo);
        open_editor(0.0);
        // As the launcher opens the navigator for a running player.
        auto beatmap = std::make_shared<const Beatmap>(
            generate_settings_beatmap(dir, editor->cues_data(), settings, &cache, 0.0, {}));
        MeasureNavigatorWindow window(
            beatmap, MeasureNavigatorWindow::timecode_origin_from_settings(settings).offset_s());
        const ojson printed = cli_json({"navigator", dir.string()});

        QTreeWidget* tree = window.tree();
        ASSERT_EQ(printed.size(), static_cast<size_t>(tree->topLevelItemCount()));
        for (int w = 0; w < tree->topLevelItemCount(); ++w) {
            QTreeWidgetItem* work = tree->topLevelItem(w);
            const ojson& item = printed[static_cast<size_t>(w)];
            EXPECT_EQ(item["title"], work->text(0).toStdString());
            ASSERT_EQ(item["rows"].size(), static_cast<size_t>(work->childCount()));
            for (int b = 0; b < work->childCount(); ++b) {
                QTreeWidgetItem* bar = work->child(b);
                const ojson& row = item["rows"][static_cast<size_t>(b)];
                EXPECT_EQ(row["label"], bar->text(0).toStdString());
                EXPECT_EQ(row["start"], bar->text(1).toStdString());
                EXPECT_EQ(row["seek_s"].get<double>(),
                          bar->data(0, MeasureNavigatorWindow::VIDEO_TIME_ROLE).toDouble());
            }
        }
        // Guards against both sides being empty, which would make the loop above pass trivially.
        EXPECT_GT(printed[0]["rows"].size(), 0u);
    }
}

// In these cases, missing or malformed arguments exit with 2, and an unknown cue or a missing
// project folder exits with 1. Each case is labelled by its subcommand.
TEST_F(ViewsTest, BadArgumentsAndUnknownCuesExitWithTheirCodes) {
    use_edge_project();
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"summary", dir.string()}, 2},
        {{"summary", dir.string(), "nope.mid"}, 1},
        {{"summary", (tmp / "missing").string(), "a.mid"}, 1},
        {{"navigator", dir.string(), "--video-duration", "-1"}, 2},
        {{"navigator"}, 2},
        {{"cues", dir.string(), "--video-duration", "x"}, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), TACTLINE_CLI_PATH);
        EXPECT_EQ(run_command(args).status, c.status) << args[1];
    }
}

}  // namespace
