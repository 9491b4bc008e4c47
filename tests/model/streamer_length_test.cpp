// Streamer lengths in seconds, feet, feet+frames, frames and main beats.
#include "model/streamer_length.h"

#include <gtest/gtest.h>

#include "model/interprete_midi.h"
#include "support/test_support.h"

namespace tactline {
namespace {

using test::analysed_midi;
using test::tempo_at;
using test::ts_at;

// Ticks in one 4/4 bar at 480 ticks a quarter.
constexpr int64_t BAR44 = 4 * 480;

TEST(StreamerLength, LengthsReadAsTheTradeQuotesThem) {
    // Feet count 16 frames on 35 mm and 40 on 16 mm, then the frames convert at the rate. 3ft is
    // 48 frames: 2 s at 24 fps, 1.92 s at 25. On 16 mm it is 120 frames, 5 s. 6+04 is 6 x 16 + 4 =
    // 100 frames.
    const struct {
        const char* text;
        double fps;
        FilmGauge gauge;
        double seconds;
    } cases[] = {
        {"4.0s", 24, FilmGauge::mm35, 4.0},
        {"2.5", 24, FilmGauge::mm35, 2.5},  // a bare number is seconds
        {"3ft", 24, FilmGauge::mm35, 2.000},
        {"3ft", 24000.0 / 1001.0, FilmGauge::mm35, 2.002},
        {"3ft", 23.976, FilmGauge::mm35, 2.002},
        {"3ft", 25, FilmGauge::mm35, 1.920},
        {"4 FT", 24, FilmGauge::mm35, 2.667},
        {"5ft", 24, FilmGauge::mm35, 3.333},
        {"3ft", 24, FilmGauge::mm16, 5.000},
        {"3+00", 24, FilmGauge::mm35, 2.000},
        {"6+04", 24, FilmGauge::mm35, 100.0 / 24.0},
        {"3+20", 24, FilmGauge::mm16, 140.0 / 24.0},
        {"48f", 24, FilmGauge::mm35, 2.000},
        {"48f", 25, FilmGauge::mm35, 1.920},
    };
    // Each text must parse and pass the gauge check before it is converted. The 0.0005 s tolerance
    // matches the three decimals of the expected values, so 23.976 and 24000/1001 both give 2.002.
    for (const auto& c : cases) {
        const SwipeLengthRead read = parse_swipe_length(c.text);
        ASSERT_TRUE(read.length) << c.text << ": " << read.error;
        EXPECT_FALSE(swipe_length_problem(*read.length, c.gauge)) << c.text;
        EXPECT_NEAR(swipe_length_seconds(*read.length, c.fps, c.gauge, 0.0), c.seconds, 0.0005)
            << c.text << " at " << c.fps;
    }
}

TEST(StreamerLength, TextsThatAreNoLengthSayWhy) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "does not read"},
        {"0s", "must be longer than 0"},
        {"0+00", "must be longer than 0"},
        {"-2s", "does not read"},
        {"3 yards", "does not read"},
        {"1.2.3s", "does not read"},
        {"+5", "does not read"},
        {"3+123", "does not read"},
        {"ft", "does not read"},
    };
    // Every failure message quotes the text as typed in single quotes, even the empty text as ''.
    for (const auto& c : cases) {
        const SwipeLengthRead read = parse_swipe_length(c.text);
        EXPECT_FALSE(read.length) << c.text;
        EXPECT_NE(read.error.find(c.says), std::string::npos) << c.text << ": " << read.error;
        EXPECT_NE(read.error.find(std::string("'") + c.text + "'"), std::string::npos)
            << read.error;
    }
    // 16 frames make a foot of 35 mm film, not of 16 mm film.
    const SwipeLength over = *parse_swipe_length("3+16").length;
    const auto problem = swipe_length_problem(over, FilmGauge::mm35);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("'3+16'"), std::string::npos) << *problem;
    EXPECT_FALSE(swipe_length_problem(over, FilmGauge::mm16));
}

TEST(StreamerLength, SummaryShownBesideTheTypedLength) {
    const struct {
        const char* text;
        double fps;
        FilmGauge gauge;
        bool ok;
        const char* says;
    } cases[] = {
        {"3ft", 24, FilmGauge::mm35, true, "2.000 s at 24 fps"},
        {"3ft", 24, FilmGauge::mm16, true, "5.000 s at 24 fps"},
        {"2b", 24, FilmGauge::mm35, true, "2 main beats at each streamer's tempo (1.000 s"},
        {"3+16", 24, FilmGauge::mm35, false, "a foot of 35mm film has 16 frames"},
        {"3 yards", 24, FilmGauge::mm35, false, "'3 yards' does not read"},
    };
    for (const auto& c : cases) {
        // A parse error and a gauge problem both give ok false, and each comes with its reason
        // instead of a length.
        const SwipeLengthSummary summary = describe_swipe_length(c.text, c.fps, c.gauge);
        EXPECT_EQ(summary.ok, c.ok) << c.text;
        EXPECT_NE(summary.text.find(c.says), std::string::npos) << summary.text;
    }
}

TEST(StreamerLength, TextFormRoundTrips) {
    // Each text comes back exactly as typed, so 3+00 and 3ft stay distinct although both are 48
    // frames.
    for (const char* text : {"4s", "2.5s", "3ft", "3+00", "6+04", "48f", "2b", "1.5b"}) {
        EXPECT_EQ(swipe_length_text(*parse_swipe_length(text).length), text);
    }
}

TEST(StreamerLength, BeatsTakeTheTempoInForceAtTheTarget) {
    test::TempDir dir;
    // 4/4 at quarter = 120, quarter = 60 from bar 3: bars at 0, 2, 4 and 8 s.
    const MidiInspector slowing = analysed_midi(
        dir, {ts_at(0, 4, 4), tempo_at(0, 500000), tempo_at(2 * BAR44, 1000000)}, 4 * BAR44);
    const Work four_four = slowing.generar_work_data("slowing");
    // 6/8 at dotted quarter = 80: a main beat of 0.75 s.
    const MidiInspector compound =
        analysed_midi(dir, {ts_at(0, 6, 8), tempo_at(0, 500000)}, 4 * 3 * 480, 480, "68.mid");
    const Work six_eight = compound.generar_work_data("six eight");

    // Two main beats, with 4 s used when no work supplies a tempo.
    const SwipeDuration two_beats = SwipeDuration::main_beats(2.0, 4.0);
    const struct {
        const Work* work;
        double target_s;
        double seconds;
    } cases[] = {
        {&four_four, 1.0, 1.0},                        // 2b at quarter = 120 in 4/4
        {&four_four, 4.5, 2.0},                        // after the change to 60
        {&four_four, -3.0, 1.0},                       // before the work: its opening tempo
        {&six_eight, 0.75, 1.5}, {nullptr, 1.0, 4.0},  // no work: the fallback
    };
    for (const auto& c : cases) {
        // Each case takes two main beats at the tempo in force at target_s: 2 x 0.5 s before the
        // change, 2 x 1 s after it, and 2 x 0.75 s in 6/8.
        EXPECT_NEAR(two_beats.seconds_at(c.work, c.target_s), c.seconds, 1e-9) << c.target_s;
    }
    // Two beats give 4.0 here, more than the 2 s they last at quarter = 60, while eight beats give
    // their 8 s at 60 over a fallback of 1 s. In both cases the result is the larger of the
    // fallback and the span at the slowest tempo.
    EXPECT_NEAR(two_beats.longest({four_four}), 4.0, 1e-9);
    EXPECT_NEAR(SwipeDuration::main_beats(8.0, 1.0).longest({four_four}), 8.0, 1e-9);
    // A length in plain seconds ignores both the work and the target.
    EXPECT_DOUBLE_EQ(SwipeDuration(3.0).seconds_at(&four_four, 4.5), 3.0);
}

TEST(StreamerLength, SettingsRecordChoosesTheLength) {
    // swipe_length wins over swipe_duration. A length that does not read, or has too many frames
    // for a 35 mm foot, falls back to swipe_duration with a warning quoting it. A boolean gives 4
    // s with a warning.
    const struct {
        const char* record;
        double fps;
        double seconds;
        const char* warning;  // empty: none
    } cases[] = {
        {R"({"animation_params": {"swipe_duration": 3.0}})", 24, 3.0, ""},
        {R"({"animation_params": {"swipe_duration": 3.0, "swipe_length": "3ft"}})", 24, 2.0, ""},
        {R"({"animation_params": {"swipe_length": "3ft", "film_gauge": "16mm"}})", 24, 5.0, ""},
        {R"({"animation_params": {"swipe_length": "48f"}})", 25, 1.92, ""},
        {R"({"animation_params": {"swipe_length": 2.5}})", 24, 2.5, ""},
        {R"({"animation_params": {"swipe_duration": 3.0, "swipe_length": "3 yards"}})", 24, 3.0,
         "'3 yards'"},
        {R"({"animation_params": {"swipe_duration": 3.0, "swipe_length": "3+18"}})", 24, 3.0,
         "'3+18'"},
        {R"({"animation_params": {"swipe_length": true}})", 24, 4.0, "'true'"},
    };
    for (const auto& c : cases) {
        const SettingsSwipe swipe = settings_swipe(ojson::parse(c.record), c.fps);
        // With no work, seconds_at gives the plain length, or the fallback for beats.
        EXPECT_NEAR(swipe.duration.seconds_at(nullptr, 0.0), c.seconds, 1e-9) << c.record;
        if (*c.warning) {
            ASSERT_TRUE(swipe.warning) << c.record;
            EXPECT_NE(swipe.warning->find(c.warning), std::string::npos) << *swipe.warning;
        } else {
            EXPECT_FALSE(swipe.warning) << c.record << ": " << *swipe.warning;
        }
    }
    // A length in beats stays in beats in the duration instead of being turned into seconds.
    EXPECT_TRUE(settings_swipe(ojson::parse(R"({"animation_params": {"swipe_length": "2b"}})"), 24)
                    .duration.in_beats());
    // A gauge it does not know falls back to 35 mm.
    EXPECT_EQ(film_gauge_of(ojson::parse(R"({"animation_params": {"film_gauge": "70mm"}})")),
              FilmGauge::mm35);
}

}  // namespace
}  // namespace tactline
