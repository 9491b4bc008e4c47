// Flutters and the visual click as the player and the export draw them:
// which frames light, in which colour, and what they hide.
#include "render/hit_overlays.h"

#include <gtest/gtest.h>

#include "model/click_modes.h"
#include "model/settings.h"
#include "model/time_utils.h"
#include "recording_renderer.h"
#include "render/circle_overlay.h"
#include "render/marker_overlay.h"

namespace tactline {
namespace {

using test::Call;
using test::make_work;
using test::RecordingRenderer;

constexpr double FPS = 24.0;
constexpr RgbaF RED{1.0f, 0x30 / 255.0f, 0x30 / 255.0f, 1.0f};
constexpr RgbaF WHITE{1.0f, 1.0f, 1.0f, 1.0f};

// Circles drawn on frame n at 24 fps, as the callers draw it.
std::vector<Call> circles_on(long long n, const Work& work, const ojson& settings) {
    RecordingRenderer r;
    draw_hit_overlays(r, frame_comparison_time(n / FPS, FPS), &work, nullptr, FPS, settings);
    return r.of(Call::CIRCLE);
}

// Four 4/4 bars at 120 from 10 s (downbeats 10, 12, 14, 16).
Work work_at_ten() { return make_work("w", 10.0, {{4, 4}, {4, 4}, {4, 4}, {4, 4}}, 0.5); }

TEST(FlutterOverlay, LightsEveryOtherFrameFromTheHitAndHidesTheDownbeatCircle) {
    Work work = work_at_ten();
    work.bars[0].markers.push_back({"CustomFlutter<#ff8800><5><small>", 10.0, 1});
    const ojson settings = default_settings();
    for (long long n = 238; n <= 252; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const bool lit = n >= 240 && n <= 248 && n % 2 == 0;
        const std::vector<Call> discs = circles_on(n, work, settings);
        ASSERT_EQ(discs.size(), lit ? 1u : 0u);
        if (!lit) continue;
        EXPECT_DOUBLE_EQ(discs[0].size, 0.7 * 0.6);
        EXPECT_EQ(discs[0].color, (RgbaF{1.0f, 0x88 / 255.0f, 0.0f, 1.0f}));
    }
    // The white downbeat circle of bar 1 gives way to the flutter, in the
    // marker overlay (player and export) and the export's beat circle alike.
    RecordingRenderer marker;
    marker_overlay::draw_with_settings(marker, 10.0, &work, nullptr, 16.0 / 9.0, settings);
    EXPECT_TRUE(marker.of(Call::CIRCLE).empty());
    RecordingRenderer circle;
    circle_overlay::draw_with_settings(circle, 10.0, &work, settings);
    EXPECT_TRUE(circle.of(Call::CIRCLE).empty());
    RecordingRenderer bar_two;
    circle_overlay::draw_with_settings(bar_two, 12.0, &work, settings);
    EXPECT_EQ(bar_two.of(Call::CIRCLE).size(), 1u);
    // Under the marker switch: off, no flutter.
    ojson off = settings;
    off["overlay_states"]["marker_overlay"] = false;
    EXPECT_TRUE(circles_on(240, work, off).empty());
}

TEST(VisualClickOverlay, FlashesEveryMainBeatOnlyInVisualAndBoth) {
    const ojson settings = default_settings();
    struct Case {
        ClickMode mode;
        long long frame;
        bool lit;
        bool downbeat;
    };
    const Case cases[] = {
        {ClickMode::visual, 240, true, true},   {ClickMode::visual, 242, true, true},
        {ClickMode::visual, 243, false, false}, {ClickMode::visual, 252, true, false},
        {ClickMode::both, 264, true, false},    {ClickMode::audio, 240, false, false},
        {ClickMode::tacet, 252, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(click_mode_name(c.mode)) + " frame " + std::to_string(c.frame));
        Work work = work_at_ten();
        work.click_mode = c.mode;
        const std::vector<Call> discs = circles_on(c.frame, work, settings);
        ASSERT_EQ(discs.size(), c.lit ? 1u : 0u);
        if (!c.lit) continue;
        EXPECT_EQ(discs[0].x, 1.45);
        EXPECT_EQ(discs[0].size, 0.2);
        const RgbaF expected = c.downbeat ? RED : WHITE;
        EXPECT_EQ(discs[0].color, expected);
    }
    // Switched off, nothing flashes.
    ojson off = settings;
    off["overlay_states"]["visual_click_overlay"] = false;
    Work work = work_at_ten();
    work.click_mode = ClickMode::visual;
    EXPECT_TRUE(circles_on(240, work, off).empty());
}

TEST(VisualClickOverlay, AFlashShorterThanAFrameStillLightsOneFrame) {
    // Beats 0.5 s apart from 10.02 s fall between frames; with a 0.01 s flash
    // the first frame after each beat lights, and only that one.
    ojson settings = default_settings();
    settings["animation_params"]["visual_click_duration"] = 0.01;
    Work work = make_work("w", 10.02, {{4, 4}}, 0.5);
    work.click_mode = ClickMode::visual;
    EXPECT_TRUE(circles_on(240, work, settings).empty());
    EXPECT_EQ(circles_on(241, work, settings).size(), 1u);
    EXPECT_TRUE(circles_on(242, work, settings).empty());
    EXPECT_EQ(circles_on(253, work, settings).size(), 1u);
}

}  // namespace
}  // namespace tactline
