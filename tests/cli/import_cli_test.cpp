// tactline-cli import: a spotting list into a project as cue starts, then as hits written
// through the marker store, checked with midicsv.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "support/test_support.h"

namespace tactline {
namespace {

using namespace tactline::test;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Puts the built tactline-cli binary in front of the arguments, so each case passes only the
// subcommand and its options. The result carries the exit status and both output streams.
RunResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), TACTLINE_CLI_PATH);
    return run_command(args);
}

// The conventions' worked example before spotting: 1M3_Chase.mid (8 bars of 4/4 at
// quarter = 120, 480 ticks, a note and a StandardPunch at bar 5) not yet placed; the video's
// 00:00:00:00 shown as 01:00:00:00 at 24 fps.
fs::path unplaced_project(const TempDir& dir, const std::string& extra_cue = "") {
    const fs::path project = dir / "project";
    fs::create_directories(project);
    // At 480 ticks to the quarter a 4/4 bar is 1920 ticks, so the punch at 7680 opens bar 5 (4 ×
    // 1920) and the track ends at 8 × 1920. A tempo of 500000 microseconds per quarter is the
    // example's quarter = 120.
    write_midi(project / "1M3_Chase.mid", 480,
               {track_at({tempo_at(0, 500000),
                          ts_at(0, 4, 4),
                          marker_at(7680, "StandardPunch"),
                          {0, make_channel(0, 0x90, 60, 100)},
                          {480, make_channel(0, 0x80, 60, 0)}},
                         8 * 1920)});
    // extra_cue is spliced in right after the first cue's closing brace. A caller adds cue entries
    // by passing text that starts with a comma, and the empty default leaves a list of one cue.
    write_text(project / "cues.json", R"({"frame_rate": 24.0,
        "animation_params": {"smpte_origin_video_time": "00:00:00:00",
                             "smpte_origin_display_time": "01:00:00:00"},
        "cues": [{"file_name": "1M3_Chase.mid", "start_time_smpte": "00:00:00:00",
                  "count_in_bars": 2})" + extra_cue +
                                          "]}");
    return project;
}

const char* SPOTTING =
    "TITLE: 1M3 SPOTTING\r\n"
    "FCM: NON-DROP FRAME\r\n"
    "001  AX       V     C        00:00:00:00 00:00:16:00 01:00:10:00 01:00:26:00\r\n"
    "* FROM CLIP NAME: 1M3\r\n"
    "* LOC: 01:00:18:00 RED     GUNSHOT\r\n"
    "* LOC: 01:00:19:00 RED     \xCE\xA9MEGA\r\n";

// Runs midicsv on a MIDI file and returns its lines as a set, with carriage returns dropped. A set
// drops order and repeats, which suits asking which events a write added or removed.
std::set<std::string> midicsv_lines(const fs::path& file) {
    const RunResult r = run_command({"midicsv", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> lines;
    std::string line;
    for (char c : r.out) {
        if (c == '\n') {
            lines.insert(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    return lines;
}

// Gives the lines in a but not in b, in sorted order. std::set_difference needs both ranges
// sorted, which std::set provides.
std::vector<std::string> only_in(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

TEST(CliImport, WorkedExampleStartsThenHits) {
    TempDir dir;
    const fs::path project = unplaced_project(dir);
    const fs::path list = dir / "spotting.edl";
    write_text(list, SPOTTING);
    const fs::path midi = project / "1M3_Chase.mid";

    // Starts mode moves the cue's start to the edit's record in point. The LOC rows name no cue,
    // so they come back as warnings and change nothing.
    const RunResult starts = cli({"import", project.string(), list.string(), "--mode", "starts"});
    ASSERT_EQ(starts.status, 0) << starts.err;
    const json s = json::parse(starts.out);
    EXPECT_EQ(s["format"], "edit list");
    EXPECT_TRUE(s["written"].get<bool>());
    ASSERT_EQ(s["rows"].size(), 3u);
    EXPECT_EQ(s["rows"][0]["action"],
              "Set start of 1M3_Chase.mid to 01:00:10:00 (was 00:00:00:00)");
    EXPECT_EQ(s["rows"][1]["warning"], "No cue matches 'GUNSHOT'.");
    // cues.json is rewritten with only start_time_smpte changed, and the count-in is kept.
    const json cues = json::parse(slurp(project / "cues.json"));
    EXPECT_EQ(cues["cues"][0]["start_time_smpte"], "01:00:10:00");
    EXPECT_EQ(cues["cues"][0]["count_in_bars"], 2) << "the rest of the entry stays";

    const auto before = midicsv_lines(midi);
    // Hits mode runs after the start has moved. GUNSHOT at 01:00:18:00 is 8 s past 01:00:10:00,
    // and at quarter = 120 a 4/4 bar lasts 2 s. That makes 4 bars, tick 4 × 1920 = 7680, which is
    // bar 5, beat 1.
    const RunResult hits = cli({"import", project.string(), list.string(), "--mode", "hits"});
    ASSERT_EQ(hits.status, 0) << hits.err;
    const json h = json::parse(hits.out);
    EXPECT_EQ(h["cue"], "1M3_Chase.mid");
    ASSERT_EQ(h["rows"].size(), 3u);
    EXPECT_FALSE(h["rows"][0]["applies"].get<bool>()) << "the edit itself is no hit";
    EXPECT_EQ(h["rows"][1]["action"],
              "Add marker 'StandardPunch GUNSHOT' at tick 7680 (bar 5, beat 1)");
    // The third row is the list's sixth line. Its text is not written as a marker, and the warning
    // quotes it back.
    EXPECT_EQ(h["rows"][2]["line"], 6);
    EXPECT_NE(h["rows"][2]["warning"].get<std::string>().find("'\xCE\xA9MEGA' holds characters"),
              std::string::npos);
    const auto after = midicsv_lines(midi);
    // None of the file's old events is lost, including the StandardPunch already at tick 7680. The
    // only new midicsv line is the added marker on track 1.
    EXPECT_EQ(only_in(before, after), std::vector<std::string>{});
    EXPECT_EQ(only_in(after, before),
              std::vector<std::string>{"1, 7680, Marker_t, \"StandardPunch GUNSHOT\""});

    // A second import finds the marker there and writes nothing.
    const std::string bytes = slurp(midi);
    // On a run with the same list the marker is already at its tick, so written is false and the
    // file's bytes stay the same.
    const RunResult again = cli({"import", project.string(), list.string(), "--mode", "hits"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(json::parse(again.out)["written"].get<bool>());
    EXPECT_EQ(slurp(midi), bytes);
}

TEST(CliImport, DryRunListsEveryRowAndWritesNothing) {
    TempDir dir;
    const fs::path project = unplaced_project(dir);
    const fs::path list = dir / "hits.csv";
    write_text(list, "Name,Start\nGUNSHOT,01:00:08:00\nbad,01:00:08:24\n");
    const std::string cues = slurp(project / "cues.json");
    const std::string midi = slurp(project / "1M3_Chase.mid");
    // Both modes get the same options, and --cue 1m3 is accepted for 1M3_Chase.mid. --dry-run must
    // leave both files byte for byte as they were read above.
    for (const char* mode : {"starts", "hits"}) {
        const RunResult r = cli({"import", project.string(), list.string(), "--mode", mode,
                                 "--dry-run", "--hit-style", "streamer", "--cue", "1m3"});
        ASSERT_EQ(r.status, 0) << mode << r.err;
        const json doc = json::parse(r.out);
        EXPECT_FALSE(doc["written"].get<bool>()) << mode;
        ASSERT_EQ(doc["rows"].size(), 2u) << mode;
        EXPECT_EQ(doc["rows"][1]["line"], 3);
        EXPECT_NE(doc["rows"][1]["warning"].get<std::string>().find("frames 24"),
                  std::string::npos);
    }
    EXPECT_EQ(slurp(project / "cues.json"), cues);
    EXPECT_EQ(slurp(project / "1M3_Chase.mid"), midi);
}

TEST(CliImport, RefusesBadArgumentsAndUnusableInput) {
    TempDir dir;
    // The second cue, 2M1.mid, is listed with no MIDI file behind it, for the "no such file" case.
    const fs::path project =
        unplaced_project(dir, R"(, {"file_name": "2M1.mid", "start_time_smpte": "01:01:00:00"})");
    const fs::path list = dir / "list.txt";
    write_text(list, "GUNSHOT\t01:00:18:00\n");
    const std::string p = project.string(), l = list.string();
    // Exit 2 marks a bad argument and exit 1 an input that cannot be used. Each case also names a
    // fragment that its message on stderr must hold.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* fragment;
    } cases[] = {
        {{p, l, "--mode", "all"}, 2, "--mode must be starts or hits"},
        {{p, l, "--hit-style", "bold"}, 2, "--hit-style must be"},
        {{p, l, "--drop-frame", "maybe"}, 2, "--drop-frame must be"},
        {{p, l, "--drop-frame", "on", "--fps", "25"}, 2, "29.97 or 59.94"},
        {{p, l, "--fps", "0"}, 2, "--fps must be between"},
        {{p, l, "--mode", "hits"}, 2, "--cue NAME is needed"},
        {{p, l, "--mode", "hits", "--cue", "9M9"}, 1, "no cue matches '9M9'"},
        {{p, l, "--mode", "hits", "--cue", "2M1"}, 1, "no such file"},
        {{p, (dir / "none.txt").string()}, 1, "none.txt"},
        {{p, dir.path().string()}, 1, "not a regular file"},
        {{(dir / "nowhere").string(), l}, 1, "no such project directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"import"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = cli(args);
        // args.back() names the case when a check fails.
        EXPECT_EQ(r.status, c.status) << args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace tactline
