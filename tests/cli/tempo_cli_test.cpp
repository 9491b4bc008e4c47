// `tactline-cli find-tempo` from the outside: the ranked document, hits from a
// file, and the errors a user meets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace tactline {
namespace {

using json = nlohmann::ordered_json;

// Same launcher as the other CLI tests: the binary path goes first, then the subcommand.
test::RunResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), TACTLINE_CLI_PATH);
    return test::run_command(args);
}

TEST(TempoCli, HitsFourAndSixSecondsInAreOnTheBeatAt120) {
    test::TempDir dir;
    // The hits fall 4 s and 6 s after the 01:00:00:00 start. At 120 BPM a 4/4 bar lasts 2 s, so
    // they sit exactly on bar 3, beat 1 and bar 4, beat 1, with no frames off.
    test::write_text(dir / "hits.txt", "01:00:04:00\n01:00:06:00\n");
    // The same hits as another tool's spotting list.
    test::write_text(dir / "hits.csv", "GUNSHOT,01:00:04:00\r\nDOOR SLAM,01:00:06:00\r\n");
    // The shared options search tempos from 100 to 140 in steps of 1, which is more than the 20
    // candidates listed.
    const std::vector<std::string> common = {
        "find-tempo", "--start", "01:00:00:00", "--meter", "4/4",   "--min", "100",
        "--max",      "140",     "--step",      "1",       "--fps", "24"};
    auto typed = common;
    typed.insert(typed.end(), {"--hits", "01:00:04:00,01:00:06:00"});
    auto filed = common;
    filed.insert(filed.end(), {"--hits-file", (dir / "hits.txt").string()});
    auto spotted = common;
    spotted.insert(spotted.end(), {"--hits-file", (dir / "hits.csv").string()});
    // Hits typed on the command line, read from a plain list, and read from a CSV with names and
    // CR LF endings must all rank the same way.
    for (const auto& args : {typed, filed, spotted}) {
        const test::RunResult r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const json doc = json::parse(r.out);
        ASSERT_EQ(doc["candidates"].size(), 20u) << r.out;  // the best 20 by default
        const json& best = doc["candidates"][0];
        EXPECT_EQ(best["bpm"], 120.0);
        EXPECT_EQ(best["click"], "12-0");
        EXPECT_EQ(best["hits"], 2);
        EXPECT_EQ(best["near"], 0);
        EXPECT_EQ(best["mean_frames_off"], 0.0);
        EXPECT_EQ(best["per_hit"][1], json({{"tc", "01:00:06:00"},
                                            {"frames_off", 0.0},
                                            {"bar", 4},
                                            {"beat", 1},
                                            {"class", "hit"}}));
    }
    // Replaces index 10 of the arguments, the value after --step, and expects the same best click,
    // 12-0.
    auto eighths = typed;
    eighths[10] = "eighth";
    const test::RunResult r = cli(eighths);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["candidates"][0]["click"], "12-0");
}

TEST(TempoCli, UnusableInputIsNamed) {
    test::TempDir dir;
    // Exit 2 covers malformed options or times. Exit 1 covers input that parses but cannot be
    // used: a hit before the start, a missing hits file, or a step so small that the search asks
    // for a larger one.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--start", "01:00:00:00", "--meter", "4/4"}, 2, "usage"},
        {{"--start", "01:00:00:00", "--meter", "4", "--hits", "01:00:04:00"}, 2, "--meter"},
        {{"--start", "1:00", "--meter", "4/4", "--hits", "01:00:04:00"}, 2, "'1:00'"},
        {{"--start", "01:00:00:00", "--meter", "4/4", "--hits", "01:00:04:00,soon"}, 2, "'soon'"},
        {{"--start", "01:00:00:00", "--meter", "4/4", "--hits", "00:59:00:00"}, 1, "before"},
        {{"--start", "01:00:00:00", "--meter", "4/4", "--hits-file", (dir / "none").string()},
         1,
         "none"},
        {{"--start", "01:00:00:00", "--meter", "4/4", "--hits", "01:00:04:00", "--step", "0.00001"},
         1,
         "larger step"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"find-tempo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::RunResult r = cli(args);
        EXPECT_EQ(r.status, c.status) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Errors print nothing on stdout.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace
}  // namespace tactline
