// The export's click track: tones, mixing at sample positions, the work beats
// and the count-ins, and the WAV file written by the command line.
#include "export/metronome_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>

#include "model/cue_manager.h"
#include "model/sequence_processor.h"
#include "support/test_support.h"

namespace tactline {
namespace {

// Sample rate of every track and tone here. CLICK is the frame count of a 50 ms click: 0.05 ×
// 44100 = 2205.
constexpr int RATE = 44100;
constexpr int64_t CLICK = 2205;

// is_subdivision_beat is always set as the opposite of is_main_beat.
Beat beat_at(double time_s, bool main, int display) {
    Beat b;
    b.time_s = time_s;
    b.is_main_beat = main;
    b.is_subdivision_beat = !main;
    b.display_beat_in_bar = display;
    return b;
}

// A work at `start` in num/den whose pulses are `unit` apart: `bars` bars of
// beats, main beats grouped like the meter (dotted for 6/8), and the count-in
// fields given.
Work work_at(double start, int num, int den, double unit, int count_in_bars, bool subs = false,
             const char* pattern = nullptr, int bars = 1) {
    Work w;
    w.work_title = "w";
    w.time_signature = {num, den};
    w.placed = true;
    w.start_time_s = start;
    w.count_in_bars = count_in_bars;
    w.enable_subdivisions = subs;
    // Patterns are keyed by the meter written as "num/den", for example "7/8".
    if (pattern) w.click_patterns[std::to_string(num) + "/" + std::to_string(den)] = pattern;
    // In x/8 meters whose numerator divides by 3, only every third pulse is main, and display
    // numbers count groups: 6/8 has main beats at pulses 0 and 3, shown as 1 and 2. In every other
    // meter, 7/8 included, each pulse is main.
    const int group = (den == 8 && num % 3 == 0) ? 3 : 1;
    for (int b = 0; b < bars; ++b) {
        Bar bar;
        bar.time_signature = {num, den};
        for (int p = 0; p < num; ++p) {
            // Pulse p of bar b sits (b × num + p) × unit after start, so bar 2 of 6/8 at 0.25
            // begins 1.5 s in.
            bar.beats.push_back(
                beat_at(start + (b * num + p) * unit, p % group == 0, p / group + 1));
        }
        w.bars.push_back(bar);
    }
    w.duration_seconds = bars * num * unit;
    return w;
}

ojson volume(double v) { return ojson{{"metronome_volume", v}}; }

// Sample position of a time, truncated: 1.5 s gives 66150, and 127/64 s gives 87510.9375, which
// becomes 87510.
int64_t at(double time_s) { return static_cast<int64_t>(std::trunc(time_s * RATE)); }

// Which click (by frequency) the track holds alone at `p`: 0 for silence,
// -1 for anything else.
int click_at(const StereoTrack& track, int64_t p, double vol) {
    // Compares the click with the track from p, cut to the frames the track still has, so a click
    // cut off at the end still matches its start.
    auto holds = [&](const StereoTrack& click) {
        const int64_t frames = std::min(click.frame_count(), track.frame_count() - p);
        return std::equal(click.samples.begin(), click.samples.begin() + 2 * frames,
                          track.samples.begin() + 2 * p);
    };
    // Frequencies are tried in this order and the first exact match wins. Silence is checked last,
    // over one whole click length.
    for (int f : {660, 440, 784, 880, 220}) {
        if (holds(_generate_tone(f, 50, vol))) return f;
    }
    return holds(StereoTrack{std::vector<float>(2 * CLICK, 0.0f)}) ? 0 : -1;
}

// Frame k is scaled by k/21 over the first 21 frames and is at full level at 21 and 22. It then
// falls as 1 − (k − 22)/2182 and reaches 0 at the last frame, 2204, so sample 1113 carries 1 −
// 1091/2182. Length follows duration: 100 ms gives 4410 frames.
TEST(GenerateTone, IsAnEnvelopedSineAtTheVolumeOnBothChannels) {
    const StereoTrack tone = _generate_tone(784, 50, 0.5);
    ASSERT_EQ(tone.frame_count(), 2205);
    auto wave = [](int64_t k) { return std::sin(2 * std::numbers::pi * 784 * k / 44100.0); };
    EXPECT_EQ(tone.samples[0], 0.0f);
    EXPECT_EQ(tone.samples[2 * 2204], 0.0f);
    EXPECT_FLOAT_EQ(tone.samples[2 * 21], static_cast<float>(wave(21) * 0.5));
    EXPECT_FLOAT_EQ(tone.samples[2 * 22], static_cast<float>(wave(22) * 0.5));
    EXPECT_FLOAT_EQ(tone.samples[2 * 10], static_cast<float>(wave(10) * (10.0 / 21) * 0.5));
    EXPECT_FLOAT_EQ(tone.samples[2 * 1113],
                    static_cast<float>(wave(1113) * (1 - 1091.0 / 2182) * 0.5));
    for (int64_t k = 0; k < tone.frame_count(); ++k) {
        ASSERT_EQ(tone.samples[2 * k], tone.samples[2 * k + 1]) << k;
    }
    EXPECT_EQ(_generate_tone(220, 100, 1.0).frame_count(), 4410);
}

// On a 10000-frame track a 2205-frame click just fits at 7795, lands only 2000 frames at 8000, and
// one frame at 9999. A negative position mixes nothing, not even the click's tail. Positions at or
// past the end do nothing, and the track never grows.
TEST(MixAt, DropsClicksOutsideTheTrackAndCutsAtItsEnd) {
    const StereoTrack click = _generate_tone(440, 50, 1.0);
    const struct {
        int64_t position;
        int64_t frames_mixed;
    } cases[] = {{-1, 0},   {0, CLICK}, {7795, CLICK}, {8000, 2000},
                 {9999, 1}, {10000, 0}, {20000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        StereoTrack track{std::vector<float>(2 * 10000, 0.0f)};
        _mix_at(track, click, c.position);
        ASSERT_EQ(track.frame_count(), 10000);
        for (int64_t f = 0; f < 10000; ++f) {
            const bool inside =
                c.frames_mixed > 0 && f >= c.position && f < c.position + c.frames_mixed;
            const float expected = inside ? click.samples[2 * (f - c.position)] : 0.0f;
            ASSERT_EQ(track.samples[2 * f], expected) << f;
            ASSERT_EQ(track.samples[2 * f + 1], expected) << f;
        }
    }
}

// a covers frames 100 to 2304 and b starts at 1100, so frames 1100 to 2304 must hold the exact
// float sum of both.
TEST(MixAt, AddsOverlappingClicks) {
    const StereoTrack a = _generate_tone(440, 50, 0.7);
    const StereoTrack b = _generate_tone(880, 50, 0.7);
    StereoTrack track{std::vector<float>(2 * 5000, 0.0f)};
    _mix_at(track, a, 100);
    _mix_at(track, b, 1100);
    for (int64_t f = 1100; f < 100 + CLICK; ++f) {
        ASSERT_EQ(track.samples[2 * f], a.samples[2 * (f - 100)] + b.samples[2 * (f - 1100)]);
    }
}

// clicks lists the frequency heard at each count-in step, in order. Its length times step also
// sets where the count-in begins.
struct CountInCase {
    const char* name;
    int num, den, count_in_bars;
    bool subs;
    const char* pattern;
    double step;              // count-in unit length in seconds
    std::vector<int> clicks;  // frequency per count-in step, 0 for none
};

class CountInTrack : public ::testing::TestWithParam<CountInCase> {};

TEST_P(CountInTrack, ClicksEveryStepBeforeTheWork) {
    const CountInCase& c = GetParam();
    // The work starts at 10.0 s, so four_four's eight clicks of 0.5 s begin at 10.0 − 8 × 0.5 =
    // 6.0 s. The 12 s track holds 529200 frames.
    const double start = 10.0, vol = 0.6;
    Beatmap beatmap;
    beatmap.works.push_back(
        work_at(start, c.num, c.den, c.step, c.count_in_bars, c.subs, c.pattern));
    const StereoTrack track = _generate_metronome_audio_track(beatmap, 12.0, volume(vol));
    ASSERT_EQ(track.frame_count(), 12 * RATE);
    const double count_in_start = start - static_cast<double>(c.clicks.size()) * c.step;
    std::vector<int> heard;
    for (size_t i = 0; i < c.clicks.size(); ++i) {
        heard.push_back(click_at(track, at(count_in_start + i * c.step), vol));
    }
    EXPECT_EQ(heard, c.clicks);
    // Nothing sounds before the count-in.
    for (int64_t f = 0; f < at(count_in_start); ++f) ASSERT_EQ(track.samples[2 * f], 0.0f);
}

// In these rows 784 marks the first count-in step of each bar, 880 the last main step, 660 other
// main steps, 220 subdivision steps, and 0 silence. 2/4 and 3/4 are counted in with four steps per
// bar, and the 3/4 pattern "2,1" is dropped. The 7/8 pattern "2, 2, 3" starts groups at steps 0, 2
// and 4. "2,2,2" sums to 6, not 7, so it is ignored and every step is main. Without subdivisions,
// non-main steps stay silent.
INSTANTIATE_TEST_SUITE_P(
    Worked, CountInTrack,
    ::testing::Values(
        CountInCase{
            "four_four", 4, 4, 2, false, nullptr, 0.5, {784, 660, 660, 660, 784, 660, 660, 880}},
        // Short meters are counted in as 4/4, so three-four gets eight clicks.
        CountInCase{"three_four_counted_in_four",
                    3,
                    4,
                    2,
                    false,
                    nullptr,
                    0.5,
                    {784, 660, 660, 660, 784, 660, 660, 880}},
        CountInCase{"three_four_pattern_dropped", 3, 4, 1, true, "2,1", 0.5, {784, 660, 660, 880}},
        CountInCase{"two_four", 2, 4, 1, false, nullptr, 0.5, {784, 660, 660, 880}},
        CountInCase{"six_eight_subs",
                    6,
                    8,
                    2,
                    true,
                    nullptr,
                    0.25,
                    {784, 220, 220, 660, 220, 220, 784, 220, 220, 880, 220, 220}},
        CountInCase{"six_eight_no_subs", 6, 8, 1, false, nullptr, 0.25, {784, 0, 0, 880, 0, 0}},
        CountInCase{
            "seven_eight_pattern", 7, 8, 1, false, "2, 2, 3", 0.25, {784, 0, 660, 0, 880, 0, 0}},
        CountInCase{"seven_eight_pattern_subs",
                    7,
                    8,
                    1,
                    true,
                    "2,2,3",
                    0.25,
                    {784, 220, 660, 220, 880, 220, 220}},
        CountInCase{"seven_eight_bad_sum",
                    7,
                    8,
                    1,
                    false,
                    "2,2,2",
                    0.25,
                    {784, 660, 660, 660, 660, 660, 880}},
        CountInCase{"five_four_pattern", 5, 4, 1, false, "3,2", 0.5, {784, 0, 0, 880, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Inside the work, a bar's first main beat clicks 660 and each later main beat clicks 440.
// Subdivision pulses click 220 only when enable_subdivisions is on and are silent otherwise. Two
// 6/8 bars at 0.25 s give twelve pulses from 1.0 s.
TEST(MetronomeTrack, WorkBeatsClickByMainBeatAndSubdivisionSwitch) {
    const double vol = 0.8;
    for (bool subs : {false, true}) {
        SCOPED_TRACE(subs);
        Beatmap beatmap;
        beatmap.works.push_back(work_at(1.0, 6, 8, 0.25, 0, subs, nullptr, 2));
        const StereoTrack track = _generate_metronome_audio_track(beatmap, 5.0, volume(vol));
        const int sub = subs ? 220 : 0;
        std::vector<int> expected = {660, sub, sub, 440, sub, sub, 660, sub, sub, 440, sub, sub};
        std::vector<int> heard;
        for (int p = 0; p < 12; ++p) heard.push_back(click_at(track, at(1.0 + p * 0.25), vol));
        EXPECT_EQ(heard, expected);
    }
}

// click_offset_ms moves every click, count-in included, by that many milliseconds, clamped to ±250
// ms: 400 becomes +0.25 s and −900 becomes −0.25 s. A missing key or a string value gives no
// offset.
TEST(MetronomeTrack, TheClickOffsetMovesEveryClickWithinItsLimits) {
    const struct {
        ojson stored;
        double moved_s;
    } cases[] = {
        {ojson(), 0.0}, {0.0, 0.0},    {100.0, 0.1},    {-40.0, -0.04},
        {250.0, 0.25},  {400.0, 0.25}, {-900.0, -0.25}, {"100", 0.0},  // not a number: no offset
    };
    const double vol = 0.6;
    Beatmap beatmap;
    beatmap.works.push_back(work_at(3.0, 4, 4, 0.5, 1, false, nullptr, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        ojson audio = volume(vol);
        if (!c.stored.is_null()) audio["click_offset_ms"] = c.stored;
        const StereoTrack track = _generate_metronome_audio_track(beatmap, 6.0, audio);
        // One bar of count-in from 1.0 s, then the work's four beats from 3.0 s.
        const std::vector<int> expected = {784, 660, 660, 880, 660, 440, 440, 440};
        std::vector<int> heard;
        for (int p = 0; p < 8; ++p)
            heard.push_back(click_at(track, at(1.0 + p * 0.5 + c.moved_s), vol));
        EXPECT_EQ(heard, expected);
    }
}

// The two count-in bars would fall before 0 s and none of them sounds. The work's first click at 0
// is therefore heard alone as 660, and the gap up to its 0.5 s beat is silent.
TEST(MetronomeTrack, AWorkAtVideoStartHasNoAudibleCountIn) {
    Beatmap beatmap;
    beatmap.works.push_back(work_at(0.0, 4, 4, 0.5, 2));
    const StereoTrack track = _generate_metronome_audio_track(beatmap, 3.0, volume(1.0));
    EXPECT_EQ(click_at(track, 0, 1.0), 660);
    EXPECT_EQ(click_at(track, at(0.5), 1.0), 440);
    for (int64_t f = CLICK; f < at(0.5); ++f) ASSERT_EQ(track.samples[2 * f], 0.0f);
}

// The first work's downbeat is moved onto 9.0, the start of the second work's one-bar count-in
// (10.0 − 4 × 0.25). At 9.0 the track must hold the strong 660 and the count-in 784 added sample
// by sample, with neither replacing the other.
TEST(MetronomeTrack, ACountInOverlappingThePreviousWorkAddsToItsClicks) {
    Beatmap beatmap;
    beatmap.works.push_back(work_at(8.0, 4, 4, 0.25, 0, false, nullptr, 1));  // beats 8.0 .. 8.75
    beatmap.works.back().bars[0].beats[0].time_s = 9.0;     // its downbeat lands on the count-in
    beatmap.works.push_back(work_at(10.0, 4, 4, 0.25, 1));  // count-in from 9.0
    const StereoTrack track = _generate_metronome_audio_track(beatmap, 11.0, volume(0.6));
    const StereoTrack strong = _generate_tone(660, 50, 0.6);
    const StereoTrack downbeat = _generate_tone(784, 50, 0.6);
    const int64_t p = at(9.0);
    for (int64_t i = 0; i < CLICK; ++i) {
        ASSERT_EQ(track.samples[2 * (p + i)], strong.samples[2 * i] + downbeat.samples[2 * i]);
    }
}

// A 2 s track has 88200 frames. The beat at 87510 gets only 690 frames before the end. The beat at
// exactly 2.0 s, position 88200, is dropped, and every other frame is silent.
TEST(MetronomeTrack, ClicksAtTheEndAreDroppedOrCut) {
    // 127/64 s and 2 s are exact in binary, so their sample positions are too.
    const double duration = 2.0, cut_at = 127.0 / 64;
    Beatmap beatmap;
    Work w = work_at(1.0, 4, 4, 0.5, 0);
    w.bars[0].beats = {beat_at(cut_at, true, 1), beat_at(duration, true, 1)};
    beatmap.works.push_back(w);
    const StereoTrack track = _generate_metronome_audio_track(beatmap, duration, volume(1.0));
    ASSERT_EQ(track.frame_count(), 88200);
    const StereoTrack strong = _generate_tone(660, 50, 1.0);
    const int64_t p = at(cut_at);
    ASSERT_EQ(p, 87510);
    for (int64_t f = 0; f < track.frame_count(); ++f) {
        ASSERT_EQ(track.samples[2 * f], f >= p ? strong.samples[2 * (f - p)] : 0.0f) << f;
    }
}

// Two count-in bars are asked for, yet a work with a single beat, or whose first two beats share a
// time, sounds nothing before 5.0.
TEST(MetronomeTrack, EdgeWorksAndVolumes) {
    Work one_beat = work_at(5.0, 4, 4, 0.5, 2);
    one_beat.bars[0].beats.resize(1);
    Work no_gap = work_at(5.0, 4, 4, 0.5, 2);
    no_gap.bars[0].beats[1].time_s = 5.0;
    no_gap.bars[0].beats.resize(2);
    for (const Work* w : {&one_beat, &no_gap}) {
        Beatmap beatmap;
        beatmap.works.push_back(*w);
        const StereoTrack track = _generate_metronome_audio_track(beatmap, 6.0, volume(1.0));
        for (int64_t f = 0; f < at(5.0); ++f) ASSERT_EQ(track.samples[2 * f], 0.0f);
    }

    // Volume 0 keeps every sample at zero, but the length is still duration × 44100, truncated. So
    // 2.5 s gives 110250 frames, 1.00001 s gives 44100 rather than 44101, and 0 s gives an empty
    // track.
    Beatmap busy;
    busy.works.push_back(work_at(3.0, 6, 8, 0.25, 2, true));
    const StereoTrack silent = _generate_metronome_audio_track(busy, 2.5, volume(0.0));
    EXPECT_EQ(silent.frame_count(), 110250);
    for (float s : silent.samples) ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(_generate_metronome_audio_track(busy, 1.00001, volume(0.0)).frame_count(), 44100);
    EXPECT_EQ(_generate_metronome_audio_track(busy, 0.0, volume(0.0)).frame_count(), 0);
}

// An empty audio object falls back to volume 0.6, and exactly three progress lines are logged, in
// this order.
TEST(MetronomeTrack, VolumeDefaultsToPointSixAndLogsItsSteps) {
    test::LogCapture log;
    Beatmap beatmap;
    beatmap.works.push_back(work_at(1.0, 4, 4, 0.5, 0));
    const StereoTrack track = _generate_metronome_audio_track(beatmap, 2.0, ojson::object());
    EXPECT_EQ(click_at(track, at(1.0), 0.6), 660);
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0], "🎵 Generando pista de audio del metrónomo...");
    EXPECT_EQ(log.lines()[1], "   -> Generando tonos de clic...");
    EXPECT_EQ(log.lines()[2], "✅ Pista de metrónomo generada.");
}

// --- the command line writes the same track as a WAV file ---

uint32_t u32(const std::string& b, size_t at) {
    // Copies four bytes at offset at in host byte order, which matches the file's little-endian
    // fields on a little-endian host.
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t u16(const std::string& b, size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// Holds only the fmt fields the test checks, plus the data chunk read as 32-bit floats.
struct Wav {
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    std::vector<float> samples;
};

// Accepts only a RIFF/WAVE file whose RIFF size equals the file size minus 8. It then walks the
// chunks, each an 8-byte header plus its size, and rejects any chunk that runs past the end.
// Unknown chunks are skipped, and an odd size is padded by one byte as RIFF requires.
std::optional<Wav> read_wav(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 4, "WAVE")) {
        return std::nullopt;
    }
    if (u32(bytes, 4) != bytes.size() - 8) return std::nullopt;
    Wav wav;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = u32(bytes, at + 4);
        if (at + 8 + size > bytes.size()) return std::nullopt;
        // In the fmt chunk, format sits 8 bytes in, channels at 10 and rate at 12. Bits per sample
        // sit at 22, after the byte rate and block align.
        if (id == "fmt ") {
            wav.format = u16(bytes, at + 8);
            wav.channels = u16(bytes, at + 10);
            wav.rate = u32(bytes, at + 12);
            wav.bits = u16(bytes, at + 22);
        } else if (id == "data") {
            wav.samples.resize(size / 4);
            std::memcpy(wav.samples.data(), bytes.data() + at + 8, size);
        }
        at += 8 + size + (size & 1);
    }
    return wav;
}

// An 11.5 s duration gives 11.5 × 44100 = 507150 frames, written as stereo 32-bit IEEE float
// (format 3) at 44100 Hz. The file must match, byte for byte, the track built in process from the
// same project at the stored volume, or at 0.6 when audio_params is absent.
TEST(ClickTrackCommand, WritesTheProjectsTrackAsStereoFloatWav) {
    const struct {
        const char* name;
        const char* audio_params;
        double volume;
    } cases[] = {{"stored volume", R"(, "audio_params": {"metronome_volume": 0.25})", 0.25},
                 {"no audio params", "", 0.6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto project = dir / "project";
        std::filesystem::create_directories(project);
        // "a" holds two 4/4 bars at 480 ticks per quarter, 1920 ticks each. "b" holds two 7/8 bars
        // of 240-tick eighths.
        test::write_midi(project / "a.mid", 480,
                         {test::track_at({test::ts_at(0, 4, 4)}, 1920 * 2)});
        test::write_midi(project / "b.mid", 480,
                         {test::track_at({test::ts_at(0, 7, 8)}, 240 * 7 * 2)});
        // Cue "a" starts at 00:00:01:12, which is 1 + 12/24 = 1.5 s at 24 fps. Cue "b" starts at
        // 8.0 s with subdivisions and the 2, 2, 3 pattern. audio_params, when given, is appended
        // inside the top-level object.
        test::write_text(project / "cues.json", std::string(R"({"frame_rate": 24.0, "cues": [
            {"file_name": "a.mid", "start_time_smpte": "00:00:01:12", "count_in_bars": 1},
            {"file_name": "b.mid", "start_time_smpte": "00:00:08:00", "count_in_bars": 1,
             "enable_subdivisions": true, "click_patterns": {"7/8": "2, 2, 3"}}])") +
                                                    c.audio_params + "}");
        const auto out = dir / "click track.wav";
        const test::RunResult run =
            test::run_command({TACTLINE_CLI_PATH, "click-track", project.string(), "--duration",
                               "11.5", "--out", out.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("\"frames\": 507150"), std::string::npos) << run.out;

        const std::optional<Wav> wav = read_wav(test::slurp(out));
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->format, 3);
        EXPECT_EQ(wav->channels, 2);
        EXPECT_EQ(wav->rate, 44100u);
        EXPECT_EQ(wav->bits, 32);

        const InspectorCache no_cache;
        // Builds the beatmap from the same project folder, cues and frame rate, so the expected
        // track is made from the same works the command read.
        const Beatmap beatmap = MidiSequenceProcessor(project, load_cues(project)["cues"], 24.0,
                                                      &no_cache, ojson::object(), 0.0)
                                    .generar_beatmap_secuencia({});
        ASSERT_EQ(beatmap.works.size(), 2u);
        const StereoTrack expected =
            _generate_metronome_audio_track(beatmap, 11.5, volume(c.volume));
        ASSERT_EQ(wav->samples.size(), expected.samples.size());
        EXPECT_EQ(std::memcmp(wav->samples.data(), expected.samples.data(),
                              expected.samples.size() * sizeof(float)),
                  0);
        // The first work's downbeat at 1.5 s and the second's count-in downbeat at 6.25 s.
        StereoTrack heard{wav->samples};
        EXPECT_EQ(click_at(heard, at(1.5), c.volume), 660);
        EXPECT_EQ(click_at(heard, at(8.0 - 7 * 0.25), c.volume), 784);
    }
}

// A missing --out or --duration, or a negative duration, exits with 2. A project folder that does
// not exist exits with 1. In none of these cases is the WAV file written.
TEST(ClickTrackCommand, RejectsMissingOrBadArguments) {
    test::TempDir dir;
    const std::string project = dir.path().string();
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"click-track", project, "--out", (dir / "x.wav").string()}, 2},
        {{"click-track", project, "--duration", "3"}, 2},
        {{"click-track", project, "--duration", "-1", "--out", (dir / "x.wav").string()}, 2},
        {{"click-track", (dir / "missing").string(), "--duration", "3", "--out",
          (dir / "x.wav").string()},
         1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{TACTLINE_CLI_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(test::run_command(argv).status, c.status) << c.args.back();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
}

}  // namespace
}  // namespace tactline
