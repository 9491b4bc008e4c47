// What the player does before it touches a display: its construction (frame
// rate, timecode offset) and a start-up without a window.
#include <gtest/gtest.h>

#include <string>

#include "playback/player.h"
#include "support/test_support.h"

namespace tactline {
namespace {

struct OffsetCase {
    const char* name;
    ojson display_origin;
    double expected_offset;
};

class PlayerTimecodeOffsetTest : public ::testing::TestWithParam<OffsetCase> {};

// The video origin 00:00:10:00 is 10 s at 24 fps, so every case expects the display origin's
// seconds minus 10. A rejected display origin counts as 0 s, which gives -10. For example,
// "01:00:00:12" is 3600 + 12/24 = 3600.5 s, and the offset is 3590.5 s.
TEST_P(PlayerTimecodeOffsetTest, OnlyWellFormedOriginsCount) {
    const OffsetCase& c = GetParam();
    PlayerParams params;
    params.frame_rate = 24.0;
    params.animation_params["smpte_origin_video_time"] = "00:00:10:00";
    params.animation_params["smpte_origin_display_time"] = c.display_origin;
    const Player player(std::move(params));
    EXPECT_DOUBLE_EQ(player.timecode_offset_seconds(), c.expected_offset - 10.0);
}

// The subframe cases expect the digits after the dot to be read as a whole count of eightieths of
// a frame, so ".4" is 4/80 of a frame, not 40/80. A bare dot, one-digit hours and a trailing space
// still parse. Three fields, or a number instead of text, are rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerTimecodeOffsetTest,
    ::testing::Values(
        OffsetCase{"WholeFrames", "01:00:00:12", 3600.5},
        OffsetCase{"TwoSubframeDigits", "01:00:00:00.40", 3600.0 + 40.0 / 80.0 / 24.0},
        OffsetCase{"OneSubframeDigit", "01:00:00:00.4", 3600.0 + 4.0 / 80.0 / 24.0},
        OffsetCase{"OneDigitHours", "1:00:00:00", 3600.0},
        OffsetCase{"ThreeSubframeDigits", "01:00:00:00.400", 3600.0 + 400.0 / 80.0 / 24.0},
        OffsetCase{"DotWithoutDigits", "01:00:00:00.", 3600.0},
        OffsetCase{"ThreeFields", "01:00:00", 0.0},
        OffsetCase{"TrailingSpace", "01:00:00:00 ", 3600.0}, OffsetCase{"NotAText", 3600, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A rate of zero or below is expected to be replaced by 30 and logged with three decimals; a
// positive rate such as 23.976 is kept as given.
TEST(PlayerConstructionTest, FrameRateFallsBackToThirtyAndIsLogged) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "30.000"}, {-24.0, "30.000"}, {23.976, "23.976"}};
    for (const auto& [rate, text] : cases) {
        // The capture is made inside the loop, before the player is built, so each rate is checked
        // only against its own construction's log.
        test::LogCapture capture;
        PlayerParams params;
        params.frame_rate = rate;
        const Player player(std::move(params));
        EXPECT_TRUE(capture.contains(
            std::string("▶️ [Player Thread] Player initialized with FPS: ") + text))
            << capture.joined();
    }
}

// The record sets no video origin, so the offset is the display origin 01:00:00:00 alone: 3600 s.
TEST(PlayerConstructionTest, SettingsRecordFillsTheParameters) {
    ojson record = ojson::object();
    record["overlay_states"] = {{"smpte_overlay", false}};
    record["animation_params"] = {{"smpte_origin_display_time", "01:00:00:00"}};
    record["audio_params"] = {{"video_volume", 0.2}};
    record["frame_rate"] = 25.0;
    PlayerParams params;
    params.apply_settings_record(record);
    EXPECT_EQ(params.overlay_states, record["overlay_states"]);
    EXPECT_EQ(params.audio_params, record["audio_params"]);
    EXPECT_DOUBLE_EQ(params.frame_rate, 25.0);
    const Player player(std::move(params));
    EXPECT_DOUBLE_EQ(player.timecode_offset_seconds(), 3600.0);
}

// The context-ready event is set beforehand so that run does not wait for it. With no window, run
// must return 1 and clean up, without trying to make a GL context current or entering the main
// loop. The capture starts after construction, so only run's log is checked.
TEST(PlayerStartupTest, WithoutWindowOrContextRunEndsAtOnceWithOne) {
    PlayerParams params;
    params.context_ready_event = std::make_shared<OneShotEvent>();
    params.context_ready_event->set();
    params.command_queue = std::make_shared<CommandQueue>();
    params.time_update_queue = std::make_shared<TimeUpdateQueue>();
    Player player(std::move(params));
    test::LogCapture capture;
    EXPECT_EQ(player.run(), 1);
    EXPECT_TRUE(capture.contains("Cleaning up player resources..."));
    EXPECT_FALSE(capture.contains("Could not make GL context current"));
    EXPECT_FALSE(capture.contains("Player main loop finished"));
}

}  // namespace
}  // namespace tactline
