// Counter, title, timecode and beat circle: their texts, places and edges.
#include <gtest/gtest.h>

#include "model/settings.h"
#include "recording_renderer.h"
#include "render/circle_overlay.h"
#include "render/counter_overlay.h"
#include "render/smpte_overlay.h"
#include "render/title_overlay.h"

namespace tactline {
namespace {

using test::Call;
using test::make_work;
using test::RecordingRenderer;

// Draws the counter at the position, scale and colour that the settings test below expects when
// keys are missing, and keeps only the recorded texts so tests compare strings.
std::vector<std::string> counter_at(double t, const Work* w) {
    RecordingRenderer r;
    counter_overlay::draw(r, t, w, -0.1, 0.76, 3.8, "#FFFFFF");
    return r.texts();
}

TEST(CounterOverlay, ShowsTheBarAndTheDisplayedBeatInForce) {
    Work w = make_work("w", 10.0, {{4, 4}, {6, 8}}, 0.5);  // bar 2 from 12.0
    // Bar 1 has beats at 10.0, 10.5, 11.0 and 11.5; bar 2 has six beats from 12.0 to 14.5, so this
    // gives 12.0, 12.5 and 13.0 display beat 1 and 13.5 to 14.5 display beat 2.
    for (size_t i = 0; i < w.bars[1].beats.size(); ++i) {
        w.bars[1].beats[i].display_beat_in_bar = i < 3 ? 1 : 2;  // dotted beats of 6/8
    }
    // Only the bar's number changes while each beat keeps bar_number 2, so an expected "12" shows
    // the counter reads the bar's number.
    w.bars[1].bar_number = 12;
    EXPECT_TRUE(counter_at(9.99, &w).empty());  // before the first downbeat
    EXPECT_EQ(counter_at(10.0, &w), std::vector<std::string>{"1 | 1"});
    // 11.99 still falls in the beat at 11.5, the fourth of bar 1.
    EXPECT_EQ(counter_at(11.99, &w), std::vector<std::string>{"1 | 4"});
    EXPECT_EQ(counter_at(12.0, &w), std::vector<std::string>{"12 | 1"});
    EXPECT_EQ(counter_at(13.0, &w), std::vector<std::string>{"12 | 1"});
    EXPECT_EQ(counter_at(13.5, &w), std::vector<std::string>{"12 | 2"});
    EXPECT_EQ(counter_at(99.0, &w), std::vector<std::string>{"12 | 2"});  // after the end
    // A null work, or one with no bars, draws nothing.
    EXPECT_TRUE(counter_at(11.0, nullptr).empty());
    Work empty = w;
    empty.bars.clear();
    EXPECT_TRUE(counter_at(11.0, &empty).empty());
}

// Three beats at 10.0, 10.5 and 11.0; with duration -1 the work ends at 9.0, so 9.5 is past the
// end yet before the first beat and the end case wins, while 8.9 is before both.
TEST(CounterOverlay, AWorkEndingBeforeItsFirstBeatShowsItsLastBeat) {
    Work w = make_work("w", 10.0, {{3, 4}}, 0.5);
    w.duration_seconds = -1.0;  // ends at 9.0
    EXPECT_EQ(counter_at(9.5, &w), std::vector<std::string>{"1 | 3"});
    EXPECT_TRUE(counter_at(8.9, &w).empty());
}

TEST(CounterOverlay, IsOpaqueAndNotCached) {
    const Work w = make_work("w", 0.0, {{4, 4}}, 0.5);
    RecordingRenderer r;
    // "#ff0000" becomes opaque red, and position and scale reach the renderer unchanged.
    counter_overlay::draw(r, 0.0, &w, -0.1, 0.84, 4.6, "#ff0000");
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].text_color, (Rgba8{255, 0, 0, 255}));
    EXPECT_FALSE(r.calls[0].cacheable);
    EXPECT_EQ(r.calls[0].x, -0.1);
    EXPECT_EQ(r.calls[0].y, 0.84);
    EXPECT_EQ(r.calls[0].scale, 4.6);
    // A colour that is not hex, such as "white", falls back to opaque white.
    RecordingRenderer bad;
    counter_overlay::draw(bad, 0.0, &w, 0, 0, 1, "white");
    EXPECT_EQ(bad.calls[0].text_color, (Rgba8{255, 255, 255, 255}));
}

TEST(CounterOverlay, SettingsFallbacksApplyOnlyToMissingKeys) {
    const Work w = make_work("w", 0.0, {{4, 4}}, 0.5);
    RecordingRenderer defaults;
    // default_settings carry scale 4.6 and y 0.84, while an empty object leaves every key missing
    // and gives the 3.8, -0.1 and 0.76 fallbacks.
    counter_overlay::draw_with_settings(defaults, 0.0, &w, default_settings());
    EXPECT_EQ(defaults.calls[0].scale, 4.6);
    EXPECT_EQ(defaults.calls[0].y, 0.84);
    RecordingRenderer missing;
    counter_overlay::draw_with_settings(missing, 0.0, &w, ojson::object());
    EXPECT_EQ(missing.calls[0].scale, 3.8);
    EXPECT_EQ(missing.calls[0].x, -0.1);
    EXPECT_EQ(missing.calls[0].y, 0.76);
}

struct TitleCase {
    const char* name;
    double t;
    bool active;
    double next_start;  // < 0: no next work
    std::string text;
    double scale;
    bool cacheable;
};

class TitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleTest, TitleOrCountdown) {
    const TitleCase& c = GetParam();
    // The active title's underscores must come out as spaces; active is passed only when the case
    // asks for it, and next only when next_start is not negative.
    Work active = make_work("Main_Title_Final", 0.0, {{4, 4}}, 0.5);
    Work next = make_work("Second_Cue", c.next_start, {{4, 4}}, 0.5);
    RecordingRenderer r;
    title_overlay::draw(r, c.t, c.active ? &active : nullptr, c.next_start < 0 ? nullptr : &next,
                        2.0, 0.0, -0.95, "#FFFFFF");
    // An empty expected text marks a case that must draw nothing.
    if (c.text.empty()) {
        EXPECT_TRUE(r.calls.empty());
        return;
    }
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].text, c.text);
    EXPECT_DOUBLE_EQ(r.calls[0].scale, c.scale);
    EXPECT_EQ(r.calls[0].cacheable, c.cacheable);
    // Alpha is forced to 230 whatever colour is given.
    EXPECT_EQ(r.calls[0].text_color, (Rgba8{255, 255, 255, 230}));
    EXPECT_EQ(r.calls[0].y, -0.95);
}

// Countdowns from 100 s: 225.4 leaves 125.4 s, shown as 02:05 with the fraction dropped; 0.5 s
// reads 00:00; exactly 3600 s reads 60:00, while anything beyond, or a next work starting now,
// shows nothing. The countdown is drawn at 2.2 rather than the 2.0 passed and is not cacheable,
// unlike the title.
INSTANTIATE_TEST_SUITE_P(
    Titles, TitleTest,
    ::testing::Values(TitleCase{"active_title_underscores_spaced", 1.0, true, 200.0,
                                "Main Title Final", 2.0, true},
                      TitleCase{"countdown", 100.0, false, 225.4, "Next: Second Cue in 02:05", 2.2,
                                false},
                      TitleCase{"last_second_reads_zero", 100.0, false, 100.5,
                                "Next: Second Cue in 00:00", 2.2, false},
                      TitleCase{"exactly_one_hour", 100.0, false, 3700.0,
                                "Next: Second Cue in 60:00", 2.2, false},
                      TitleCase{"beyond_one_hour", 100.0, false, 3700.001, "", 0, false},
                      TitleCase{"at_the_start", 100.0, false, 100.0, "", 0, false},
                      TitleCase{"nothing", 100.0, false, -1.0, "", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TitleOverlay, ColourKeepsAlpha230AndEmptyTitleDrawsNothing) {
    Work active = make_work("", 0.0, {{4, 4}}, 0.5);
    RecordingRenderer r;
    // The recorder is reused: the empty title leaves no call, so calls[0] below belongs to the
    // second draw.
    title_overlay::draw(r, 1.0, &active, nullptr, 2.0, 0.0, -0.95, "#FFFFFF");
    EXPECT_TRUE(r.calls.empty());
    active.work_title = "X";
    title_overlay::draw(r, 1.0, &active, nullptr, 2.0, 0.0, -0.95, "#102030");
    EXPECT_EQ(r.calls[0].text_color, (Rgba8{0x10, 0x20, 0x30, 230}));
}

TEST(SmpteOverlay, WholeFramesInYellowAndNeverNegative) {
    struct {
        double display;
        double fps;
        const char* text;
    } cases[] = {{3600.0, 24.0, "01:00:00:00"},
                 {-5.0, 24.0, "00:00:00:00"},
                 {10.5, 29.97, "00:00:10:14"},
                 {1.0 / 3.0, 24.0, "00:00:00:08"}};
    // 10.5 s at 29.97 fps must show frame 14, not 15, so fractions of a frame are dropped; -5 s is
    // clamped to zero, and the text is yellow at alpha 230 for every case.
    for (const auto& c : cases) {
        RecordingRenderer r;
        smpte_overlay::draw(r, c.display, c.fps, -1.25, 0.79, 2.6);
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0].text, c.text);
        EXPECT_EQ(r.calls[0].text_color, (Rgba8{255, 255, 0, 230}));
        EXPECT_FALSE(r.calls[0].cacheable);
        EXPECT_EQ(r.calls[0].scale, 2.6);
    }
}

TEST(CircleOverlay, LightsForItsDurationFromEveryBarStart) {
    const Work w = make_work("w", 10.0, {{4, 4}, {4, 4}}, 0.5);
    struct {
        double t;
        bool lit;
    } cases[] = {{9.99, false}, {10.0, true},  {10.099, true}, {10.1, false},
                 {12.0, true},  {12.05, true}, {12.1, false},  {20.0, false}};
    // Bars start at 10.0 and 12.0; with duration 0.1 the circle is lit on [start, start + 0.1), so
    // 10.099 is lit and 10.1 is not, and 20.0 lies outside every bar's window.
    for (const auto& c : cases) {
        RecordingRenderer r;
        circle_overlay::draw(r, c.t, &w, 0.7, 0.1);
        EXPECT_EQ(r.calls.size(), c.lit ? 1u : 0u) << c.t;
        if (c.lit) {
            EXPECT_EQ(r.calls[0].size, 0.7);
            EXPECT_EQ(r.calls[0].color, (RgbaF{1, 1, 1, 1}));
        }
    }
    RecordingRenderer none;
    circle_overlay::draw(none, 10.0, nullptr, 0.7, 0.1);
    EXPECT_TRUE(none.calls.empty());
}

}  // namespace
}  // namespace tactline
