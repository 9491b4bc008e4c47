// tactline-cli markers: the marker store for scripts (list, add, move,
// remove), its exit codes, and saves that fail without harming the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/test_support.h"

namespace tactline {
namespace {

using namespace tactline::test;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Ticks in one 4/4 bar at 480 ticks per quarter: 4 × 480.
constexpr int64_t BAR = 1920;

// Same launcher as the other CLI tests: the binary path goes first, then the subcommand.
RunResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), TACTLINE_CLI_PATH);
    return run_command(args);
}

// 16 bars of 4/4 at 120 BPM with two markers.
fs::path sixteen_bars(const TempDir& dir) {
    // Places Start at tick 0 and StandardPunch at BAR + 480 = 2400, which is bar 2, beat 2. No
    // tempo event is written, and the listed seconds follow 0.5 s per quarter: tick 2400 is five
    // quarters, 2.5 s.
    const fs::path file = dir / "cue.mid";
    write_midi(
        file, 480,
        {track_at({ts_at(0, 4, 4), marker_at(0, "Start"), marker_at(BAR + 480, "StandardPunch")},
                  16 * BAR)});
    return file;
}

// `counter_bar`: where the on-screen counter shows the bar (the file's bar
// when not given).
json entry(int index, int bar, int beat, int64_t tick, double seconds, const std::string& text,
           std::optional<int> counter_bar = std::nullopt) {
    // Builds one listed marker as the CLI prints it. counter_beat always equals beat here; only
    // the counter bar can differ from the file's bar.
    return {{"index", index},       {"bar", bar},
            {"beat", beat},         {"counter_bar", counter_bar.value_or(bar)},
            {"counter_beat", beat}, {"tick", tick},
            {"seconds", seconds},   {"text", text}};
}

// Arguments stay in the file's bars (scripts rely on them); each listed
// marker also says where the on-screen counter shows it.
TEST(CliMarkers, ListingAddsTheCountersBarAfterARelativeStart) {
    struct Case {
        const char* start_text;
        int counter_bar;  // of the marker added at the file's bar 7
    };
    // A plain Start marker at the file's bar 3 makes the counter count from it. File bar 7 then
    // shows as counter bar 5 (7 − 3 + 1) and the Start itself as bar 1. With Start<absolute> the
    // counter keeps the file's bars, 3 and 7.
    const Case cases[] = {{"Start", 5}, {"Start<absolute>", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start_text);
        TempDir dir;
        const fs::path file = dir / "cue.mid";
        write_midi(file, 480,
                   {track_at({ts_at(0, 4, 4), marker_at(2 * BAR, c.start_text)}, 16 * BAR)});
        // add prints the whole new list, so one output checks both the Start entry and the new
        // one.
        const auto added = cli({"markers", file.string(), "add", "7", "4", "StandardPunch"});
        ASSERT_EQ(added.status, 0) << added.err;
        const json list = json::parse(added.out);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0]["counter_bar"], c.counter_bar == 5 ? 1 : 3);
        // Bar 7, beat 4 is tick 6 × 1920 + 3 × 480 = 12960, which is 27 quarters or 13.5 s. It is
        // index 1, after the Start.
        EXPECT_EQ(list[1], entry(1, 7, 4, 6 * BAR + 1440, 13.5, "StandardPunch", c.counter_bar));
    }
}

TEST(CliMarkers, ListAddMovePrintTheNewListAndWriteTheFile) {
    TempDir dir;
    const std::string file = sixteen_bars(dir).string();

    const auto listed = cli({"markers", file, "list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(json::parse(listed.out),
              json::array({entry(0, 1, 1, 0, 0.0, "Start"),
                           entry(1, 2, 2, BAR + 480, 2.5, "StandardPunch")}));

    // Bar 17 lies past the file's 16 bars, so --extra-bars 2 is needed. The marker lands at 16 ×
    // 1920 = 30720 ticks, 64 quarters, 32 s.
    const auto added = cli({"markers", file, "add", "17", "1", "End<punch>", "--extra-bars", "2"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(json::parse(added.out).back(), entry(2, 17, 1, 16 * BAR, 32.0, "End<punch>"));

    // move takes the index and then the new bar and beat. Bar 3, beat 4 is 2 × 1920 + 1440 = 5280
    // ticks, 11 quarters, 5.5 s.
    const auto moved = cli({"markers", file, "move", "1", "3", "4"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(json::parse(moved.out)[1], entry(1, 3, 4, 2 * BAR + 1440, 5.5, "StandardPunch"));

    // Removing index 0 renumbers the remaining markers from 0.
    const auto removed = cli({"markers", file, "remove", "0"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(json::parse(removed.out),
              json::array({entry(0, 3, 4, 2 * BAR + 1440, 5.5, "StandardPunch"),
                           entry(1, 17, 1, 16 * BAR, 32.0, "End<punch>")}));
    // A fresh list read from the file matches what remove printed, so the printed list is what was
    // saved.
    EXPECT_EQ(json::parse(cli({"markers", file, "list"}).out), json::parse(removed.out));
}

TEST(CliMarkers, RefusalsAndExitCodes) {
    struct Case {
        std::vector<std::string> args;  // after "markers FILE"
        int status;
        std::string message;
    };
    // Exit 2 covers malformed arguments: a bad usage, a beat that is no number, a negative index,
    // or --extra-bars outside 0 to 999. Exit 1 covers requests the file refuses: a beat past 4 in
    // 4/4, a position already taken, a bar past the last bar plus the extra bars, a missing index,
    // or text the store cannot hold.
    const Case cases[] = {
        {{"list", "extra"}, 2, "usage: markers FILE.mid"},
        {{"rename", "0"}, 2, "usage: markers FILE.mid"},
        {{"add", "2", "x", "End"}, 2, "BEAT must be a whole number"},
        {{"remove", "-1"}, 2, "INDEX must be 0 or more"},
        {{"add", "2", "1", "End", "--extra-bars", "-1"},
         2,
         "--extra-bars must be between 0 and 999"},
        {{"add", "2", "1", "End", "--extra-bars", "1000"},
         2,
         "--extra-bars must be between 0 and 999"},
        {{"add", "2", "5", "End"}, 1, "Número de pulso fuera de rango para un compás de 4/4."},
        {{"add", "2", "2", "End"}, 1, "A marker already exists at Bar 2, Beat 2."},
        {{"move", "0", "2", "2"}, 1, "A marker already exists at Bar 2, Beat 2."},
        {{"add", "17", "1", "End"}, 1, "after the file's last bar (16) and 0 extra bars"},
        {{"add", "19", "1", "End", "--extra-bars", "2"}, 1, "(16) and 2 extra bars"},
        {{"remove", "2"}, 1, "no marker at index 2 (the file has 2)"},
        {{"add", "2", "1", "\xce\xa9"}, 1, "Marker text can only hold Latin-1 characters"},
    };
    // All cases run in turn against one file. Each must leave it byte for byte as first read,
    // since a write by any case would change what every later case starts from.
    TempDir dir;
    const fs::path file = sixteen_bars(dir);
    const std::string original = slurp(file);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"markers", file.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[2]);
        const auto r = cli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refusal prints nothing on stdout, only its message on stderr.
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(slurp(file), original);
    }
    // A missing file counts as an input error, exit 1.
    const auto missing = cli({"markers", (dir / "none.mid").string(), "list"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no such file"), std::string::npos);
}

// Runs the command as an unprivileged user, as a root test run must for
// permissions to count. Empty when that is not possible here.
std::optional<RunResult> cli_unprivileged(std::vector<std::string> args) {
    args.insert(args.begin(), TACTLINE_CLI_PATH);
    // When not root, permission bits already apply, so the command runs as it is. For root,
    // setpriv switches to another user and group with no extra groups. Without setpriv the caller
    // gets nullopt and skips.
    if (geteuid() != 0) return run_command(args);
    if (!fs::exists("/usr/bin/setpriv")) return std::nullopt;
    args.insert(args.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return run_command(args);
}

// Returns the file names in the directory, sorted so the check can compare against a fixed list.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CliMarkers, AFailedSaveLeavesTheFileIntactAndSaysSo) {
    struct Case {
        const char* name;
        mode_t directory_mode;  // for the unprivileged writer
        bool needs_root;        // another user's file in a sticky directory
    };
    // 0555 lets the writer enter and read the folder but create nothing in it. 01777 lets anyone
    // create files, but the sticky bit keeps one user from renaming over another user's file. Here
    // that is the cue.mid made by the root test run, so only the final rename fails.
    const Case cases[] = {
        {"unwritable folder", 0555, false},
        {"failed rename", 01777, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GTEST_SKIP ends the whole test, not just this case. The root-only case comes last, so
        // the first case still runs.
        if (c.needs_root && geteuid() != 0) {
            GTEST_SKIP() << "a failed rename needs a file of another user";
        }
        TempDir dir;
        const fs::path folder = dir / "project";
        fs::create_directory(folder);
        const fs::path file = sixteen_bars(dir);
        // The file is written at the top of the temporary directory and then moved into the folder
        // whose mode is changed.
        fs::rename(file, folder / "cue.mid");
        const std::string original = slurp(folder / "cue.mid");
        // The outer directory must let the other user reach the folder.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.directory_mode), 0);

        const auto r =
            cli_unprivileged({"markers", (folder / "cue.mid").string(), "add", "3", "1", "End"});
        // Puts the folder back to 0755 straight after the run, before the skip below can end the
        // test.
        chmod(folder.c_str(), 0755);
        if (!r) GTEST_SKIP() << "cannot run as another user here";
        EXPECT_EQ(r->status, 1) << r->err;
        EXPECT_NE(r->err.find("(the file was left as it was)"), std::string::npos) << r->err;
        EXPECT_EQ(slurp(folder / "cue.mid"), original);
        // No temporary file may be left beside cue.mid.
        EXPECT_EQ(listing(folder), std::vector<std::string>{"cue.mid"});
    }
}

}  // namespace
}  // namespace tactline
