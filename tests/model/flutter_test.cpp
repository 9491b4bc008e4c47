// Flutters: the texts read, and the frames a burst lights.
#include "model/flutter.h"

#include <gtest/gtest.h>

#include "model/sequence_processor.h"
#include "support/test_support.h"

namespace tactline {
namespace {

// The exact NTSC rate: 10 s is 299.7 frames, so the hit lands on frame 300, and 61 s is about
// 1828.17 frames, so frame 1828.
constexpr double NTSC = 30000.0 / 1001.0;

// The unmarked default is three white punches at scale 1.0; <small> gives 0.6 and <large> 1.5.
// Counts other than 1, 3, 5 or 7 fall back to 3 with a warning; here those are 4, 0 and a 20-digit
// count. The last two cases show that streamer wins over flutter, and that the word punch never
// sets has_punch.
TEST(Flutter, TextsAreReadAfterStreamerAndBeforePunch) {
    struct Case {
        const char* text;
        MarkerType type;
        const char* color;
        int count;
        bool on_beats;
        double scale;
        bool warned;
    };
    const Case cases[] = {
        {"StandardFlutter", MarkerType::FLUTTER, "#ffffff", 3, false, 1.0, false},
        {"StandardFlutter<5>", MarkerType::FLUTTER, "#ffffff", 5, false, 1.0, false},
        {"StandardFlutter<1><small>", MarkerType::FLUTTER, "#ffffff", 1, false, 0.6, false},
        {"CustomFlutter<#ff8800><7><beat><large>", MarkerType::FLUTTER, "#ff8800", 7, true, 1.5,
         false},
        {"StandardFlutter<4>", MarkerType::FLUTTER, "#ffffff", 3, false, 1.0, true},
        {"StandardFlutter<0>", MarkerType::FLUTTER, "#ffffff", 3, false, 1.0, true},
        {"StandardFlutter<99999999999999999999>", MarkerType::FLUTTER, "#ffffff", 3, false, 1.0,
         true},
        {"flutter punch", MarkerType::FLUTTER, "#ffffff", 3, false, 1.0, false},
        {"Flutter streamer", MarkerType::STREAMER, "#ffffff", 3, false, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto m = parse_marker_text(c.text);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->marker_type, c.type);
        EXPECT_EQ(to_hex(m->color), c.color);
        EXPECT_EQ(m->flutter_count, c.count);
        EXPECT_EQ(m->flutter_on_beats, c.on_beats);
        EXPECT_DOUBLE_EQ(m->flutter_scale, c.scale);
        EXPECT_EQ(!m->warning.empty(), c.warned) << m->warning;
        EXPECT_FALSE(m->has_punch);
    }
    EXPECT_EQ(parse_marker_text("StandardFlutter<4>")->warning,
              "StandardFlutter<4>: a flutter has 1, 3, 5 or 7 punches; 3 are shown");
}

// Without a work, the hit frame is the nearest frame to hit_s × fps, and each later hole is two
// frames on. For example, 10 s at 23.976 fps is 239.76 frames, giving 240, and 10.03 s at 24 fps
// is 240.72 frames, giving 241.
TEST(Flutter, HolesLightEveryOtherFrameFromTheHitFrame) {
    struct Case {
        const char* text;
        double hit_s;
        double fps;
        std::vector<long long> frames;
    };
    const Case cases[] = {
        {"StandardFlutter<5>", 10.0, 24.0, {240, 242, 244, 246, 248}},
        {"StandardFlutter", 10.0, 25.0, {250, 252, 254}},
        {"StandardFlutter<7>", 10.0, NTSC, {300, 302, 304, 306, 308, 310, 312}},
        {"StandardFlutter<3>", 10.0, 23.976, {240, 242, 244}},
        // Off a frame: the nearest one is the hit frame (10.02 s is 240.48 frames).
        {"StandardFlutter<1>", 10.02, 24.0, {240}},
        {"StandardFlutter<3>", 10.03, 24.0, {241, 243, 245}},
        {"StandardFlutter<3>", 61.0, NTSC, {1828, 1830, 1832}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.hit_s));
        EXPECT_EQ(flutter_frames(*parse_marker_text(c.text), c.hit_s, c.fps, nullptr), c.frames);
    }
}

TEST(Flutter, BeatSpacingPutsTheHolesOnTheNextMainBeats) {
    // 4 bars of 4/4 at 120 from 10.0 s: a main beat every 12 frames.
    test::TempDir dir;
    // Division 480 and 4 × 1920 ticks make sixteen quarters, or 8 s, so the work spans 10 s to 18
    // s from its SMPTE start below.
    test::write_midi(dir / "cue.mid", 480, {test::track_at({test::ts_at(0, 4, 4)}, 4 * 1920)});
    MidiSequenceProcessor p(
        dir.path(), ojson::array({{{"file_name", "cue.mid"}, {"start_time_smpte", "00:00:10:00"}}}),
        24.0);
    const Beatmap beatmap = p.generar_beatmap_secuencia("video.mp4");
    ASSERT_EQ(beatmap.works.size(), 1u);
    const Work& work = beatmap.works.front();
    struct Case {
        const char* text;
        double hit_s;
        std::vector<long long> frames;
    };
    // 10.25 s is frame 246, between the beats at frames 240 and 252, so the beats at 252 and 264
    // follow it. At 16.5 s (frame 396) five holes are asked for, but only the beats at 408 and 420
    // remain, so three frames come back.
    const Case cases[] = {
        {"StandardFlutter<3><beat>", 10.0, {240, 252, 264}},
        // A hit between beats: the hit, then the beats after it.
        {"StandardFlutter<3><beat>", 10.25, {246, 252, 264}},
        // The burst ends with the work's beats (its last at 17.5 s).
        {"StandardFlutter<5><beat>", 16.5, {396, 408, 420}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hit_s));
        EXPECT_EQ(flutter_frames(*parse_marker_text(c.text), c.hit_s, 24.0, &work), c.frames);
    }
}

}  // namespace
}  // namespace tactline
