// The count-in clicks before the next work, decided once per frame tick from
// the clock time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "click_pitches.h"
#include "model/click_modes.h"
#include "playback/metronome_thread.h"
#include "support/test_support.h"

namespace tactline {
namespace {

class RecordingOutput : public ClickOutput {
public:
    void play_tone(ClickTone tone) override { tones.push_back(tone); }
    std::vector<ClickTone> tones;
};

// An output that places clicks in time, 14 ms ahead at the least.
class PlacingOutput : public ClickOutput {
public:
    void play_tone(ClickTone tone) override { play_tone_at(tone, -1.0); }
    void play_tone_at(ClickTone tone, double clock_time_s) override {
        placed.push_back({tone, clock_time_s, now});
    }
    double placement_lead_s() const override { return 0.014; }
    struct Placed {
        ClickTone tone;
        double at;         // the clock time it is meant for
        double queued_at;  // the tick's clock time when it was queued
    };
    std::vector<Placed> placed;
    double now = 0.0;
};

constexpr double START = 100.0;

// A work at START whose first two beats are one count-in unit apart.
Work next_work(int num, int den, int bars, double unit, bool subs = false,
               const char* pattern = nullptr) {
    Work w;
    w.work_title = "Cue 2";
    w.time_signature = {num, den};
    w.placed = true;
    w.start_time_s = START;
    w.count_in_bars = bars;
    w.enable_subdivisions = subs;
    if (pattern) w.click_patterns[std::to_string(num) + "/" + std::to_string(den)] = pattern;
    Bar bar;
    bar.time_signature = {num, den};
    for (int i = 0; i < 3; ++i) {
        Beat b;
        b.time_s = START + i * unit;
        bar.beats.push_back(b);
    }
    w.bars.push_back(bar);
    return w;
}

// Frequencies in Hz, 0 for a unit that stays silent.
std::vector<int> frequencies_of_units(const Work& work, double unit) {
    const int units = work.count_in_bars * work.time_signature[0];
    const double t0 = START - units * unit;
    std::vector<int> heard;
    CountInClicker clicker;
    RecordingOutput output;
    for (int k = 0; k < units; ++k) {
        // Three ticks inside the unit: only the first sounds.
        for (double within : {0.1, 0.5, 0.9}) {
            const size_t before = output.tones.size();
            clicker._handle_preroll_audio(t0 + (k + within) * unit, &work, &output);
            if (within == 0.1) {
                heard.push_back(
                    output.tones.size() > before ? test::pinned_click_hz(output.tones.back()) : 0);
            } else {
                EXPECT_EQ(output.tones.size(), before) << "unit " << k << " sounded twice";
            }
        }
    }
    return heard;
}

struct CountInCase {
    const char* name;
    int num, den, bars;
    bool subs;
    const char* pattern;
    std::vector<int> units;
};

class CountInTable : public ::testing::TestWithParam<CountInCase> {};

TEST_P(CountInTable, SoundsTheTonesOfTheWorkedCountIns) {
    const CountInCase& c = GetParam();
    const double unit = c.den == 8 ? 0.25 : 0.5;
    EXPECT_EQ(frequencies_of_units(next_work(c.num, c.den, c.bars, unit, c.subs, c.pattern), unit),
              c.units);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, CountInTable,
    ::testing::Values(
        CountInCase{"four_four_two_bars",
                    4,
                    4,
                    2,
                    false,
                    nullptr,
                    {784, 660, 660, 660, 784, 660, 660, 880}},
        CountInCase{"six_eight_subs_on", 6, 8, 1, true, nullptr, {784, 220, 220, 880, 220, 220}},
        CountInCase{"six_eight_subs_off", 6, 8, 1, false, nullptr, {784, 0, 0, 880, 0, 0}},
        CountInCase{"seven_eight_pattern_subs_on",
                    7,
                    8,
                    1,
                    true,
                    "2,2,3",
                    {784, 220, 660, 220, 880, 220, 220}},
        CountInCase{"seven_eight_pattern_subs_off",
                    7,
                    8,
                    1,
                    false,
                    " 2, ,2 ,3 ",
                    {784, 0, 660, 0, 880, 0, 0}},
        CountInCase{"three_four_one_bar", 3, 4, 1, false, nullptr, {784, 660, 880}},
        // A pattern that does not add up to the numerator is ignored.
        CountInCase{
            "seven_eight_bad_sum", 7, 8, 1, true, "2,2,2", {784, 660, 660, 660, 660, 660, 880}},
        CountInCase{"seven_eight_not_a_number",
                    7,
                    8,
                    1,
                    true,
                    "2,2,x",
                    {784, 660, 660, 660, 660, 660, 880}},
        CountInCase{
            "twelve_eight", 12, 8, 1, false, nullptr, {784, 0, 0, 660, 0, 0, 660, 0, 0, 880, 0, 0}},
        CountInCase{"no_count_in", 4, 4, 0, false, nullptr, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The count-in follows the click mode at the work's first beat: a Visual or
// Tacet start is shown, not heard; a marker later in the work changes nothing.
TEST(CountInClickMode, SoundsOnlyWhenTheFirstBeatIsHeard) {
    struct Case {
        ClickMode cue_mode;
        const char* first_beat_marker;  // a Click: marker on the first beat, or null
        bool heard;
    };
    const Case cases[] = {
        {ClickMode::audio, nullptr, true},        {ClickMode::both, nullptr, true},
        {ClickMode::visual, nullptr, false},      {ClickMode::tacet, nullptr, false},
        {ClickMode::audio, "Click:Tacet", false}, {ClickMode::visual, "Click:Both", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(click_mode_name(c.cue_mode)) + " " +
                     (c.first_beat_marker ? c.first_beat_marker : "-"));
        Work work = next_work(4, 4, 1, 0.5);
        work.click_mode = c.cue_mode;
        if (c.first_beat_marker) work.bars[0].markers.push_back({c.first_beat_marker, START, 1});
        // A later marker does not decide the count-in.
        work.bars[0].markers.push_back({"Click:Visual", START + 0.5, 2});
        const std::vector<int> units = frequencies_of_units(work, 0.5);
        const std::vector<int> silent(4, 0);
        EXPECT_EQ(units != silent, c.heard);
    }
}

class CountIn : public ::testing::Test {
protected:
    void tick(double t, const Work* w = nullptr) { clicker._handle_preroll_audio(t, w, &output); }
    Work work = next_work(4, 4, 2, 0.5);  // count-in from 96.0 to 100.0
    CountInClicker clicker;
    RecordingOutput output;
};

TEST_F(CountIn, TheFirstUnitSoundsAtTheCountInStartAndTheWorkStartEndsIt) {
    tick(95.999, &work);
    EXPECT_TRUE(output.tones.empty());
    EXPECT_EQ(clicker.last_preroll_beat_index(), -1);
    tick(96.0, &work);
    ASSERT_EQ(output.tones.size(), 1u);
    EXPECT_EQ(output.tones[0], ClickTone::pre_roll_downbeat);
    tick(99.75, &work);
    EXPECT_EQ(output.tones.back(), ClickTone::final_count_in);
    EXPECT_EQ(clicker.last_preroll_beat_index(), 7);
    tick(100.0, &work);
    EXPECT_EQ(output.tones.size(), 2u);
    EXPECT_EQ(clicker.last_preroll_beat_index(), -1);
}

TEST_F(CountIn, AStallSoundsOnlyTheLatestUnit) {
    tick(96.1, &work);
    tick(97.6, &work);  // units 1 and 2 passed between two ticks
    ASSERT_EQ(output.tones.size(), 2u);
    EXPECT_EQ(output.tones[1], ClickTone::count_in);
    EXPECT_EQ(clicker.last_preroll_beat_index(), 3);
}

TEST_F(CountIn, ASeekBackIntoTheWindowSoundsTheCurrentUnitOnceReset) {
    tick(98.2, &work);  // unit 4: the second bar's downbeat
    EXPECT_EQ(output.tones.back(), ClickTone::pre_roll_downbeat);
    tick(97.3, &work);  // back to unit 2 without a reset: already counted
    EXPECT_EQ(output.tones.size(), 1u);
    clicker.reset();  // what the player does on every seek
    tick(97.3, &work);
    ASSERT_EQ(output.tones.size(), 2u);
    EXPECT_EQ(output.tones[1], ClickTone::count_in);
}

TEST_F(CountIn, NoNextWorkOrNoOutputResetsTheProgress) {
    tick(96.2, &work);
    EXPECT_EQ(clicker.last_preroll_beat_index(), 0);
    tick(96.3);
    EXPECT_EQ(clicker.last_preroll_beat_index(), -1);
    tick(96.2, &work);
    clicker._handle_preroll_audio(96.3, &work, nullptr);
    EXPECT_EQ(clicker.last_preroll_beat_index(), -1);
    EXPECT_EQ(output.tones.size(), 2u);
}

TEST_F(CountIn, AWorkWithoutAUsableFirstGapHasNoCountInAndKeepsTheProgress) {
    tick(96.2, &work);
    Work one_beat = work;
    one_beat.bars[0].beats.resize(1);
    Work same_time = work;
    same_time.bars[0].beats[1].time_s = START;
    for (const Work* w : {&one_beat, &same_time}) {
        tick(97.2, w);
        EXPECT_EQ(clicker.last_preroll_beat_index(), 0);
    }
    EXPECT_EQ(output.tones.size(), 1u);
}

TEST_F(CountIn, LogsEachClickWithTheNextWorksTitle) {
    test::LogCapture log;
    Work subs = next_work(6, 8, 1, 0.25, true);
    tick(98.5, &subs);
    tick(98.8, &subs);
    EXPECT_TRUE(
        log.contains("   [Metronome] Pre-roll Click Played. Type: Pre-roll Main Beat | "
                     "Time: 98.5000s | Next Work: Cue 2"));
    EXPECT_TRUE(
        log.contains("   [Metronome] Pre-roll Click Played. Type: Pre-roll Subdivision | "
                     "Time: 98.8000s | Next Work: Cue 2"));
}

TEST(CountInPlaced, EachUnitIsQueuedOnceAheadOfItsTimeAtItsExactTime) {
    const Work work = next_work(4, 4, 2, 0.5);  // count-in from 96.0 to 100.0
    const struct {
        const char* name;
        double tick_s;
        double offset_s;  // the click offset the player passes
    } cases[] = {
        {"24 fps ticks", 1.0 / 24, 0.0},
        {"30 fps ticks, clicks 12 ms later", 1.0 / 30, 0.012},
        {"ticks 90 ms apart, clicks 20 ms earlier", 0.09, -0.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountInClicker clicker;
        PlacingOutput output;
        for (double m = 95.0; m < 100.5; m += c.tick_s) {
            output.now = m;
            clicker._handle_preroll_audio(m - c.offset_s, &work, &output, c.offset_s);
        }
        ASSERT_EQ(output.placed.size(), 8u);
        for (size_t k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            const double due = 96.0 + 0.5 * static_cast<double>(k) + c.offset_s;
            EXPECT_NEAR(output.placed[k].at, due, 1e-9);
            EXPECT_LE(output.placed[k].queued_at, due - 0.014);
        }
        EXPECT_EQ(output.placed[0].tone, ClickTone::pre_roll_downbeat);
        EXPECT_EQ(output.placed[7].tone, ClickTone::final_count_in);
    }
}

TEST(CountInPlaced, AUnitThatHasBegunSoundsAtOnceAndAStallSkipsTheRest) {
    const Work work = next_work(4, 4, 2, 0.5);
    CountInClicker clicker;
    PlacingOutput output;
    output.now = 97.2;
    clicker._handle_preroll_audio(97.2, &work, &output);  // a seek into unit 2
    ASSERT_EQ(output.placed.size(), 1u);
    EXPECT_DOUBLE_EQ(output.placed[0].at, 97.0);  // past: the output plays it at once
    output.now = 98.7;
    clicker._handle_preroll_audio(98.7, &work, &output);  // units 3 to 4 stalled over
    ASSERT_EQ(output.placed.size(), 2u);
    EXPECT_DOUBLE_EQ(output.placed[1].at, 98.5);
    // Nothing for the work's own first beat, however close the tick comes.
    output.now = 99.95;
    clicker._handle_preroll_audio(99.95, &work, &output);
    EXPECT_DOUBLE_EQ(output.placed.back().at, 99.5);
}

// A pause inside the lead before a unit dropped its placed click, and the
// resume went on after it: the unit was lost for good.
TEST(CountInPlaced, APauseJustBeforeAUnitPlacesItAgainOnceOnResume) {
    const Work work = next_work(4, 4, 2, 0.5);  // count-in from 96.0 to 100.0
    CountInClicker clicker;
    PlacingOutput output;
    output.now = 96.45;
    clicker._handle_preroll_audio(96.45, &work, &output);  // units 0 and 1 placed
    ASSERT_EQ(output.placed.size(), 2u);
    output.placed.clear();  // the pause cancelled what had not begun
    clicker.resume_at(96.45, &work);
    clicker._handle_preroll_audio(96.45, &work, &output);
    clicker._handle_preroll_audio(96.48, &work, &output);
    ASSERT_EQ(output.placed.size(), 1u);  // unit 1 once; unit 0 began before the pause
    EXPECT_DOUBLE_EQ(output.placed[0].at, 96.5);
    // Resumed exactly on a unit's start: that unit is placed again.
    clicker.resume_at(97.0, &work);
    output.placed.clear();
    clicker._handle_preroll_audio(97.0, &work, &output);
    ASSERT_FALSE(output.placed.empty());
    EXPECT_DOUBLE_EQ(output.placed[0].at, 97.0);
}

// The progress of one work's count-in silenced the next work's when that
// one's window had already begun as the first work started.
TEST(CountInPlaced, TheCountInOfTheWorkAfterNextStartsAfresh) {
    const Work first = next_work(4, 4, 2, 0.5);  // 96.0 to 100.0
    Work second = next_work(4, 4, 2, 0.5);
    second.work_title = "Cue 3";
    second.start_time_s = START + 1.0;  // its count-in: 97.0 to 101.0
    for (Beat& b : second.bars[0].beats) b.time_s += 1.0;
    CountInClicker clicker;
    PlacingOutput output;
    for (double m = 95.0; m < 101.0; m += 1.0 / 30) {
        output.now = m;
        clicker._handle_preroll_audio(m, m < START ? &first : &second, &output);
    }
    std::vector<double> second_units;
    for (const auto& p : output.placed) {
        if (p.at >= START) second_units.push_back(p.at);
    }
    EXPECT_EQ(second_units, (std::vector<double>{100.0, 100.5}));
}

}  // namespace
}  // namespace tactline
