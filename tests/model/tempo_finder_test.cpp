// The tempo finder's ranking, frame-clicks and per-hit distances.
#include "model/tempo_finder.h"

#include <gtest/gtest.h>

#include "model/time_utils.h"
#include "support/test_support.h"

namespace tactline {
namespace {

// The start 01:00:00:00 at 24 fps is 3600 s; the hit offsets are added to it, so all times are in
// absolute seconds.
TempoSearch search_at_24(std::vector<double> hits_after_start, double min, double max,
                         double step) {
    TempoSearch s;
    s.start_s = smpte_to_seconds("01:00:00:00", 24.0);
    for (double h : hits_after_start) s.hits_s.push_back(s.start_s + h);
    s.min_bpm = min;
    s.max_bpm = max;
    s.step_bpm = step;
    return s;
}

TEST(TempoFinder, TwoHitsOnTheBeatAt120) {
    // 100 to 140 in steps of 1 gives 41 tempos, all kept. At 120 a beat is 0.5 s, so the hits at 4
    // s and 6 s fall 8 and 12 beats in, exactly on the downbeats of bars 3 and 4.
    const auto rows = find_tempo(search_at_24({4.0, 6.0}, 100, 140, 1));
    ASSERT_EQ(rows.size(), 41u);
    const TempoCandidate& best = rows.front();
    EXPECT_DOUBLE_EQ(best.bpm, 120.0);
    // 24 x 60 / 120 = 12 frames a beat, with no eighths of a frame over.
    EXPECT_EQ(frame_click_text(best.click), "12-0");
    EXPECT_EQ(best.hits, 2);
    EXPECT_EQ(best.near, 0);
    EXPECT_DOUBLE_EQ(best.mean_frames_off, 0.0);
    ASSERT_EQ(best.fits.size(), 2u);
    EXPECT_EQ(best.fits[0].bar, 3);  // 8 beats in: bar 3, beat 1
    EXPECT_EQ(best.fits[0].beat, 1);
    EXPECT_EQ(best.fits[1].bar, 4);  // 12 beats in
    EXPECT_EQ(best.fits[1].hit_class, "hit");
    // The rest is ranked by hits, then near misses, then the mean distance.
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto& a = rows[i - 1];
        const auto& b = rows[i];
        const bool in_order =
            a.hits > b.hits || (a.hits == b.hits && a.near > b.near) ||
            (a.hits == b.hits && a.near == b.near && a.mean_frames_off <= b.mean_frames_off);
        EXPECT_TRUE(in_order) << a.bpm << " before " << b.bpm;
    }
}

TEST(TempoFinder, HitsOffTheBeatAreMeasuredInFrames) {
    // At 120 (12 frames a beat): 3 frames late, 1 frame early, 0.25 frame late.
    const auto rows =
        find_tempo(search_at_24({2.0 + 3.0 / 24, 3.0 - 1.0 / 24, 5.0 + 0.25 / 24}, 120, 120, 1));
    ASSERT_EQ(rows.size(), 1u);
    const TempoCandidate& row = rows.front();
    const struct {
        double frames_off;
        const char* hit_class;
    } expected[] = {{3.0, "miss"}, {-1.0, "near"}, {0.25, "hit"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(row.fits[i].frames_off, expected[i].frames_off) << i;
        EXPECT_EQ(row.fits[i].hit_class, expected[i].hit_class) << i;
    }
    EXPECT_EQ(row.hits, 1);
    EXPECT_EQ(row.near, 1);
    // The mean uses offsets without their sign, so the hit 1 frame early counts as 1.
    EXPECT_NEAR(row.mean_frames_off, (3.0 + 1.0 + 0.25) / 3, 1e-9);
}

TEST(TempoFinder, CompoundMetersCountDottedBeats) {
    // Dotted quarter = 80 is 0.75 s a beat and 18 frames at 24 fps. The hits land 2 and 4 dotted
    // beats in; at two beats a bar, the second opens bar 3. quarter_bpm reports 80 x 1.5 = 120.
    TempoSearch s = search_at_24({1.5, 3.0}, 80, 80, 1);
    s.numerator = 6;
    s.denominator = 8;
    const auto rows = find_tempo(s);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].quarter_bpm, 120.0);  // dotted quarter = 80
    EXPECT_EQ(frame_click_text(rows[0].click), "18-0");
    EXPECT_EQ(rows[0].hits, 2);
    EXPECT_EQ(rows[0].fits[1].bar, 3);  // 4 dotted beats in, 2 a bar
    EXPECT_EQ(rows[0].fits[1].beat, 1);
}

TEST(TempoFinder, EighthFrameStepsTryOnlyWholeEighths) {
    // A step of 0 is allowed here, because eighth_frame_steps chooses the tempos itself.
    TempoSearch s = search_at_24({4.0, 6.0}, 100, 140, 0);
    s.eighth_frame_steps = true;
    const auto rows = find_tempo(s);
    // 8 x 24 x 60 / bpm eighths: from 83 (138.8 bpm) to 115 (100.2 bpm).
    ASSERT_EQ(rows.size(), 115u - 83u + 1u);
    for (const auto& row : rows) {
        // Each tempo is exactly the one its click describes.
        EXPECT_NEAR(frame_click_bpm(row.click, 24.0), row.bpm, 1e-9) << row.bpm;
    }
    EXPECT_DOUBLE_EQ(rows.front().bpm, 120.0);
}

TEST(TempoFinder, LimitKeepsTheBest) {
    // 60 to 180 in steps of 0.01 is 12001 tempos; the limit of 5 keeps only the first five of the
    // ranking.
    const auto rows = find_tempo(search_at_24({4.0, 6.0}, 60, 180, 0.01), 5);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.front().hits, 2);
    EXPECT_DOUBLE_EQ(rows.front().bpm, 60.0);  // exact too, and the slowest
}

TEST(TempoFinder, SearchesThatCannotRunSayWhy) {
    const TempoSearch good = search_at_24({4.0}, 60, 180, 0.01);
    // Each case spoils one field of a valid search. The problem must name that field, and
    // find_tempo must then return nothing. A step of 1e-5 across 60 to 180 would try about twelve
    // million tempos.
    const struct {
        const char* says;
        void (*spoil)(TempoSearch&);
    } cases[] = {
        {"frame rate", [](TempoSearch& s) { s.fps = 0; }},
        {"meter 5/3", [](TempoSearch& s) { s.denominator = 3, s.numerator = 5; }},
        {"tempo range", [](TempoSearch& s) { s.min_bpm = 200; }},
        {"tempo step", [](TempoSearch& s) { s.step_bpm = 0; }},
        {"more than", [](TempoSearch& s) { s.step_bpm = 1e-5; }},
        {"no hits", [](TempoSearch& s) { s.hits_s.clear(); }},
        {"before the start", [](TempoSearch& s) { s.hits_s.push_back(s.start_s - 1.0); }},
    };
    EXPECT_FALSE(tempo_search_problem(good));
    for (const auto& c : cases) {
        TempoSearch s = good;
        c.spoil(s);
        const auto problem = tempo_search_problem(s);
        ASSERT_TRUE(problem) << c.says;
        EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
        EXPECT_TRUE(find_tempo(s).empty()) << c.says;
    }
}

TEST(TempoFinder, HitListsAsTypedPastedOrFiled) {
    const TimecodeFormat at_24(24.0);
    // Entries may be split by commas, spaces, tabs or line ends, and # lines and blank lines are
    // skipped. One bad entry leaves no times at all and is quoted in the error. Empty text gives
    // neither times nor an error.
    const struct {
        const char* text;
        std::vector<double> seconds;
        const char* error;  // a part of it; empty: none
    } cases[] = {
        {"00:00:04:00, 00:00:06:12", {4.0, 6.5}, ""},
        {"# spotting\n00:00:04:00\r\n\n  00:00:06:00.40  \n", {4.0, 6.0 + 0.5 / 24}, ""},
        {"00:00:04:00 00:00:05:00\t00:00:06:00", {4.0, 5.0, 6.0}, ""},
        {"00:00:04:00,4.5", {}, "'4.5'"},
        {"00:00:04:24", {}, "'00:00:04:24'"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        const HitList list = parse_hit_timecodes(c.text, at_24);
        ASSERT_EQ(list.times_s.size(), c.seconds.size()) << c.text << ": " << list.error;
        for (size_t i = 0; i < c.seconds.size(); ++i) {
            EXPECT_NEAR(list.times_s[i], c.seconds[i], 1e-9) << c.text;
        }
        EXPECT_NE(list.error.find(c.error), std::string::npos) << list.error;
        // An empty fragment is found in any string, so this check is what proves that error-free
        // cases really report no error.
        EXPECT_EQ(list.error.empty(), *c.error == '\0') << c.text;
    }

    test::TempDir dir;
    test::write_text(dir / "hits.txt", "01:00:04:00\n01:00:06:00\n");
    // 01:00:06:00 reads as 3606 s: times read from a file are not offset from any start.
    const HitList filed = read_hit_timecodes(dir / "hits.txt", at_24);
    ASSERT_EQ(filed.times_s.size(), 2u) << filed.error;
    EXPECT_DOUBLE_EQ(filed.times_s[1], 3606.0);
    // A missing file gives no times and an error naming the file.
    const HitList missing = read_hit_timecodes(dir / "none.txt", at_24);
    EXPECT_TRUE(missing.times_s.empty());
    EXPECT_NE(missing.error.find("none.txt"), std::string::npos) << missing.error;
}

}  // namespace
}  // namespace tactline
