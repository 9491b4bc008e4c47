/*
 * Tests for the beatmap lookups and the JSON round trip of a Work. bar_of builds bars of evenly
 * spaced pulses, and each test checks one function's edges: the time exactly on a bar's first
 * beat, times before the first beat and past the last, empty bars, null inputs, and keys left out
 * of the JSON.
 */
#include "model/beatmap.h"

#include <gtest/gtest.h>

namespace tactline {
namespace {

// Pulses are numbered from 1 and spaced by step, so start 2.0 with step 0.5 and 3 pulses gives
// 2.0, 2.5 and 3.0. display_beat_in_bar groups pulses in threes: pulses 1–3 show 1 and pulses 4–6
// show 2, as in a 6/8 bar.
Bar bar_of(int number, int pulses, double start, double step) {
    Bar bar;
    bar.bar_number = number;
    for (int p = 1; p <= pulses; ++p) {
        Beat b;
        b.beat_in_bar = p;
        b.time_s = start + (p - 1) * step;
        b.display_beat_in_bar = (p - 1) / 3 + 1;
        bar.beats.push_back(b);
    }
    return bar;
}

TEST(FindCurrentBar, IsInclusiveAndSkipsBarsWithoutBeats) {
    // The empty Bar{} has no beats and must be skipped. Bar 3 starts at 3.5, so 3.5 is in bar 3
    // and the next double below it is still bar 2, whose last beat is at 3.0. Times before 0.0
    // give nullptr, and times past the end stay in the last bar.
    std::vector<Bar> bars = {bar_of(1, 4, 0.0, 0.5), bar_of(2, 3, 2.0, 0.5), Bar{},
                             bar_of(3, 4, 3.5, 0.5)};
    EXPECT_EQ(find_current_bar(3.5, bars)->bar_number, 3);
    EXPECT_EQ(find_current_bar(std::nextafter(3.5, 0.0), bars)->bar_number, 2);
    EXPECT_EQ(find_current_bar(-0.1, bars), nullptr);
    EXPECT_EQ(find_current_bar(1000.0, bars)->bar_number, 3);
    EXPECT_EQ(find_current_bar(1.0, {}), nullptr);
}

TEST(FindCurrentBeat, FindsThePulseInForce) {
    const Bar six_eight = bar_of(1, 6, 10.0, 0.25);
    const int expected_shown[] = {1, 1, 1, 2, 2, 2};
    for (int p = 0; p < 6; ++p) {
        // Adding 0.1 s lands inside pulse p+1, which starts at 10.0 + p*0.25, so that pulse is the
        // one in force.
        const Beat* beat = find_current_beat(10.0 + p * 0.25 + 0.1, &six_eight);
        ASSERT_NE(beat, nullptr);
        EXPECT_EQ(beat->beat_in_bar, p + 1);
        EXPECT_EQ(beat->display_beat_in_bar, expected_shown[p]);
    }
    EXPECT_EQ(find_current_beat(9.9, &six_eight), nullptr);
    EXPECT_EQ(find_current_beat(10.0, nullptr), nullptr);
}

TEST(GetFlatBeatList, ConcatenatesBarsInOrder) {
    Work w;
    w.bars = {bar_of(1, 4, 0.0, 0.5), bar_of(2, 3, 2.0, 0.5), bar_of(3, 4, 3.5, 0.5)};
    const auto beats = get_flat_beat_list(&w);
    // 4 + 3 + 4 pulses make 11 beats, and each beat must be later than the one before it.
    ASSERT_EQ(beats.size(), 11u);
    for (size_t i = 1; i < beats.size(); ++i) EXPECT_GT(beats[i].time_s, beats[i - 1].time_s);
    EXPECT_TRUE(get_flat_beat_list(nullptr).empty());
}

TEST(WorkJson, OmitsEmptyMarkerAndTempoListsAndReadsBack) {
    Work w;
    w.work_title = "T";
    w.bars = {bar_of(1, 2, 0.0, 0.5), bar_of(2, 2, 1.0, 0.5)};
    // Only bar 2 gets a marker and only bar 1 a tempo change, so each bar has one empty list to
    // check for omission.
    w.bars[1].markers.push_back({"StandardPunch", 1.5, 2});
    w.bars[0].tempo_changes.push_back({120.0, 0.0, 1, 0});
    const ojson j = to_json(w);
    EXPECT_FALSE(j.contains("start_time_s"));
    EXPECT_FALSE(j["bars"][0].contains("markers"));
    EXPECT_TRUE(j["bars"][0].contains("tempo_changes"));
    EXPECT_FALSE(j["bars"][1].contains("tempo_changes"));
    EXPECT_EQ(j["bars"][1]["markers"][0]["text"], "StandardPunch");
    const auto back = work_from_json(j);
    ASSERT_TRUE(back.has_value());
    // Reading the JSON back and writing it again must give identical JSON, including the omitted
    // keys.
    EXPECT_EQ(to_json(*back), j);
    EXPECT_FALSE(work_from_json(ojson{{"work_title", 3}}).has_value());
}

}  // namespace
}  // namespace tactline
