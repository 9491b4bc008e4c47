// The measure navigator under Qt's offscreen platform: rows of works and bars,
// the display-time column with a timecode origin, and the seeks that
// double-clicks ask for (always in video time).
#include "windows/measure_navigator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/sequence_processor.h"
#include "support/qt_app.h"
#include "support/test_support.h"

namespace tactline {
namespace {

QApplication& app() { return test::offscreen_app(); }

Bar bar(int number, std::vector<double> beat_times) {
    Bar b;
    b.bar_number = number;
    for (size_t i = 0; i < beat_times.size(); ++i) {
        Beat beat;
        beat.beat_in_bar = static_cast<int>(i) + 1;
        beat.time_s = beat_times[i];
        b.beats.push_back(beat);
    }
    return b;
}

Work work(std::string title, std::vector<Bar> bars) {
    Work w;
    w.work_title = std::move(title);
    w.bars = std::move(bars);
    w.placed = true;
    w.start_time_s =
        w.bars.empty() || w.bars.front().beats.empty() ? 0.0 : w.bars.front().beats[0].time_s;
    return w;
}

BeatmapPtr beatmap(double frame_rate, std::vector<Work> works) {
    auto record = std::make_shared<Beatmap>();
    record->frame_rate = frame_rate;
    record->works = std::move(works);
    return record;
}

// "title" for a work row, "  Measure N | start" for a bar row.
std::vector<std::string> rows(const QTreeWidget& tree) {
    std::vector<std::string> out;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* top = tree.topLevelItem(i);
        out.push_back(top->text(0).toStdString());
        for (int j = 0; j < top->childCount(); ++j) {
            out.push_back("  " + top->child(j)->text(0).toStdString() + " | " +
                          top->child(j)->text(1).toStdString());
        }
    }
    return out;
}

class Navigator : public ::testing::Test {
protected:
    void SetUp() override { app(); }

    // Double-clicks the row with the events a window system delivers:
    // press, release, press, double-click, release.
    static void double_click(MeasureNavigatorWindow& window, QTreeWidgetItem* item) {
        QTreeWidget* tree = window.tree();
        tree->scrollToItem(item);
        const QPoint at = tree->visualItemRect(item).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    static void click(MeasureNavigatorWindow& window, QTreeWidgetItem* item) {
        QTreeWidget* tree = window.tree();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                          tree->visualItemRect(item).center());
    }
};

// A beatmap with no works is enough here, because every assertion concerns the window frame and
// the two-column tree header, not the rows.
TEST_F(Navigator, BuildsTheWindowAsTheLauncherExpects) {
    MeasureNavigatorWindow window(beatmap(24.0, {}), 0.0);
    EXPECT_EQ(window.windowTitle(), "Measure Navigator");
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(flags & Qt::Tool, Qt::Tool);
    EXPECT_EQ(window.minimumSize(), QSize(400, 500));
    QTreeWidget* tree = window.tree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->columnCount(), 2);
    EXPECT_EQ(tree->headerItem()->text(0), "Item");
    EXPECT_EQ(tree->headerItem()->text(1), "Start Time");
    EXPECT_EQ(tree->header()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(tree->header()->sectionResizeMode(1), QHeaderView::ResizeToContents);
}

// Measure 3 has no beats and gets no row, so the third child of "Opening" is Measure 4.
// "Interlude" has no bars but still gets a work row. The empty title is shown as "Untitled Work".
// Each bar row's start is its first beat, e.g. 30.1 s at 24 fps is 30 s, 2.4 frames, shown as
// frame 02 and 0.4 × 80 = 32 subframes.
TEST_F(Navigator, ListsWorksAndTheirBarsWithTheirDisplayStart) {
    const BeatmapPtr record =
        beatmap(24.0, {work("Opening", {bar(1, {10.0, 10.5, 11.0, 11.5}),
                                        bar(2, {12.0, 12.5, 13.0}), bar(3, {}), bar(4, {14.0})}),
                       work("Interlude", {}), work("", {bar(17, {30.1, 30.6}), bar(18, {31.1})})});
    MeasureNavigatorWindow window(record, 0.0);
    EXPECT_EQ(rows(*window.tree()), (std::vector<std::string>{
                                        "Opening",
                                        "  Measure 1 | 00:00:10:00.00",
                                        "  Measure 2 | 00:00:12:00.00",
                                        "  Measure 4 | 00:00:14:00.00",
                                        "Interlude",
                                        "Untitled Work",
                                        "  Measure 17 | 00:00:30:02.32",
                                        "  Measure 18 | 00:00:31:02.32",
                                    }));
    // Every work row is expected to start expanded, including "Interlude", which has no children.
    for (int i = 0; i < window.tree()->topLevelItemCount(); ++i) {
        EXPECT_TRUE(window.tree()->topLevelItem(i)->isExpanded()) << i;
    }
    // Each bar row keeps the first beat's video time; work rows keep none.
    const QTreeWidgetItem* opening = window.tree()->topLevelItem(0);
    // The role is read from column 0. The work row returns an invalid QVariant, which is what lets
    // a double-click on it be ignored.
    EXPECT_FALSE(opening->data(0, MeasureNavigatorWindow::VIDEO_TIME_ROLE).isValid());
    // child(2) is Measure 4 because the beatless Measure 3 left no row, so its stored time is the
    // beat at 14.0.
    EXPECT_EQ(opening->child(2)->data(0, MeasureNavigatorWindow::VIDEO_TIME_ROLE).toDouble(), 14.0);
}

// Each case puts one single-beat bar at video_time and checks column 1 of its only row, which
// shows video time plus offset written at the record's rate.
TEST_F(Navigator, DisplayColumnAddsTheOffsetAtTheRecordsFrameRate) {
    const struct {
        double frame_rate;
        double offset;
        double video_time;
        const char* shown;
    } cases[] = {
        {25.0, 3600.0, 12.0, "01:00:12:00.00"},
        {24.0, 3600.0, 1.0 / 3.0, "01:00:00:08.00"},
        {29.97, 0.0, 10.5, "00:00:10:14.54"},
        {25.0, -5.0, 12.0, "00:00:07:00.00"},
        // Before the display origin the time cannot be written: it shows as zero.
        {25.0, -20.0, 12.0, "00:00:00:00.00"},
        // A record without a usable rate is written at 24 rather than as all zeros.
        {0.0, 0.0, 0.1, "00:00:00:02.32"},
    };
    // A fresh window per case, because the frame rate comes from the record and the offset from
    // the constructor.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // Example: 24 fps, offset 3600, video 1/3 s gives 3600.333 s, which is 1 h and exactly 8
        // frames, so "01:00:00:08.00".
        MeasureNavigatorWindow window(beatmap(c.frame_rate, {work("W", {bar(1, {c.video_time})})}),
                                      c.offset);
        ASSERT_EQ(window.tree()->topLevelItem(0)->childCount(), 1);
        EXPECT_EQ(window.tree()->topLevelItem(0)->child(0)->text(1).toStdString(), c.shown);
    }
}

// The offset of one hour changes only what column 1 shows. The emitted seek positions stay in
// video time, so Measure 5 is labeled 01:00:12 but seeks to 12.0.
TEST_F(Navigator, DoubleClickOnABarSeeksToItsVideoTime) {
    test::LogCapture log;
    MeasureNavigatorWindow window(
        beatmap(25.0, {work("Cue A", {bar(1, {2.0}), bar(2, {4.0})}),
                       work("Cue B", {bar(5, {12.0, 12.5}), bar(6, {13.0})})}),
        3600.0);
    // The window is shown and exposed so that the tree has real item geometry for the synthetic
    // mouse events to hit.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The spy is attached after construction, so it counts only seeks caused by the double-clicks
    // below.
    QSignalSpy seeks(&window, &MeasureNavigatorWindow::seek_requested);

    QTreeWidgetItem* cue_b = window.tree()->topLevelItem(1);
    EXPECT_EQ(cue_b->child(0)->text(0), "Measure 5");
    EXPECT_EQ(cue_b->child(0)->text(1), "01:00:12:00.00");
    // The first seek is Cue B's Measure 5, then the second is Cue A's Measure 2. The order of spy
    // entries below follows this order.
    double_click(window, cue_b->child(0));
    double_click(window, window.tree()->topLevelItem(0)->child(1));

    ASSERT_EQ(seeks.count(), 2);
    EXPECT_DOUBLE_EQ(seeks.at(0).at(0).toDouble(), 12.0);
    // Cue A's Measure 2 seeks to 4.0, not 3604.0: the offset is never added to the emitted value.
    EXPECT_DOUBLE_EQ(seeks.at(1).at(0).toDouble(), 4.0);
    // The log line writes the seek time in seconds with two decimals.
    EXPECT_TRUE(log.contains("🚀 Navigation requested to 12.00s"));
    EXPECT_TRUE(log.contains("🚀 Navigation requested to 4.00s"));
}

// The work row carries no video time, and a single click is not a navigation gesture, so neither
// should emit seek_requested.
TEST_F(Navigator, WorkRowsAndSingleClicksDoNothing) {
    MeasureNavigatorWindow window(beatmap(25.0, {work("Cue A", {bar(1, {2.0})})}), 0.0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy seeks(&window, &MeasureNavigatorWindow::seek_requested);

    QTreeWidgetItem* cue_a = window.tree()->topLevelItem(0);
    double_click(window, cue_a);
    click(window, cue_a->child(0));
    // on_item_clicked is called directly with a null item. It must neither crash nor emit.
    window.on_item_clicked(nullptr, 0);
    EXPECT_EQ(seeks.count(), 0);
}

// With offset 3600, Main Title's first bar at 12 s is logged as display 3612 s with four decimals.
// Its second bar and the second work must produce no such line.
TEST_F(Navigator, LogsTheMappingOfEachWorksFirstBar) {
    test::LogCapture log;
    MeasureNavigatorWindow window(
        beatmap(24.0, {work("Main Title", {bar(1, {12.0}), bar(2, {14.0})}),
                       work("Late Start", {bar(9, {20.0})})}),
        3600.0);
    EXPECT_TRUE(
        log.contains("   [DEBUG-NAV] Navigator for 'Main Title': VideoTime(12.0000s) + "
                     "Offset(3600.0000s) -> DisplayTime(3612.0000s)"))
        << log.joined();
    EXPECT_FALSE(log.contains("'Late Start'"));
    EXPECT_FALSE(log.contains("VideoTime(14.0000s)"));
}

TEST_F(Navigator, AnEmptyOrAbsentRecordShowsNothing) {
    // Both a null BeatmapPtr and a beatmap with no works must leave the tree empty rather than
    // fail.
    for (const BeatmapPtr& record : {BeatmapPtr{}, beatmap(24.0, {})}) {
        MeasureNavigatorWindow window(record, 3600.0);
        EXPECT_EQ(window.tree()->topLevelItemCount(), 0);
    }
}

// The constructor already fills the tree once. A second populate_tree must clear it first,
// otherwise "A" and its bar would appear twice.
TEST_F(Navigator, PopulateTreeRefillsInsteadOfAppending) {
    MeasureNavigatorWindow window(beatmap(24.0, {work("A", {bar(1, {0.0})})}), 0.0);
    window.populate_tree();
    EXPECT_EQ(rows(*window.tree()),
              (std::vector<std::string>{"A", "  Measure 1 | 00:00:00:00.00"}));
}

// Builds a settings object whose animation_params hold the two SMPTE origins. frame_rate is set
// only when given, so its absence can be tested.
ojson settings_with_origin(ojson video, ojson display, std::optional<double> frame_rate) {
    ojson settings = {
        {"animation_params",
         {{"smpte_origin_video_time", video}, {"smpte_origin_display_time", display}}}};
    if (frame_rate) settings["frame_rate"] = *frame_rate;
    return settings;
}

// The offset is display origin minus video origin in seconds. Frames are converted at the
// settings' frame_rate, or at 24 when it is absent. The digits after the dot count subframes, 80
// to a frame: ".40" is 40 subframes and ".5" is 5, not 50.
TEST_F(Navigator, TimecodeOriginAcceptsOneOrTwoSubframeDigits) {
    const struct {
        const char* name;
        ojson video;
        ojson display;
        std::optional<double> frame_rate;
        double offset;
    } cases[] = {
        {"whole frames", "00:00:00:00", "01:00:00:00", std::nullopt, 3600.0},
        {"two subframe digits", "00:00:00:00", "01:00:00:00.40", 24.0, 3600.0 + 40.0 / 80 / 24},
        {"one subframe digit is that many subframes", "00:00:00:00", "01:00:00:00.5", 24.0,
         3600.0 + 5.0 / 80 / 24},
        {"video origin subtracted", "00:00:10:00.40", "01:00:00:00", 25.0,
         3600.0 - 10.0 - 40.0 / 80 / 25},
        {"frames at the record's rate", "00:00:00:00", "00:00:01:12", 25.0, 1.0 + 12.0 / 25},
        {"frames at 24 without a rate", "00:00:00:00", "00:00:01:12", std::nullopt, 1.5},
        {"dot without digits is no subframe", "00:00:00:00", "01:00:00:00.", 24.0, 3600.0},
        {"three subframe digits are that many subframes", "00:00:00:00", "01:00:00:00.123", 24.0,
         3600.0 + 123.0 / 80 / 24},
        {"one-digit hours read as the cue table reads them", "00:00:00:00", "1:00:00:00", 24.0,
         3600.0},
        {"a malformed origin counts as zero", "00:00:00:00", "01:00:00", 24.0, 0.0},
        {"not a text counts as zero", "00:00:10:00", 3600, 24.0, -10.0},
        {"missing origin counts as zero", ojson(), ojson(), 24.0, 0.0},
    };
    // Every case is checked to 1e-9, so a subframe misread by one unit at 24 fps (about 0.00052 s)
    // would fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ojson settings = settings_with_origin(c.video, c.display, c.frame_rate);
        // For the missing-origin case the null values are replaced by an empty animation_params,
        // so the keys are absent instead of present as null.
        if (c.video.is_null()) settings["animation_params"] = ojson::object();
        // Example: "00:00:10:00.40" against "01:00:00:00" at 25 fps gives 3600 − 10 − 40/80/25 =
        // 3589.98.
        EXPECT_NEAR(MeasureNavigatorWindow::timecode_origin_from_settings(settings).offset_s(),
                    c.offset, 1e-9);
    }
}

// The whole chain the launcher runs: MIDI files placed by the processor at
// display start times, listed with the offset of the same origin. Each bar
// shows the display time it was placed at, and seeks go to video time.
TEST_F(Navigator, ShowsProcessedCuesAtTheirDisplayStartTimes) {
    // Runs the same chain the launcher does: write MIDI files, place them with the sequence
    // processor, derive the offset from the same settings, and list the result.
    test::TempDir dir;
    constexpr int64_t BAR44 = 1920;  // 2 s at the default tempo
    // Main Title gets no meter event and a length of two 4/4 bars. The expected rows below show
    // its two measures 2 s apart.
    test::write_midi(dir / "Main Title.mid", 480, {test::track_at({}, 2 * BAR44)});
    // Chase has a 3/4 meter at tick 0 and three bars of 1440 ticks, 1.5 s each at the same tempo.
    test::write_midi(dir / "Chase.mid", 480, {test::track_at({test::ts_at(0, 3, 4)}, 3 * 1440)});
    // The origins give offset 3590 + 5/80/24 − 2 = 3588 + 5/80/24 s, including the single-digit
    // subframe.
    const ojson settings = settings_with_origin("00:00:02:00", "00:59:50:00.5", 24.0);
    const ojson cues =
        ojson::array({{{"file_name", "Main Title.mid"}, {"start_time_smpte", "01:00:00:00"}},
                      {{"file_name", "Chase.mid"}, {"start_time_smpte", "01:00:30:12.40"}}});
    const InspectorCache no_cache;
    const Beatmap record =
        MidiSequenceProcessor(dir.path(), cues, 24.0, &no_cache, settings["animation_params"], 0.0)
            .generar_beatmap_secuencia({});
    ASSERT_EQ(record.works.size(), 2u);

    // The navigator gets the offset from the same settings the processor used, so adding it to
    // each placed video time should return the cue's written display time.
    const double offset =
        MeasureNavigatorWindow::timecode_origin_from_settings(settings).offset_s();
    MeasureNavigatorWindow window(std::make_shared<const Beatmap>(record), offset);
    // Chase's bar 2 is 30 s 12.5 frames plus 1.5 s (36 frames), which is 32 s 0.5 frames, shown as
    // "32:00.40".
    EXPECT_EQ(rows(*window.tree()), (std::vector<std::string>{
                                        "Main Title",
                                        "  Measure 1 | 01:00:00:00.00",
                                        "  Measure 2 | 01:00:02:00.00",
                                        "Chase",
                                        "  Measure 1 | 01:00:30:12.40",
                                        "  Measure 2 | 01:00:32:00.40",
                                        "  Measure 3 | 01:00:33:12.40",
                                    }));

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy seeks(&window, &MeasureNavigatorWindow::seek_requested);
    // Double-clicks Chase's first measure, whose seek must equal the work's start_time_s and not
    // its display time.
    double_click(window, window.tree()->topLevelItem(1)->child(0));
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_DOUBLE_EQ(seeks.at(0).at(0).toDouble(), record.works[1].start_time_s);
    // Video time is display minus offset: 3630 + 12.5/24 − (3588 + 5/80/24), written here as 30 +
    // 12.5/24 + 2 − 5/80/24 + 10.
    EXPECT_NEAR(record.works[1].start_time_s, 30.0 + 12.5 / 24 + 2.0 - 5.0 / 80 / 24 + 10.0, 1e-9);
}

}  // namespace
}  // namespace tactline
