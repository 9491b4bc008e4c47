// The cue number, frame-click, feet+frames, hit distance and TimeReference forms.
#include "model/session_rules.h"

#include <gtest/gtest.h>

namespace tactline {
namespace {

// The cue number is the leading reel, "m" and number (with an optional letter suffix) of the
// title, upper-cased. A title that does not begin that way, or whose reel has three digits, comes
// back unchanged.
TEST(SessionRules, CueNumberIsReadFromTheStartOfTheTitle) {
    const struct {
        const char* title;
        const char* number;
    } cases[] = {
        {"1m3_chase", "1M3"},
        {"1M3_Chase", "1M3"},
        {"12m104b Love", "12M104B"},
        {"3M2", "3M2"},
        {"101m1 too long", "101m1 too long"},
        {"Chase 1m3", "Chase 1m3"},
        {"m3", "m3"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cue_number_from_title(c.title), c.number) << c.title;
}

TEST(SessionRules, FrameClickOfTheConventionsTable) {
    const struct {
        double fps, bpm, main_beat_quarters;
        const char* click;
        double back_bpm;
    } cases[] = {
        {24, 120, 1, "12-0", 120.00},    {24, 60, 1, "24-0", 60.00},
        {24, 117.55, 1, "12-2", 117.55}, {24, 100, 1, "14-3", 100.17},
        {25, 120, 1, "12-4", 120.00},    {25, 90, 1, "16-5", 90.23},
        {29.97, 120, 1, "15-0", 119.88}, {24000.0 / 1001.0, 120, 1, "12-0", 119.88},
        {24, 120, 1.5, "18-0", 80.00},  // 6/8 at dotted quarter = 80
    };
    for (const auto& c : cases) {
        const FrameClick click = frame_click(60.0 / c.bpm * c.main_beat_quarters, c.fps);
        EXPECT_EQ(frame_click_text(click), c.click) << c.fps << " " << c.bpm;
        EXPECT_NEAR(frame_click_bpm(click, c.fps), c.back_bpm, 0.005) << c.fps << " " << c.bpm;
    }
    // A zero beat gives 0-0 and reads back as 0 bpm rather than dividing by zero.
    EXPECT_EQ(frame_click_text(frame_click(0.0, 24)), "0-0");
    EXPECT_EQ(frame_click_bpm(frame_click(0.0, 24), 24), 0.0);
}

TEST(SessionRules, MainBeatFollowsTheMeter) {
    Bar four_four;
    four_four.time_signature = {4, 4};
    // The third field is true for every 4/4 beat but only for beats 1 and 4 of 6/8. So in 6/8 a
    // main beat spans three eighths: 1.5 quarters at 120 bpm, which is 0.75 s.
    for (int p = 1; p <= 4; ++p) four_four.beats.push_back(Beat{p, 0.0, true, p, false, 1, 0});
    Bar six_eight;
    six_eight.time_signature = {6, 8};
    for (int p = 1; p <= 6; ++p) {
        six_eight.beats.push_back(Beat{p, 0.0, p == 1 || p == 4, p <= 3 ? 1 : 2, false, 1, 0});
    }
    EXPECT_DOUBLE_EQ(main_beat_seconds(120, four_four), 0.5);
    EXPECT_DOUBLE_EQ(main_beat_seconds(120, six_eight), 0.75);
    // A tempo of 0 gives 0 s.
    EXPECT_EQ(main_beat_seconds(0, four_four), 0.0);
}

TEST(SessionRules, FeetAndFramesOf35mm) {
    // 35 mm film runs 16 frames to the foot: 100 frames are 6 feet 4 frames, 48 are exactly 3
    // feet, and 8 s at 24 fps is 192 frames, 12 feet. A negative count carries the sign on the
    // whole value, so -20 is -1+04. The second argument sets frames per foot, such as 40 for 16
    // mm.
    EXPECT_EQ(feet_frames_text(48), "3+00");
    EXPECT_EQ(feet_frames_text(100), "6+04");
    EXPECT_EQ(feet_frames_text(0), "0+00");
    EXPECT_EQ(feet_frames_text(-20), "-1+04");
    EXPECT_EQ(feet_frames_text(frames_of(8.0, 24)), "12+00");
    EXPECT_EQ(feet_frames_text(100, 40), "2+20");  // 16 mm
}

TEST(SessionRules, HitDistanceFromTheNearestMainBeat) {
    // Main beats every half second from 10 s, with eighth subdivisions between.
    Work work;
    Bar bar;
    // Main beats fall at 10, 10.5, 11 and 11.5 s, with subdivisions on the quarter seconds between
    // them.
    for (int i = 0; i < 8; ++i) {
        const bool main = i % 2 == 0;
        bar.beats.push_back(Beat{i + 1, 10.0 + 0.25 * i, main, i / 2 + 1, !main, 1, 0});
    }
    work.bars.push_back(bar);
    // The distance is measured to the nearest main beat, in frames at 24 fps, and is negative when
    // the time is early. Within 0.5 frame is a hit, within 2 frames is near, and beyond that a
    // miss, as hit_class_of's results for 0.51 and -2.01 confirm. 9.0 s is measured to the first
    // main beat, 24 frames away.
    const struct {
        double time_s;
        double frames_off;
        const char* hit_class;
    } cases[] = {
        {10.0, 0.0, "hit"},
        {10.5 + 0.5 / 24, 0.5, "hit"},
        {10.5 - 0.5 / 24, -0.5, "hit"},
        {11.0 + 2.0 / 24, 2.0, "near"},
        {11.25, 6.0, "miss"},  // on a subdivision, halfway between main beats
        {9.0, -24.0, "miss"},
    };
    for (const auto& c : cases) {
        const HitDistance d = hit_distance(c.time_s, work, 24);
        EXPECT_NEAR(d.frames_off, c.frames_off, 1e-9) << c.time_s;
        EXPECT_EQ(d.hit_class, c.hit_class) << c.time_s;
    }
    EXPECT_EQ(hit_class_of(0.51), "near");
    EXPECT_EQ(hit_class_of(-2.01), "miss");
}

TEST(SessionRules, HitKindsAndTheMarkersThatAreNoHits) {
    // Punches, streamers, flutters and any other text count as hits. Start, End (even with a punch
    // tag) and Click: markers do not.
    const struct {
        const char* text;
        const char* kind;  // null: not a hit
    } cases[] = {
        {"StandardPunch", "punch"},
        {"CustomStreamer<#FF0000><punch>", "streamer"},
        {"StandardFlutter5", "flutter"},
        {"Pickup bar 9", "text"},
        {"Start", nullptr},
        {"End<punch>", nullptr},
        {"Click:Visual", nullptr},
    };
    for (const auto& c : cases) {
        const auto kind = hit_kind(c.text);
        if (c.kind) {
            ASSERT_TRUE(kind) << c.text;
            EXPECT_EQ(*kind, c.kind) << c.text;
        } else {
            EXPECT_FALSE(kind) << c.text;
        }
    }
}

TEST(SessionRules, TimeReferenceOfTheConventionsTable) {
    const TimecodeFormat label_23976(23.976, TimecodeCounting::label);
    const TimecodeFormat label_2997(29.97, TimecodeCounting::label);
    const TimecodeFormat drop_2997(29.97, TimecodeCounting::label, true);
    // Each value is the sample count at the label, counted from 00:00:00:00. Label counting at
    // 29.97 or 23.976 stretches time by 1.001, so 01:00:00:00 is 3600*1.001 s, 172972800 samples
    // at 48 kHz. The drop-frame hour lands 173 samples short of real time at 48 kHz. 25 fps
    // 01:00:00:12 adds 0.48 s, 23040 samples.
    const struct {
        TimecodeFormat format;
        const char* label;
        int64_t at_48k;
        int64_t at_44k1;
    } cases[] = {
        {TimecodeFormat(24), "01:00:00:00", 172800000, 158760000},
        {TimecodeFormat(24), "00:59:58:00", 172704000, 158671800},
        {TimecodeFormat(25), "01:00:00:12", 172823040, 158781168},
        {TimecodeFormat(30), "01:00:00:00", 172800000, 158760000},
        {label_2997, "01:00:00:00", 172972800, 158918760},
        {drop_2997, "01:00:00;00", 172799827, 158759841},
        {label_23976, "01:00:00:00", 172972800, 158918760},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_reference_of_label(c.label, c.format, 48000), c.at_48k)
            << c.format.describe() << " " << c.label;
        EXPECT_EQ(time_reference_of_label(c.label, c.format, 44100), c.at_44k1)
            << c.format.describe() << " " << c.label;
    }
}

TEST(SessionRules, CompactTimecodeNamesTheFrame) {
    // The label packed as eight digits: 3606 s at 24 fps is 01:00:06:00. At drop-frame 29.97,
    // 3599.9964 s falls on the frame labelled 01:00:00;00.
    EXPECT_EQ(compact_timecode(3606.0, TimecodeFormat(24)), "01000600");
    EXPECT_EQ(compact_timecode(3599.9964, TimecodeFormat(29.97, TimecodeCounting::label, true)),
              "01000000");
}

// Bar 1 runs at 120 bpm from 10 s and bar 2 at 100 bpm from 12 s. The readout gives the tempo in
// force at a time together with its frame click at 24 fps. Before the work it shows the first
// tempo and after it the last, while an empty beatmap gives nothing.
TEST(SessionRules, TempoReadoutFollowsTheWorkAndItsChanges) {
    // Two bars of 4/4 at 120 from 10 s, then a change to 100 at bar 2.
    Work work;
    work.start_time_s = 10.0;
    for (int b = 0; b < 2; ++b) {
        Bar bar;
        bar.bar_number = b + 1;
        const double beat_s = b == 0 ? 0.5 : 0.6;
        const double bar_start = 10.0 + 2.0 * b;
        for (int p = 0; p < 4; ++p)
            bar.beats.push_back(Beat{p + 1, bar_start + beat_s * p, true, p + 1, false, b + 1, 0});
        bar.tempo_changes.push_back(TempoChange{b == 0 ? 120.0 : 100.0, 2.0 * b, 1, 1920 * b});
        work.bars.push_back(bar);
    }
    Beatmap beatmap;
    beatmap.works.push_back(work);
    const struct {
        double time_s;
        const char* text;
    } cases[] = {{0.0, "120.00 bpm · 12-0"},  // before the work: its first tempo
                 {10.5, "120.00 bpm · 12-0"},
                 {12.0, "100.00 bpm · 14-3"},
                 {30.0, "100.00 bpm · 14-3"}};
    for (const auto& c : cases) {
        EXPECT_EQ(tempo_readout_at(beatmap, c.time_s, 24).value_or("none"), c.text) << c.time_s;
    }
    EXPECT_FALSE(tempo_readout_at(Beatmap{}, 0.0, 24));
}

}  // namespace
}  // namespace tactline
