// `tactline-cli play` with scripted commands under Xvfb: the commands are
// carried out and `--stats` reports, per command, the largest frame gap of
// the second after it and, per click, its queue time against its beat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "model/json_io.h"
#include "support/test_support.h"

namespace tactline {
namespace {

// The fixture only skips every test when no X display is present.
class PlayCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
};

TEST_F(PlayCli, ScriptedCommandsAreCarriedOutAndReportedWithTheirFrameGaps) {
    test::TempDir dir;
    // Builds a demo project in dir without video. Its project subdirectory is what play is given
    // below.
    const auto demo =
        test::run_command({TACTLINE_CLI_PATH, "demo", dir.path().string(), "--no-video"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const std::string video = (dir / "small.mp4").string();
    // A 12 s, 160x120, 24 fps test pattern with a keyframe every 12 frames, long enough for the
    // seek to 6 s.
    const auto made = test::run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=size=160x120:rate=24:duration=12", "-c:v",
                                         "libx264", "-g", "12", "-pix_fmt", "yuv420p", video});
    ASSERT_EQ(made.status, 0) << made.err;

    // Plays 3 s with three scripted commands, using both the separate `--at VALUE` form and the
    // `--at=VALUE` form.
    const auto played = test::run_command({TACTLINE_CLI_PATH, "play", (dir / "project").string(),
                                           video, "--seconds", "3", "--at", "0.5=seek:6", "--at",
                                           "1.5=back", "--at=2=pause", "--stats"});
    ASSERT_EQ(played.status, 0) << played.err;
    const ojson stats = ojson::parse(played.out);
    EXPECT_GT(stats["ticks"].get<long long>(), 0);
    const ojson& commands = stats["commands"];
    ASSERT_EQ(commands.size(), 3u);
    const char* const names[] = {"seek:6", "back", "pause"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(commands[i]["command"], names[i]);
        // A command may be reported later than scheduled but never earlier: 0.5, 1.5 and 2.0 s for
        // the three.
        EXPECT_GE(commands[i]["at_s"].get<double>(), i == 0 ? 0.5 : (i == 1 ? 1.5 : 2.0));
        EXPECT_GE(commands[i]["max_frame_gap_next_second"].get<long long>(), 0);
    }
    EXPECT_TRUE(played.err.find("▶️ [Player] Seeking to 6.000s...") != std::string::npos);
    EXPECT_TRUE(played.err.find("⏸️ Player state: PAUSED") != std::string::npos);
    const ojson& clicks = stats["clicks"];
    // The click count must match the listed clicks, whose number may be zero.
    EXPECT_EQ(clicks["count"].get<size_t>(), clicks["list"].size());
    for (const ojson& click : clicks["list"]) {
        EXPECT_TRUE(click.contains("beat_s"));
        EXPECT_TRUE(click.contains("queued_minus_beat_ms"));
    }
}

TEST_F(PlayCli, AnUnknownScriptedCommandIsAUsageError) {
    // Each malformed --at spec is paired with a fragment expected in stderr.
    const struct {
        const char* spec;
        const char* message;
    } cases[] = {
        {"1=jump", "unknown command 'jump'"},
        {"1", "--at needs SECONDS=COMMAND"},
        {"x=pause", "--at"},
        {"2=seek:soon", "--at seek"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        // A bad spec must fail with status 2 and name its problem, even with a video path that
        // points nowhere.
        const auto run = test::run_command(
            {TACTLINE_CLI_PATH, "play", "/tmp", "/nonexistent.mp4", "--at", c.spec});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace tactline
