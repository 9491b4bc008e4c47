// The count-in: the worked example at each of its moments, compound and
// grouped meters, a zero-bar count-in and the switches.
#include "render/preroll_overlay.h"

#include <gtest/gtest.h>

#include "recording_renderer.h"

namespace tactline {
namespace {

using test::Call;
using test::make_work;
using test::RecordingRenderer;

constexpr double A = 16.0 / 9.0;
// The byte form of the default text colour #FFDC64 that draw_at passes.
constexpr Rgba8 TEXT_COLOR{255, 220, 100, 255};

// Switches for the yellow and green streamers, the counter texts and downbeat-only punches; by
// default everything is shown and every counted beat can punch.
struct Flags {
    bool yellow = true, green = true, counter = true, downbeat_only = false;
};

// Draws one frame at t for the work about to start. Besides the 4 s lead, the 0.3 bar width and
// the 1.5 height, 3.8 and 1.15 are the bars-to-go scale and x, and 0.84 is the y of the texts, as
// the text test shows.
RecordingRenderer draw_at(double t, const Work* next, Flags f = {},
                          const std::string& color = "#FFDC64") {
    RecordingRenderer r;
    preroll_overlay::draw(r, t, next, A, 1.0 / 24, 4.0, 0.3, 1.5, 3.8, 1.15, 0.84, color,
                          f.downbeat_only, f.yellow, f.green, f.counter);
    return r;
}

// 4/4 at 120 bpm (0.5 s per quarter), 2 count-in bars, first downbeat at 100 s.
Work worked_example() {
    Work w = make_work("Next", 100.0, {{4, 4}, {4, 4}}, 0.5);
    // Two count-in bars of 2 s put the count-in from 96 to 100, and the yellow warning starts 4 s
    // earlier at 92.
    w.count_in_bars = 2;
    return w;
}

struct Moment {
    double t;
    std::vector<std::string> texts;
    std::vector<RgbaF> bars;  // colours of the streamers, in order
    bool punch;
};

// Yellow for the warning streamer, green for the streamer aimed at the first downbeat.
constexpr RgbaF Y{1, 1, 0, 1};
constexpr RgbaF G{0, 1, 0, 1};

class WorkedExample : public ::testing::TestWithParam<Moment> {};

// Texts come in drawing order with the counter first, and streamers are compared colour by colour
// in order.
TEST_P(WorkedExample, DrawsWhatTheCountInAsksFor) {
    const Moment& m = GetParam();
    const Work next = worked_example();
    const RecordingRenderer r = draw_at(m.t, &next);
    EXPECT_EQ(r.texts(), m.texts);
    const auto bars = r.of(Call::BAR);
    ASSERT_EQ(bars.size(), m.bars.size());
    for (size_t i = 0; i < bars.size(); ++i) EXPECT_EQ(bars[i].color, m.bars[i]) << i;
    EXPECT_EQ(r.of(Call::CIRCLE).size(), m.punch ? 1u : 0u);
}

// Nothing shows at 91.99, and the yellow warning starts at 92. At 96 the count-in starts with the
// counter, the bars to go, both streamers and a punch. 96.1 and 99.95 fall after a beat's punch.
// At 100 the texts end while the green streamer is still passing.
INSTANTIATE_TEST_SUITE_P(Moments, WorkedExample,
                         ::testing::Values(Moment{91.99, {}, {}, false},
                                           Moment{92.0, {"2 bars of 4/4 to start"}, {Y}, false},
                                           Moment{95.99, {"2 bars of 4/4 to start"}, {Y}, false},
                                           Moment{96.0, {"1 | 1", "2 bars to 4/4"}, {Y, G}, true},
                                           Moment{96.1, {"1 | 1", "2 bars to 4/4"}, {Y, G}, false},
                                           Moment{98.5, {"2 | 2", "1 bar to 4/4"}, {G}, true},
                                           Moment{99.5, {"2 | 4", "1 bar to 4/4"}, {G}, true},
                                           Moment{99.95, {"2 | 4", "1 bar to 4/4"}, {G}, false},
                                           Moment{100.0, {}, {G}, false}));

TEST(PrerollOverlay, TextsUseTheirPlacesScalesAndColour) {
    const Work next = worked_example();
    // The warning text sits at x 0 with scale 3.0 and is marked cacheable, unlike the two count-in
    // texts, which change with each beat.
    const auto warning = draw_at(93.0, &next).of(Call::TEXT);
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(warning[0].x, 0.0);
    EXPECT_EQ(warning[0].y, 0.84);
    EXPECT_EQ(warning[0].scale, 3.0);
    EXPECT_TRUE(warning[0].cacheable);
    EXPECT_EQ(warning[0].text_color, TEXT_COLOR);

    const auto count_in = draw_at(97.0, &next).of(Call::TEXT);
    ASSERT_EQ(count_in.size(), 2u);
    EXPECT_EQ(count_in[0].x, -0.1);
    EXPECT_EQ(count_in[0].y, 0.84);
    EXPECT_EQ(count_in[0].scale, 4.6);
    EXPECT_FALSE(count_in[0].cacheable);
    EXPECT_EQ(count_in[1].x, 1.15);
    EXPECT_EQ(count_in[1].scale, 3.8);
    EXPECT_FALSE(count_in[1].cacheable);

    // An unreadable colour gives opaque white.
    EXPECT_EQ(draw_at(97.0, &next, {}, "nope").of(Call::TEXT)[0].text_color,
              (Rgba8{255, 255, 255, 255}));
    const auto punch = draw_at(97.0, &next).of(Call::CIRCLE);
    ASSERT_EQ(punch.size(), 1u);
    EXPECT_EQ(punch[0].size, 0.7);
    EXPECT_EQ(punch[0].color, (RgbaF{1, 1, 1, 1}));
}

// One meter per row: pattern is stored under the meter's key in click_patterns, and counter is the
// first text expected at t.
struct CountInCase {
    const char* name;
    TimeSignature meter;
    const char* pattern;  // click pattern for the meter, or null
    int bars;
    double pulse_s;
    double t;
    std::string counter;
    bool punch;
};

class CountIn : public ::testing::TestWithParam<CountInCase> {};

// In 6/8, 99.4 lies 0.15 s after the second beat of bar 2 at 99.25, past its punch. In 7/8 grouped
// 2+2+3 the three visual beats fall 1.75 / 3 s apart, at 98.25, 98.833 and 99.417. A pattern that
// does not sum to seven, or cannot be read, gives one visual beat per eighth, so 98.75 is the
// third.
TEST_P(CountIn, CounterFollowsTheVisualBeats) {
    const CountInCase& c = GetParam();
    Work next = make_work("n", 100.0, {c.meter, c.meter}, c.pulse_s);
    next.count_in_bars = c.bars;
    if (c.pattern) {
        // The key is built as numerator/denominator, so 7/8 reads the pattern stored under 7/8.
        next.click_patterns[std::to_string(c.meter[0]) + "/" + std::to_string(c.meter[1])] =
            c.pattern;
    }
    const auto texts = draw_at(c.t, &next).texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], c.counter);
    EXPECT_EQ(draw_at(c.t, &next).of(Call::CIRCLE).size(), c.punch ? 1u : 0u);
}

// 6/8 at 0.25 s per eighth: bars of 1.5 s, two visual beats of 0.75 s, count-in from 97.0.
// 7/8 grouped 2+2+3 at 0.25 s: three visual beats of 7/12 s from 98.25 (one bar).
INSTANTIATE_TEST_SUITE_P(
    Meters, CountIn,
    ::testing::Values(
        CountInCase{"six_eight_1_1", {6, 8}, nullptr, 2, 0.25, 97.0, "1 | 1", true},
        CountInCase{"six_eight_1_2", {6, 8}, nullptr, 2, 0.25, 97.75, "1 | 2", true},
        CountInCase{"six_eight_2_1", {6, 8}, nullptr, 2, 0.25, 98.5, "2 | 1", true},
        CountInCase{"six_eight_2_2", {6, 8}, nullptr, 2, 0.25, 99.4, "2 | 2", false},
        CountInCase{"seven_eight_grouped_1_1", {7, 8}, "2, 2,3", 1, 0.25, 98.25, "1 | 1", true},
        // 0.5 s in is the second group's start but not a visual beat.
        CountInCase{
            "seven_eight_grouped_not_at_groups", {7, 8}, "2,2,3", 1, 0.25, 98.75, "1 | 1", false},
        CountInCase{"seven_eight_grouped_1_2", {7, 8}, "2,2,3", 1, 0.25, 98.84, "1 | 2", true},
        CountInCase{"seven_eight_grouped_1_3", {7, 8}, "2,2,3", 1, 0.25, 99.5, "1 | 3", true},
        // Parts that do not add up to seven leave seven visual beats.
        CountInCase{"seven_eight_bad_pattern", {7, 8}, "2,2,2", 1, 0.25, 98.75, "1 | 3", true},
        CountInCase{
            "seven_eight_unreadable_pattern", {7, 8}, "2,x,5", 1, 0.25, 98.75, "1 | 3", true}),
    [](const auto& info) { return std::string(info.param.name); });

// At 97.0, the first count-in beat, both bars remain; from 98.5, the second bar's start, one does.
TEST(PrerollOverlay, BarsToGoCountsVisualBeatsStillToCome) {
    Work next = make_work("n", 100.0, {{6, 8}, {6, 8}}, 0.25);
    next.count_in_bars = 2;
    EXPECT_EQ(draw_at(97.0, &next).texts()[1], "2 bars to 6/8");
    EXPECT_EQ(draw_at(98.5, &next).texts()[1], "1 bar to 6/8");
}

// With no count-in bars the warning runs over the last 4 s before 100, and both streamers aim at
// that downbeat, so they share an x. Nothing shows at 95.99, and at 100 there is neither text nor
// punch.
TEST(PrerollOverlay, ZeroCountInBarsWarnsThenBothStreamersTargetTheDownbeat) {
    Work next = worked_example();
    next.count_in_bars = 0;
    const auto warning = draw_at(97.0, &next);
    EXPECT_EQ(warning.texts(), std::vector<std::string>{"0 bars of 4/4 to start"});
    const auto bars = warning.of(Call::BAR);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].x, bars[1].x);
    EXPECT_TRUE(draw_at(95.99, &next).calls.empty());
    const auto at_start = draw_at(100.0, &next);
    EXPECT_TRUE(at_start.texts().empty());
    EXPECT_TRUE(at_start.of(Call::CIRCLE).empty());
}

// One bar takes the singular in the warning text.
TEST(PrerollOverlay, OneCountInBarReadsBar) {
    Work next = worked_example();
    next.count_in_bars = 1;
    EXPECT_EQ(draw_at(95.0, &next).texts(), std::vector<std::string>{"1 bar of 4/4 to start"});
}

// Turning the counter off keeps the warning text and the punch. With yellow off too, the frame at
// 93 draws nothing at all, and at 97 only the green streamer is left.
TEST(PrerollOverlay, SwitchesChooseWhatIsDrawn) {
    const Work next = worked_example();
    Flags no_counter;
    no_counter.counter = false;
    EXPECT_EQ(draw_at(93.0, &next, no_counter).texts().size(), 1u);  // warning still shows
    const auto counting = draw_at(96.0, &next, no_counter);
    EXPECT_TRUE(counting.texts().empty());
    EXPECT_EQ(counting.of(Call::CIRCLE).size(), 1u);  // punch without the counter

    Flags neither;
    neither.counter = false;
    neither.yellow = false;
    const auto quiet = draw_at(93.0, &next, neither);
    EXPECT_TRUE(quiet.calls.empty());
    const auto green_only = draw_at(97.0, &next, neither);
    ASSERT_EQ(green_only.of(Call::BAR).size(), 1u);
    EXPECT_EQ(green_only.of(Call::BAR)[0].color, G);
}

// 96.0 and 98.0 open the two count-in bars and punch, while 96.5 does not. With the counter off,
// the punch from 98.0 still shows at 98.05, while 99.0 gets none.
TEST(PrerollOverlay, DownbeatOnlyPunchesTheFirstBeatOfEachCountInBar) {
    const Work next = worked_example();
    Flags f;
    f.downbeat_only = true;
    EXPECT_EQ(draw_at(96.0, &next, f).of(Call::CIRCLE).size(), 1u);
    EXPECT_TRUE(draw_at(96.5, &next, f).of(Call::CIRCLE).empty());
    EXPECT_EQ(draw_at(98.0, &next, f).of(Call::CIRCLE).size(), 1u);
    f.counter = false;
    EXPECT_TRUE(draw_at(99.0, &next, f).of(Call::CIRCLE).empty());
    EXPECT_EQ(draw_at(98.05, &next, f).of(Call::CIRCLE).size(), 1u);
}

// A work with a single beat, or whose first two beats share a time, has no gap between its opening
// beats, and no preroll is drawn at any moment. A null next work draws nothing either.
TEST(PrerollOverlay, NoOpeningBeatGapMeansNoPreroll) {
    Work one_beat = worked_example();
    one_beat.bars = {test::make_bar(1, {4, 4}, 100.0, 0.5, 1)};
    Work same_time = worked_example();
    same_time.bars[0].beats[1].time_s = same_time.bars[0].beats[0].time_s;
    for (const Work* w : {&one_beat, &same_time}) {
        for (double t : {93.0, 96.0, 99.0}) EXPECT_TRUE(draw_at(t, w).calls.empty()) << t;
    }
    EXPECT_TRUE(draw_at(96.0, nullptr).calls.empty());
}

}  // namespace
}  // namespace tactline
