// tactline-cli: documents on standard output, exit codes, argument errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace tactline {
namespace {

using test::run_command;
using test::TempDir;

// Puts the binary's path in front, so tests pass only the arguments.
test::RunResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), TACTLINE_CLI_PATH);
    return run_command(args);
}

// Parses standard output as one JSON document, keeping key order; it throws if the output is not
// JSON.
nlohmann::ordered_json doc(const test::RunResult& r) {
    return nlohmann::ordered_json::parse(r.out);
}

TEST(Cli, SmpteConversionsPrintOnePlainLine) {
    // to-text prints frames with a fractional part after the dot; to-seconds prints the seconds as
    // a float.
    EXPECT_EQ(cli({"smpte", "to-text", "0.1", "24"}).out, "00:00:00:02.32\n");
    EXPECT_EQ(cli({"smpte", "to-seconds", "01:00:00:00", "24"}).out, "3600.0\n");
    EXPECT_EQ(cli({"smpte", "to-seconds", "00:00:01:12.40", "24"}).out, "1.5208333333333333\n");
    // An unreadable timecode prints 0.0 rather than failing, unlike unreadable seconds for
    // to-text, which exit with 2 below.
    EXPECT_EQ(cli({"smpte", "to-seconds", "bad", "24"}).out, "0.0\n");
    // Workstation labels at 23.976 and 29.97 drop-frame.
    EXPECT_EQ(cli({"smpte", "to-seconds", "01:00:00:00", "23.976", "--counting", "label"}).out,
              "3603.6\n");
    // Drop-frame hour: 107892 frames of 1001/30000 s gives 3599.9964 s; the ";" marks the
    // drop-frame label.
    EXPECT_EQ(
        cli({"smpte", "to-seconds", "01:00:00;00", "29.97", "--counting", "label", "--drop-frame"})
            .out,
        "3599.9964\n");
    // 60.06 s at 29.97 is frame 1800; minute 1 skips labels 00 and 01, so it reads ;02.
    EXPECT_EQ(
        cli({"smpte", "to-text", "60.06", "29.97", "--counting", "label", "--drop-frame"}).out,
        "00:01:00;02.00\n");
    // Real-time counting reads the labels as plain clock time, with no 1001 stretch.
    EXPECT_EQ(cli({"smpte", "to-seconds", "01:00:00:00", "23.976", "--counting", "real_time"}).out,
              "3600.0\n");
}

TEST(Cli, ParseMarkerPrintsTheParsedCueOrNull) {
    const auto r = cli({"parse-marker", "CustomStreamer<#FF8800><punch:color>"});
    ASSERT_EQ(r.status, 0);
    // The colour comes back lower-cased.
    EXPECT_EQ(doc(r), nlohmann::ordered_json::parse(R"({"marker_type":"STREAMER","is_custom":true,
        "color":"#ff8800","has_punch":true,"punch_is_colored":true,"start_is_relative":true})"));
    // Text that is not a recognised marker prints JSON null.
    EXPECT_EQ(doc(cli({"parse-marker", "Verse 2"})), nullptr);
}

TEST(Cli, AnalyzeAndWorkDescribeAMidiFile) {
    TempDir dir;
    // 3/4 at 480 ticks per beat: a bar is 1440 ticks, so 5760 ticks make four bars, and the marker
    // at 1920 is beat 2 of bar 2.
    test::write_midi(
        dir / "Cue 1.v2.mid", 480,
        {test::track_at({test::marker_at(1920, "Start"), test::ts_at(0, 3, 4)}, 1440 * 4)});
    const auto a = cli({"analyze", (dir / "Cue 1.v2.mid").string()});
    ASSERT_EQ(a.status, 0) << a.err;
    const auto analysis = doc(a);
    EXPECT_EQ(analysis["ticks_per_beat"], 480);
    EXPECT_EQ(analysis["start_marker_tick"], 1920);
    EXPECT_EQ(analysis["end_marker_tick"], nullptr);
    EXPECT_EQ(analysis["bar_start_ticks"], nlohmann::ordered_json::parse("[0,1440,2880,4320]"));
    // Logging goes to standard error, leaving standard output a clean JSON document.
    EXPECT_NE(a.err.find("[TRAZA 1]"), std::string::npos);  // log lines go to stderr

    // With no start cut, the four bars plus one extra end bar make 5; a lone work gets no start
    // time.
    const auto w =
        cli({"work", (dir / "Cue 1.v2.mid").string(), "--no-start-cut", "--extra-end-bars", "1"});
    ASSERT_EQ(w.status, 0) << w.err;
    const auto work = doc(w);
    EXPECT_EQ(work["work_title"], "Cue 1.v2");
    EXPECT_EQ(work["bars"].size(), 5u);
    EXPECT_FALSE(work.contains("start_time_s"));

    // --title overrides the file-name title, and the start cut keeps the marker's bar onward, 3
    // bars.
    const auto titled = doc(cli({"work", (dir / "Cue 1.v2.mid").string(), "--title", "X",
                                 "--click-patterns", R"({"3/4": "2, 1"})"}));
    EXPECT_EQ(titled["work_title"], "X");
    EXPECT_EQ(titled["bars"].size(), 3u);  // cut at the start marker
    // The start marker is on pulse 2 of bar 2; "2, 1" makes pulse 2 a subdivision.
    EXPECT_EQ(titled["bars"][0]["beats"][0]["beat_in_bar"], 2);
    EXPECT_EQ(titled["bars"][0]["beats"][0]["is_main_beat"], false);
}

TEST(Cli, BeatmapReadsTheProjectAsStored) {
    TempDir dir;
    test::write_midi(dir / "a.mid", 480, {test::track_at({}, 1920)});
    // A cue at 01:00:02:00 against an origin of 01:00:00:00 starts 2 s into the video.
    test::write_text(dir / "cues.json", R"({"frame_rate": 25, "cues": [
        {"file_name": "a.mid", "start_time_smpte": "01:00:02:00"}],
        "animation_params": {"smpte_origin_display_time": "01:00:00:00"}})");
    const auto before = test::slurp(dir / "cues.json");
    const auto r = cli({"beatmap", dir.path().string(), "--video-duration", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto bm = doc(r);
    // Compared as dumped text, to check that a frame rate given as 25 prints as the float 25.0.
    EXPECT_EQ(bm["frame_rate"].dump(), "25.0");
    ASSERT_EQ(bm["works"].size(), 1u);
    EXPECT_EQ(bm["works"][0]["start_time_s"], 2.0);
    EXPECT_EQ(bm["works"][0]["count_in_bars"], 2);
    // The command only reads the project; the file stays byte for byte as it was.
    EXPECT_EQ(test::slurp(dir / "cues.json"), before);  // nothing written
}

TEST(Cli, ExitCodesSayWhatWentWrong) {
    TempDir dir;
    test::write_text(dir / "not.mid", "hello");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 for usage errors (missing or bad arguments, unknown command, option or counting), 1
    // for failures at run time (unreadable or missing file, missing project).
    const Case cases[] = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"analyze"}, 2},
        {{"analyze", (dir / "not.mid").string()}, 1},
        {{"analyze", (dir / "absent.mid").string()}, 1},
        {{"work", (dir / "not.mid").string(), "--extra-end-bars", "x"}, 2},
        {{"work", (dir / "not.mid").string(), "--click-patterns", "[1]"}, 2},
        {{"work", (dir / "not.mid").string(), "--bogus"}, 2},
        {{"beatmap", (dir / "nowhere").string()}, 1},
        {{"smpte", "to-text", "abc", "24"}, 2},
        {{"smpte", "sideways", "1", "24"}, 2},
        {{"smpte", "to-text", "1", "24", "--counting", "frames"}, 2},
    };
    // Every failure must leave standard output empty and explain itself on standard error.
    for (const auto& c : cases) {
        const auto r = cli(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, c.status) << joined << r.err;
        EXPECT_TRUE(r.out.empty()) << joined;
        EXPECT_FALSE(r.err.empty()) << joined;
    }
}

TEST(Cli, DemoProjectIsAnalysableAndPlacesEveryCue) {
    TempDir dir;
    // Builds the demo project without its video, then reads it back through the beatmap command.
    const auto r = cli({"demo", dir.path().string(), "--no-video"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto bm = doc(cli({"beatmap", (dir / "project").string()}));
    ASSERT_EQ(bm["works"].size(), 3u);
    EXPECT_DOUBLE_EQ(bm["works"][0]["start_time_s"].get<double>(), 6.0);
    bool seen_78 = false, seen_68 = false;
    for (const auto& w : bm["works"]) {
        for (const auto& bar : w["bars"]) {
            // The demo must contain both a 7/8 and a 6/8 bar somewhere across its three works.
            seen_78 = seen_78 || bar["time_signature"] == nlohmann::ordered_json::parse("[7,8]");
            seen_68 = seen_68 || bar["time_signature"] == nlohmann::ordered_json::parse("[6,8]");
        }
    }
    EXPECT_TRUE(seen_78);
    EXPECT_TRUE(seen_68);
}

}  // namespace
}  // namespace tactline
