// What an import of a spotting list does with each row, before anything is written.
#include "model/spotting_import.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;

// Reads the list from text in memory at the given rate, 24 fps unless stated, so each test sets
// the rate its timecodes are read at.
SpottingList list_of(const std::string& text, double fps = 24.0) {
    SpottingOptions options;
    options.frame_rate = fps;
    return read_spotting_list(std::string_view(text), options);
}

// The conventions' worked example: 24 fps, video 00:00:00:00 shown as 01:00:00:00, 8 bars of
// 4/4 at quarter = 120, 480 ticks per quarter, a StandardPunch at bar 5 beat 1.
ojson worked_project(const std::string& start = "01:00:10:00") {
    // The first cue's start is spliced in from start. 3M1a.mid and 3m1A.MID differ only in case,
    // so a row naming 3m1a matches both. 4M1.mid and 5M1.mid have no start of their own.
    return ojson::parse(R"({"frame_rate": 24.0,
        "animation_params": {"smpte_origin_video_time": "00:00:00:00",
                             "smpte_origin_display_time": "01:00:00:00"},
        "cues": [{"file_name": "1M3_Chase.mid", "start_time_smpte": ")" +
                        start + R"("},
                 {"file_name": "2m1_love.mid", "start_time_smpte": "01:01:00:00"},
                 {"file_name": "Main Title.mid", "start_time_smpte": "00:00:00:00"},
                 {"file_name": "3M1a.mid"}, {"file_name": "3m1A.MID"},
                 {"file_name": "4M1.mid"}, {"file_name": "5M1.mid"}]})");
}

// Writes and analyses a file at 480 ticks a quarter. It has one track of 8 bars of 4/4 (8 x 1920
// ticks) at 500000 microseconds a quarter, so each bar lasts 2 s and the work 16 s. The file holds
// its own StandardPunch at tick 7680, the first tick of bar 5.
std::shared_ptr<MidiInspector> analysed(const fs::path& path, bool start_marker = false) {
    std::vector<test::TimedEvent> events = {test::tempo_at(0, 500000), test::ts_at(0, 4, 4),
                                            test::marker_at(4 * 1920, "StandardPunch")};
    // A Start marker at tick 1920 moves the work's beginning to bar 2, which adds 1920 to the tick
    // of every hit.
    if (start_marker) events.push_back(test::marker_at(1920, "Start"));
    test::write_midi(path, 480, {test::track_at(events, 8 * 1920)});
    auto inspector = std::make_shared<MidiInspector>(path);
    // EXPECT, not ASSERT, because fatal assertions can only be used in functions returning void; a
    // failed analysis still fails the calling test.
    EXPECT_TRUE(inspector->analyze());
    return inspector;
}

// One expected row: its source line, whether it takes effect, and a piece of the text it must
// contain.
struct Expect {
    int line;
    bool applies;
    std::string fragment;  // of the action when it applies, else of the warning
};

void expect_rows(const ImportPlan& plan, const std::vector<Expect>& expected) {
    // ASSERT ends the check on a count mismatch, so the loop never indexes past plan.rows.
    ASSERT_EQ(plan.rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const ImportRow& row = plan.rows[i];
        EXPECT_EQ(row.line, expected[i].line) << i;
        EXPECT_EQ(row.applies, expected[i].applies) << i << " " << row.action << " " << row.warning;
        // The fragment is looked for only in the text that matches the expected outcome: the
        // action for rows that apply, the warning for skipped rows.
        const std::string& said = expected[i].applies ? row.action : row.warning;
        EXPECT_NE(said.find(expected[i].fragment), std::string::npos) << i << ": " << said;
    }
}

TEST(SpottingImport, StartsMatchCueNumberTitleOrFileName) {
    const ImportProject project = import_project_of(worked_project("00:00:00:00"), 600.0);
    const ImportPlan plan = plan_starts(list_of("1m3,01:00:10:00\n"
                                                "MAIN TITLE,01:00:00:00\n"
                                                "2M1_LOVE.MID,01:01:00:00\n"
                                                "Nothing,01:02:00:00\n"
                                                "1M3_Chase,01:00:12:00\n"
                                                "4m1,00:59:59:00\n"
                                                "3m1a,01:03:00:00\n"
                                                "5M1,01:20:00:00\n"
                                                "bad,01:00:00:24\n"),
                                        project);
    expect_rows(plan, {{1, true, "Set start of 1M3_Chase.mid to 01:00:10:00 (was 00:00:00:00)"},
                       {2, true, "Set start of Main Title.mid to 01:00:00:00"},
                       {3, false, "already 01:01:00:00"},
                       {4, false, "No cue matches 'Nothing'"},
                       {5, false, "already set by line 1"},
                       {6, false, "before the project's timecode origin (01:00:00:00)"},
                       {7, false, "matches 2 cues"},
                       {8, false, "after the end of the video (01:10:00:00)"},
                       {9, false, "frames 24 are not below 24"}});
    // Only the two applied rows reach starts, in the order of their lines.
    const std::vector<std::pair<std::string, std::string>> starts = {
        {"1M3_Chase.mid", "01:00:10:00"}, {"Main Title.mid", "01:00:00:00"}};
    EXPECT_EQ(plan.starts, starts);
    EXPECT_TRUE(plan.changes_anything());
    EXPECT_EQ(plan.skipped(), 7u);
}

TEST(SpottingImport, LabelsAreLabelsWhateverTheProjectCounts) {
    // 01:00:10:00 at 23.976 is 86640 labelled frames, 3613.61 s; a project counting real time
    // writes that moment in its own counting, a project counting labels as the label.
    for (const char* counting : {"real_time", "label"}) {
        // Parsed inside the loop, so each counting gets a fresh record.
        ojson file = ojson::parse(R"({"frame_rate": 23.976, "cues": [{"file_name": "1M3.mid"}]})");
        file["timecode_counting"] = counting;
        const ImportProject project = import_project_of(file);
        // The list is read at the project's 23.976, so both sides agree on what a label means.
        const ImportPlan plan = plan_starts(list_of("1M3,01:00:10:00\n", 23.976), project);
        ASSERT_EQ(plan.starts.size(), 1u) << counting;
        // Real-time texts at a fractional rate keep the time to within a frame.
        EXPECT_NEAR(smpte_to_seconds(plan.starts[0].second, project.timecode), 3613.61,
                    1.0 / 23.976)
            << counting << " " << plan.starts[0].second;
        if (std::string(counting) == "label") {
            EXPECT_EQ(plan.starts[0].second, "01:00:10:00");
        }
    }
}

TEST(SpottingImport, HitsBecomeMarkersAtTheTickOfTheirTime) {
    test::TempDir dir;
    const auto analysis = analysed(dir / "1M3_Chase.mid");
    // The video is 40 s long here, so 01:00:40:00 is its end, and the first cue starts at
    // 01:00:10:00.
    const ImportProject project = import_project_of(worked_project(), 40.0);
    // Times are measured from the cue's start at two beats a second. 01:00:18:00 is 8 s, 16 beats,
    // tick 16 x 480 = 7680. 01:00:11:12 is 1.5 s (12 frames of 24), 3 beats, tick 1440.
    const std::string rows =
        "GUNSHOT,01:00:18:00\n"       // 8 s into the cue: bar 5 beat 1
        "Glass,01:00:11:12\n"         // 1.5 s: three beats
        "Early,01:00:09:00\n"         // before the cue's start
        ",01:00:12:00\n"              // no name: the style's word alone
        "Caf\xC3\xA9,01:00:13:00\n"   // Latin-1 holds it
        "\xCE\xA9mega,01:00:14:00\n"  // Latin-1 does not
        "Late,01:00:30:00\n"          // after the work's 16 s
        "Beyond,01:00:41:00\n";       // after the 40 s video
    const struct {
        HitStyle style;
        std::vector<Expect> rows;
        size_t added;
    } cases[] = {
        {HitStyle::punch,
         {{1, true, "'StandardPunch GUNSHOT' at tick 7680 (bar 5, beat 1)"},
          {2, true, "'StandardPunch Glass' at tick 1440 (bar 1, beat 4)"},
          {3, false, "before the start of 1M3_Chase.mid (01:00:10:00)"},
          {4, true, "'StandardPunch' at tick 1920"},
          {5, true, "'StandardPunch Caf\xC3\xA9' at tick 2880"},
          {6, false, "'\xCE\xA9mega' holds characters a MIDI marker cannot store"},
          {7, true, "at tick 19200"},
          {8, false, "after the end of the video"}},
         5},
        {HitStyle::plain,
         {{1, true, "'GUNSHOT' at tick 7680"},
          {2, true, "'Glass' at tick 1440"},
          {3, false, "before the start"},
          {4, false, "no name"},
          {5, true, "'Caf\xC3\xA9' at tick 2880"},
          {6, false, "Latin-1 only"},
          {7, true, "at tick 19200"},
          {8, false, "after the end of the video"}},
         4},
        {HitStyle::streamer,
         {{1, true, "'StandardStreamer<punch> GUNSHOT' at tick 7680"},
          {2, true, "tick 1440"},
          {3, false, "before the start"},
          {4, true, "'StandardStreamer<punch>' at tick 1920"},
          {5, true, "tick 2880"},
          {6, false, "Latin-1"},
          {7, true, "tick 19200"},
          {8, false, "video"}},
         5},
    };
    // The same rows are planned in each style; only the marker names change, and whether a
    // nameless row can stand.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.style));
        const ImportPlan plan = plan_hits(list_of(rows), project, 0, *analysis, c.style);
        expect_rows(plan, c.rows);
        EXPECT_NE(plan.rows[6].warning.find("After the end of 1M3_Chase.mid (0:16)"),
                  std::string::npos)
            << plan.rows[6].warning;
        // Punch and streamer add five markers. Plain adds four, because a nameless row has no word
        // of its own to write.
        EXPECT_EQ(plan.added, c.added);
        // The file's own marker stays, the new ones join it in tick order.
        ASSERT_EQ(plan.markers.size(), c.added + 1);
        EXPECT_TRUE(std::is_sorted(plan.markers.begin(), plan.markers.end(),
                                   [](const auto& a, const auto& b) { return a.tick < b.tick; }));
    }
}

TEST(SpottingImport, HitsCountFromTheStartMarkerAndAreNotAddedTwice) {
    test::TempDir dir;
    const auto analysis = analysed(dir / "1M3_Chase.mid", true);
    // No video length is given, so no row can be refused for falling after the end of the video.
    const ImportProject project = import_project_of(worked_project(), std::nullopt);
    const ImportPlan plan = plan_hits(list_of("GUNSHOT,01:00:18:00\nStandardPunch,01:00:16:00\n"
                                              "End of it,01:00:17:00\n"),
                                      project, 0, *analysis, HitStyle::plain);
    // The work begins at its Start marker (bar 2): 8 s later is tick 1920 + 7680.
    expect_rows(plan, {{1, true, "'GUNSHOT' at tick 9600"},
                       {2, false, "'StandardPunch' is already at tick 7680"},
                       {3, false, "would be read as a Start, End or click marker"}});
}

}  // namespace
}  // namespace tactline
