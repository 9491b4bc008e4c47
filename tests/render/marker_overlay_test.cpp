// Marker cues: colours of streamers and punches, and where the white
// downbeat circle gives way to a marker's punch.
#include "render/marker_overlay.h"

#include <gtest/gtest.h>

#include "recording_renderer.h"
#include "render/color_names.h"

namespace tactline {
namespace {

using test::Call;
using test::make_work;
using test::RecordingRenderer;

constexpr double A = 16.0 / 9.0;
constexpr RgbaF WHITE{1, 1, 1, 1};
constexpr RgbaF RED{1, 0, 0, 1};
constexpr RgbaF GREEN{0, 1, 0, 1};
// The default downbeat colour of Options, #9400D3, as floats.
const RgbaF DOWNBEAT{0x94 / 255.0f, 0.0f, 0xd3 / 255.0f, 1.0f};
const RgbaF ORANGE{1.0f, 0x88 / 255.0f, 0.0f, 1.0f};

// The defaults match the settings that the colour cases change one at a time.
struct Options {
    bool use_downbeat_color = true;
    std::string downbeat_hex = "#9400D3";
    bool circles = true;
};

// Draws one frame at t with a 4 s lead and a 0.3-wide bar of height 1.5 on a 16:9 picture. Punch
// circles have size 0.6. The last value, 0.1, fits the circles seen 0.05 s after their time and
// gone 0.1 s after.
RecordingRenderer draw_at(double t, const Work* active, const Work* next, Options o = {}) {
    RecordingRenderer r;
    marker_overlay::draw(r, t, active, next, A, 4.0, 0.3, 1.5, o.use_downbeat_color, o.downbeat_hex,
                         o.circles, 0.6, 0.1);
    return r;
}

// Four 4/4 bars at 0.5 s per beat from 10 s (downbeats 10, 12, 14, 16) with
// one marker in bar 2 at `time_s`.
Work work_with_marker(const std::string& text, double time_s, int beat_in_bar) {
    Work w = make_work("w", 10.0, {{4, 4}, {4, 4}, {4, 4}, {4, 4}}, 0.5);
    // bars[1] is bar 2, whose downbeat falls at 12.0; the caller picks the marker's own time and
    // its beat in the bar.
    w.bars[1].markers.push_back({text, time_s, beat_in_bar});
    return w;
}

// The streamer colour is checked in the frame at 11.0; punch_color is read only when punch is set.
struct ColorCase {
    const char* name;
    const char* text;
    int beat_in_bar;
    Options options;
    RgbaF streamer;  // colour of the streamer at 12.0
    bool punch;
    RgbaF punch_color;
};

class MarkerColors : public ::testing::TestWithParam<ColorCase> {};

TEST_P(MarkerColors, StreamerAndPunchTakeTheRightColour) {
    const ColorCase& c = GetParam();
    const Work w = work_with_marker(c.text, 12.0, c.beat_in_bar);
    // At 11.0 the marker at 12.0 is one second from its target, so its streamer is the only bar on
    // screen.
    const auto before = draw_at(11.0, &w, nullptr, c.options).of(Call::BAR);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].color, c.streamer);
    // On the marker: the marker's punch replaces the downbeat circle of bar 2.
    const auto circles = draw_at(12.0, &w, nullptr, c.options).of(Call::CIRCLE);
    // Without a punch, the bar 2 downbeat at 12.0 still flashes its white circle.
    if (!c.punch) {
        ASSERT_EQ(circles.size(), 1u);
        EXPECT_EQ(circles[0].color, WHITE);  // the downbeat circle
        return;
    }
    ASSERT_EQ(circles.size(), 1u);
    EXPECT_EQ(circles[0].color, c.punch_color);
    EXPECT_EQ(circles[0].size, 0.6);
}

Options without_downbeat_color() {
    Options o;
    o.use_downbeat_color = false;
    return o;
}
Options named_downbeat(const char* name) {
    Options o;
    o.downbeat_hex = name;
    return o;
}

// A standard streamer on beat 1 takes the downbeat colour unless that is off, and a custom colour
// is kept. <punch:color> repeats the streamer colour while <punch> stays white. End is red with a
// white punch even under :color, and Start is green. A named colour reads like its hex, and an
// unknown name gives black.
INSTANTIATE_TEST_SUITE_P(
    Markers, MarkerColors,
    ::testing::Values(
        ColorCase{"standard_on_beat_1_takes_downbeat_colour",
                  "StandardStreamer",
                  1,
                  {},
                  DOWNBEAT,
                  false,
                  {}},
        ColorCase{
            "standard_on_beat_2_keeps_its_colour", "StandardStreamer", 2, {}, WHITE, false, {}},
        ColorCase{"downbeat_colour_off",
                  "StandardStreamer",
                  1,
                  without_downbeat_color(),
                  WHITE,
                  false,
                  {}},
        ColorCase{"custom_on_beat_1_keeps_its_colour",
                  "CustomStreamer<#ff8800>",
                  1,
                  {},
                  ORANGE,
                  false,
                  {}},
        ColorCase{"coloured_punch_in_downbeat_colour",
                  "StandardStreamer<punch:color>",
                  1,
                  {},
                  DOWNBEAT,
                  true,
                  DOWNBEAT},
        ColorCase{"coloured_punch_of_custom",
                  "CustomStreamer<#ff8800><punch:color>",
                  1,
                  {},
                  ORANGE,
                  true,
                  ORANGE},
        ColorCase{
            "plain_punch_is_white", "CustomStreamer<#ff8800><punch>", 1, {}, ORANGE, true, WHITE},
        ColorCase{"end_punch_always_white", "End<punch:color>", 1, {}, RED, true, WHITE},
        ColorCase{"start_is_green", "Start", 1, {}, GREEN, false, {}},
        ColorCase{"named_downbeat_colour",
                  "StandardStreamer",
                  1,
                  named_downbeat("Dark Violet"),
                  DOWNBEAT,
                  false,
                  {}},
        ColorCase{"unknown_downbeat_colour_is_black",
                  "StandardStreamer",
                  1,
                  named_downbeat("nocolour"),
                  (RgbaF{0, 0, 0, 1}),
                  false,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MarkerOverlay, PunchMarkerUsesItsParsedColourAndDuration) {
    const Work w = work_with_marker("CustomPunch<#00ff00>", 12.25, 1);
    // 12.2 is before the punch at 12.25, and 12.25 is no downbeat, so no circle shows yet.
    EXPECT_TRUE(draw_at(12.2, &w, nullptr).of(Call::CIRCLE).empty());
    const auto on = draw_at(12.25, &w, nullptr).calls;
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].kind, Call::CIRCLE);  // a punch marker has no streamer
    EXPECT_EQ(on[0].color, GREEN);
    // 0.1 s after the marker the punch is over.
    EXPECT_TRUE(draw_at(12.35, &w, nullptr).of(Call::CIRCLE).empty());
}

// 12.05 lies inside both flashes, so a single frame shows whether the two times were merged.
TEST(MarkerOverlay, PunchTimesSuppressDownbeatCirclesAfterRoundingToFourDecimals) {
    // 0.00004 s off rounds to the same time: the marker's punch replaces the circle.
    const Work close = work_with_marker("CustomPunch<#00ff00>", 12.00004, 1);
    const auto one = draw_at(12.05, &close, nullptr).of(Call::CIRCLE);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].color, GREEN);

    // 0.0001 s off differs after rounding: both flash, the downbeat circle last.
    const Work apart = work_with_marker("CustomPunch<#00ff00>", 12.0001, 1);
    const auto both = draw_at(12.05, &apart, nullptr).of(Call::CIRCLE);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].color, GREEN);
    EXPECT_EQ(both[1].color, WHITE);
}

TEST(MarkerOverlay, RoundingIsHalfToEvenOnTheExactValue) {
    EXPECT_EQ(marker_overlay::round_to_4_decimals(12.00004), 12.0);
    EXPECT_EQ(marker_overlay::round_to_4_decimals(12.00006), 12.0001);
    // 1.00005 is stored a hair above its decimal text, 12.00005 a hair below.
    EXPECT_EQ(marker_overlay::round_to_4_decimals(1.00005), 1.0001);
    EXPECT_EQ(marker_overlay::round_to_4_decimals(12.00005), 12.0);
}

// Verse 2 is no recognised marker, so it adds neither streamer nor punch, and bar 2 keeps its
// downbeat circle.
TEST(MarkerOverlay, RejectedTextDrawsNothingAndKeepsTheDownbeatCircle) {
    const Work w = work_with_marker("Verse 2", 12.0, 1);
    EXPECT_TRUE(draw_at(11.0, &w, nullptr).calls.empty());
    const auto at = draw_at(12.0, &w, nullptr).calls;
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0].color, WHITE);
}

// Only the work passed as active gets downbeat circles; the same work passed as next gets none at
// 12.0.
TEST(MarkerOverlay, DownbeatCirclesOnlyForTheActiveWorkAndUnderTheirSwitch) {
    const Work w = make_work("w", 10.0, {{4, 4}, {4, 4}}, 0.5);
    EXPECT_EQ(draw_at(12.0, &w, nullptr).of(Call::CIRCLE).size(), 1u);
    EXPECT_TRUE(draw_at(12.1, &w, nullptr).of(Call::CIRCLE).empty());
    EXPECT_TRUE(draw_at(12.0, nullptr, &w).of(Call::CIRCLE).empty());
    Options off;
    off.circles = false;
    EXPECT_TRUE(draw_at(12.0, &w, nullptr, off).of(Call::CIRCLE).empty());
    // A marker punch still flashes with the switch off.
    const Work punched = work_with_marker("StandardPunch", 12.0, 1);
    EXPECT_EQ(draw_at(12.0, &punched, nullptr, off).of(Call::CIRCLE).size(), 1u);
    // A bar whose first pulse is not a main beat 1 gets no circle.
    Work odd = make_work("w", 10.0, {{4, 4}, {4, 4}}, 0.5);
    // Clearing is_main_beat on bar 2's first beat is enough to drop its circle.
    odd.bars[1].beats[0].is_main_beat = false;
    EXPECT_TRUE(draw_at(12.0, &odd, nullptr).of(Call::CIRCLE).empty());
}

// The active work ends after one bar, while next has a marker at 12.0 whose streamer shows at 9.0,
// within its 4 s lead.
TEST(MarkerOverlay, NextWorksMarkersAreAnnouncedBeforeItStarts) {
    const Work active = make_work("a", 0.0, {{4, 4}}, 0.5);
    const Work next = work_with_marker("CustomStreamer<#ff8800>", 12.0, 1);
    const auto r = draw_at(9.0, &active, &next);
    ASSERT_EQ(r.of(Call::BAR).size(), 1u);
    EXPECT_EQ(r.of(Call::BAR)[0].color, ORANGE);
    // Streamers come first, then punches, active work before next work.
    const Work a2 = work_with_marker("StandardPunch", 12.0, 1);
    Work n2 = work_with_marker("End<punch>", 12.0, 1);
    // At 12.0 one streamer is still passing and two punches flash. The active StandardPunch takes
    // the place of that work's own downbeat circle, so three calls remain.
    const auto order = draw_at(12.0, &a2, &n2).calls;
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].kind, Call::BAR);
    EXPECT_EQ(order[1].kind, Call::CIRCLE);
    EXPECT_EQ(order[2].kind, Call::CIRCLE);
}

// Hex forms of three, six, eight, nine and twelve digits are read, and the eight-digit one drops
// its leading alpha pair. Names match regardless of case and spacing. Malformed hex and unknown
// names give no value.
TEST(ColorNames, ReadsHexFormsAndNamesLikeTheToolkit) {
    EXPECT_EQ(parse_color_name("#9400D3"), DOWNBEAT);
    EXPECT_EQ(parse_color_name("#f00"), RED);
    EXPECT_EQ(parse_color_name("#80ff0000"), RED);  // alpha pair dropped
    EXPECT_EQ(parse_color_name("#fff000000"), RED);
    EXPECT_EQ(parse_color_name("#ffff00000000"), RED);
    EXPECT_EQ(parse_color_name("White"), WHITE);
    EXPECT_EQ(parse_color_name("dark violet"), DOWNBEAT);
    for (const char* bad : {"", "#", "#12345", "##ff0000", "#ff00zz", "notacolour"}) {
        EXPECT_FALSE(parse_color_name(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace tactline
