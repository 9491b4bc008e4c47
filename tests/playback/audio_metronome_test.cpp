// The click output without a sound card: the ring is filled by queueing clicks
// and drained by calling the stream callback with buffers, as the audio
// thread would.
#include "playback/audio_metronome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "click_pitches.h"
#include "support/test_support.h"

namespace tactline {
namespace {

constexpr size_t N = AudioMetronome::CLICK_FRAMES;

// Stands in for the device: opening succeeds or fails as told.
struct FakeDevice {
    bool fail_open = false;
    bool fail_warm_up = false;
    int opens = 0;
    int closes = 0;
    double latency_s = 0.0;
    int rate = 44100;  // the device's own
};

class FakeStream : public ClickStream {
public:
    explicit FakeStream(FakeDevice& device) : device_(device) {}
    std::optional<std::string> open(AudioMetronome&) override {
        ++device_.opens;
        if (device_.fail_open) return "Device unavailable";
        return std::nullopt;
    }
    void close() override { ++device_.closes; }
    std::optional<std::string> warm_up() override {
        if (device_.fail_warm_up) return "Host error";
        return std::nullopt;
    }
    double output_latency_s() const override { return device_.latency_s; }
    int sample_rate() const override { return device_.rate; }

private:
    FakeDevice& device_;
};

// Pulls `frames` frames through the callback in blocks of `block` frames.
std::vector<float> pull(AudioMetronome& metronome, size_t frames, size_t block = 512,
                        PaStreamCallbackFlags status = 0) {
    std::vector<float> out(frames * 2, -7.0f);  // garbage the callback must overwrite
    for (size_t done = 0; done < frames; done += block) {
        const size_t n = std::min(block, frames - done);
        AudioMetronome::_stream_callback(nullptr, out.data() + 2 * done, n, nullptr, status,
                                         &metronome);
    }
    return out;
}

// The steady counter the metronome times its blocks against, set by hand.
double counter_s = 0.0;
double hand_counter() { return counter_s; }

// A device asking for blocks in real time: the block starting at frame k is
// asked for at `first_request_s` + k / 44100, its callback running `late(b)`
// seconds later for block number b.
struct PacedDevice {
    double first_request_s = 0.0;
    size_t block = 512;
    double (*late)(size_t block_number) = [](size_t) { return 0.0; };
    size_t frames_done = 0;

    std::vector<float> pull(AudioMetronome& metronome, size_t frames,
                            PaStreamCallbackFlags status = 0) {
        std::vector<float> out(frames * 2, -7.0f);
        for (size_t done = 0; done < frames; done += block) {
            const size_t n = std::min(block, frames - done);
            counter_s = first_request_s + static_cast<double>(frames_done) / 44100.0 +
                        late(frames_done / block);
            AudioMetronome::_stream_callback(nullptr, out.data() + 2 * done, n, nullptr, status,
                                             &metronome);
            frames_done += n;
        }
        return out;
    }
};

// The frames [first, first + count) of `out`, compared with `tone` scaled by `gain`.
::testing::AssertionResult holds_tone(const std::vector<float>& out, size_t first,
                                      const ToneSamples& tone, float gain = 1.0f) {
    for (size_t i = 0; i < tone.size(); ++i) {
        const float expected = tone[i] * gain;
        if (out[2 * first + i] != expected) {
            return ::testing::AssertionFailure()
                   << "frame " << first + i / 2 << " channel " << i % 2 << ": "
                   << out[2 * first + i] << " != " << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult silent(const std::vector<float>& out, size_t first, size_t count) {
    for (size_t i = 2 * first; i < 2 * (first + count); ++i) {
        if (out[i] != 0.0f) {
            return ::testing::AssertionFailure() << "frame " << i / 2 << " is " << out[i];
        }
    }
    return ::testing::AssertionSuccess();
}

class RunningMetronome : public ::testing::Test {
protected:
    RunningMetronome() : metronome(std::make_unique<FakeStream>(device)) { metronome.start(); }
    FakeDevice device;
    AudioMetronome metronome;
};

double envelope(size_t i) {
    if (i < 22) return i == 21 ? 1.0 : static_cast<double>(i) * (1.0 / 21.0);
    const size_t j = i - 22;
    return j == 2182 ? 0.0 : static_cast<double>(j) * (-1.0 / 2182.0) + 1.0;
}

TEST(AudioMetronomeTones, EveryToneIsA50msEnvelopedSineOnBothChannels) {
    test::LogCapture log;
    AudioMetronome metronome(nullptr);
    for (ClickTone t : ALL_CLICK_TONES) {
        SCOPED_TRACE(tone_name(t));
        const TonePtr& tone = metronome.tone_samples(t);
        ASSERT_TRUE(tone);
        ASSERT_EQ(tone->size(), 2205u * 2);
        const double f = test::pinned_click_hz(t);
        EXPECT_EQ(tone_frequency(t), f);
        for (size_t i = 0; i < N; ++i) {
            const float expected = static_cast<float>(
                std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / 44100) *
                envelope(i));
            ASSERT_FLOAT_EQ((*tone)[2 * i], expected) << "frame " << i;
            ASSERT_EQ((*tone)[2 * i], (*tone)[2 * i + 1]) << "frame " << i;
        }
        EXPECT_EQ((*tone)[0], 0.0f);
        EXPECT_EQ((*tone)[2 * (N - 1)], 0.0f);
        // The attack ends at full level on frames 21 and 22.
        EXPECT_FLOAT_EQ((*tone)[2 * 21],
                        static_cast<float>(std::sin(2 * std::numbers::pi * f * 21 / 44100)));
        EXPECT_FLOAT_EQ((*tone)[2 * 22],
                        static_cast<float>(std::sin(2 * std::numbers::pi * f * 22 / 44100)));
    }
    EXPECT_FALSE(log.contains("❌"));
}

TEST(AudioMetronomeTones, LaterInstancesReuseTheProcessWideTones) {
    test::LogCapture log;
    AudioMetronome first(nullptr);
    AudioMetronome second(nullptr);
    for (ClickTone t : ALL_CLICK_TONES) {
        EXPECT_EQ(first.tone_samples(t).get(), second.tone_samples(t).get()) << tone_name(t);
    }
    EXPECT_EQ(first.count_in_click.get(), first.tone_samples(ClickTone::count_in).get());
    int constructions = 0;
    for (const auto& line : log.lines()) {
        if (line == "🎵 [Metronome] Generando o cargando tonos de metrónomo desde caché...") {
            ++constructions;
        }
    }
    EXPECT_EQ(constructions, 2);
}

TEST_F(RunningMetronome, StrengthPicksTheTone) {
    const struct {
        int strength;
        ClickTone tone;
    } cases[] = {{-3, ClickTone::weak},  {0, ClickTone::weak},   {1, ClickTone::weak},
                 {2, ClickTone::medium}, {3, ClickTone::strong}, {9, ClickTone::strong}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strength);
        metronome.play_click_with_strength(c.strength);
        const auto out = pull(metronome, N);
        EXPECT_TRUE(holds_tone(out, 0, *metronome.tone_samples(c.tone)));
    }
}

TEST(AudioMetronomeVolume, IsClampedToZeroToOne) {
    const struct {
        double given, stored;
    } cases[] = {{1.7, 1.0}, {-0.2, 0.0}, {0.35, 0.35},
                 {1.0, 1.0}, {0.0, 0.0},  {std::numeric_limits<double>::quiet_NaN(), 0.0}};
    AudioMetronome metronome(nullptr);
    EXPECT_EQ(metronome.volume(), 1.0);
    for (const auto& c : cases) {
        metronome.set_volume(c.given);
        EXPECT_EQ(metronome.volume(), c.stored) << c.given;
    }
}

TEST_F(RunningMetronome, GainIsFixedWhenTheClickIsQueued) {
    metronome.set_volume(0.5);
    metronome.play_tone(ClickTone::weak);
    metronome.set_volume(1.0);
    const auto out = pull(metronome, N);
    EXPECT_TRUE(holds_tone(out, 0, *metronome.weak_click, 0.5f));
}

TEST_F(RunningMetronome, VolumeZeroQueuesSilenceThatStillTakesItsPlace) {
    metronome.set_volume(-0.2);
    metronome.play_tone(ClickTone::strong);
    metronome.set_volume(1.0);
    metronome.play_tone(ClickTone::weak);
    const auto out = pull(metronome, 3 * N);
    EXPECT_TRUE(silent(out, 0, N));
    EXPECT_TRUE(holds_tone(out, N, *metronome.weak_click));
    EXPECT_TRUE(silent(out, 2 * N, N));
}

TEST_F(RunningMetronome, TwoClicksQueuedAtOnceFollowEachOther) {
    metronome.play_tone(ClickTone::strong);
    metronome.play_tone(ClickTone::subdivision);
    const auto out = pull(metronome, 3 * N, 441);
    EXPECT_TRUE(holds_tone(out, 0, *metronome.strong_click));
    EXPECT_TRUE(holds_tone(out, 2205, *metronome.subdivision_click));
    EXPECT_TRUE(silent(out, 2 * N, N));
}

TEST_F(RunningMetronome, ClickQueuedMidwayStartsWhenTheEarlierOneEnds) {
    metronome.play_tone(ClickTone::strong);
    auto head = pull(metronome, 1000, 256);
    metronome.play_tone(ClickTone::weak);
    auto tail = pull(metronome, 2 * N - 1000 + 100, 256);
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_TRUE(holds_tone(head, 0, *metronome.strong_click));
    EXPECT_TRUE(holds_tone(head, N, *metronome.weak_click));
    EXPECT_TRUE(silent(head, 2 * N, 100));
}

TEST_F(RunningMetronome, EmptyRingStartsTheClickWithTheNextBlock) {
    const auto before = pull(metronome, 700, 700);
    EXPECT_TRUE(silent(before, 0, 700));
    metronome.play_tone(ClickTone::final_count_in);
    const auto out = pull(metronome, N + 300, 300);
    EXPECT_TRUE(holds_tone(out, 0, *metronome.final_count_in_click));
    EXPECT_TRUE(silent(out, N, 300));
}

TEST_F(RunningMetronome, ReadingAcrossTheRingEndKeepsClicksWhole) {
    // 25 clicks move both positions once round the one-second ring and beyond;
    // blocks of 1000 frames make the copy wrap inside a block.
    std::vector<float> all;
    for (int i = 0; i < 25; ++i) {
        metronome.play_tone(i % 2 ? ClickTone::weak : ClickTone::pre_roll_downbeat);
        const auto out = pull(metronome, N, 1000);
        ASSERT_TRUE(holds_tone(
            out, 0,
            *metronome.tone_samples(i % 2 ? ClickTone::weak : ClickTone::pre_roll_downbeat)))
            << "click " << i;
    }
}

TEST_F(RunningMetronome, CallbackFillsWhatTheRingLacksWithSilence) {
    metronome.play_tone(ClickTone::count_in);
    const auto out = pull(metronome, 4096, 4096);
    EXPECT_TRUE(holds_tone(out, 0, *metronome.count_in_click));
    EXPECT_TRUE(silent(out, N, 4096 - N));
    EXPECT_TRUE(silent(pull(metronome, 4096, 4096), 0, 4096));
}

TEST_F(RunningMetronome, ABacklogThatWouldLapTheReaderDropsTheNewClicks) {
    // Nothing drains the ring: 19 clicks fit in front of the reader, the rest
    // would overwrite what it has not read yet.
    for (int i = 0; i < 25; ++i) metronome.play_tone(ClickTone::strong);
    const auto out = pull(metronome, 2 * 44100, 4096);
    for (size_t c = 0; c < 19; ++c) {
        ASSERT_TRUE(holds_tone(out, c * N, *metronome.strong_click)) << "click " << c;
    }
    EXPECT_TRUE(silent(out, 19 * N, 2 * 44100 - 19 * N));
}

TEST_F(RunningMetronome, HostStatusIsReportedOnTheNextQueueing) {
    test::LogCapture log;
    pull(metronome, 256, 256, paOutputUnderflow);
    EXPECT_FALSE(log.contains("Audio stream status"));
    metronome.play_tone(ClickTone::weak);
    EXPECT_TRUE(log.contains("⚠️ [Metronome] Audio stream status: output underflow"));
    const auto out = pull(metronome, N);
    EXPECT_TRUE(holds_tone(out, 0, *metronome.weak_click));
}

TEST_F(RunningMetronome, CloseStopsTheStreamOnceAndDropsLaterClicks) {
    test::LogCapture log;
    metronome.start();
    EXPECT_EQ(device.opens, 1);
    metronome.close();
    metronome.close();
    EXPECT_EQ(device.closes, 1);
    EXPECT_FALSE(metronome.is_running());
    metronome.play_tone(ClickTone::strong);
    EXPECT_TRUE(silent(pull(metronome, N), 0, N));
    int closed_lines = 0;
    for (const auto& line : log.lines()) {
        closed_lines += line == "✅ [Metronome] Audio stream stopped and closed.";
    }
    EXPECT_EQ(closed_lines, 1);
}

TEST_F(RunningMetronome, AClickStillQueuedAtCloseNeverSounds) {
    metronome.play_tone(ClickTone::strong);
    metronome.close();
    EXPECT_TRUE(silent(pull(metronome, N), 0, N));
}

class StillClock : public ClockSource {
public:
    double get_time() const override { return t; }
    double t = 0.0;
};

// A running metronome on the hand-stepped counter, its clock standing at
// `clock_s`, its device reporting `latency_s`.
struct TimedMetronome {
    TimedMetronome(double latency_s, double clock_s)
        : device{.latency_s = latency_s},
          metronome(std::make_unique<FakeStream>(device), &hand_counter) {
        clock.t = clock_s;
        metronome.set_clock(&clock);
        metronome.start();
    }
    FakeDevice device;
    StillClock clock;
    AudioMetronome metronome;
};

// The clock stands at 5.0 while the counter reads 100.0; the device asks for
// each block 20 ms (its latency) before it is heard, so the block asked for
// at 99.98 is heard at 100.0, clock time 5.0.
struct TimedCase {
    const char* name;
    double clock_time_s;  // the click's time
    size_t first_frame;   // where the output, from clock time 5.0 on, must hold it
};
constexpr TimedCase TIMED_CASES[] = {
    {"inside the first block", 5.01, 441},
    {"two blocks on", 5.05, 2205},
    {"on the first sample", 5.0, 0},
    {"already past: with the next block", 4.9, 0},
    {"an hour ahead: the clock jumped, at once", 3605.0, 0},
};

void expect_click_at(const TimedCase& c, double (*late)(size_t), size_t block) {
    SCOPED_TRACE(c.name);
    TimedMetronome timed(0.02, 5.0);
    AudioMetronome& metronome = timed.metronome;
    metronome.set_volume(0.5);
    // One second of blocks before the click times the stream; the last one
    // asked for ends exactly at 99.98.
    const size_t lead_in = 44100 / block * block;
    PacedDevice paced{.first_request_s = 99.98 - static_cast<double>(lead_in) / 44100.0,
                      .block = block,
                      .late = late};
    paced.pull(metronome, lead_in);
    counter_s = 100.0;
    metronome.play_tone_at(ClickTone::strong, c.clock_time_s);
    const auto out = paced.pull(metronome, c.first_frame + N + 600);
    EXPECT_TRUE(silent(out, 0, c.first_frame));
    EXPECT_TRUE(holds_tone(out, c.first_frame, *metronome.strong_click, 0.5f));
    EXPECT_TRUE(silent(out, c.first_frame + N, 600));
}

TEST(AudioMetronomeTimed, AClickStartsAtTheSampleItsClockTimeFallsOn) {
    for (const TimedCase& c : TIMED_CASES)
        expect_click_at(
            c, [](size_t) { return 0.0; }, 1000);
}

TEST(AudioMetronomeTimed, LateCallbacksDoNotMoveTheClick) {
    // The audio thread woke late for most blocks, by up to 4 ms, including
    // the blocks that hold the clicks; some blocks now and then ran on time.
    const struct {
        const char* name;
        double (*late)(size_t);
    } patterns[] = {
        {"every third block late by 3 ms", [](size_t b) { return b % 3 == 0 ? 0.0 : 0.003; }},
        {"irregular lateness up to 4 ms",
         [](size_t b) { return b % 7 == 0 ? 0.0 : static_cast<double>((b * 37) % 41) * 1e-4; }},
        {"on time once a second only", [](size_t b) { return b % 80 == 5 ? 0.0 : 0.0025; }},
    };
    for (const auto& p : patterns) {
        SCOPED_TRACE(p.name);
        for (const TimedCase& c : TIMED_CASES) expect_click_at(c, p.late, 256);
    }
}

TEST(AudioMetronomeTimed, ABeatOnAHeldStartSoundsWhenTheClockSetsOff) {
    // The master clock resumes at 5.0 with a 50 ms hold: the click for 5.0
    // is queued during the hold and must start when the clock moves off, not
    // at once (the clock's reading alone says the beat is now).
    FakeDevice device{.latency_s = 0.02};
    AudioMetronome metronome(std::make_unique<FakeStream>(device), &hand_counter);
    MasterClock clock(false, &hand_counter);
    metronome.set_clock(&clock);
    metronome.start();
    PacedDevice paced{.first_request_s = 99.98 - 44032.0 / 44100, .block = 512};
    paced.pull(metronome, 44032);  // the next block is asked for at 99.98, heard at 100.0
    counter_s = 100.0;
    clock.seek(5.0);
    clock.start(0.05);
    metronome.play_tone_at(ClickTone::strong, 5.0);
    const auto out = paced.pull(metronome, 2205 + N + 600);
    EXPECT_TRUE(silent(out, 0, 2205));
    EXPECT_TRUE(holds_tone(out, 2205, *metronome.strong_click));
    EXPECT_TRUE(silent(out, 2205 + N, 600));
}

TEST(AudioMetronomeTimed, PrimingBlocksAskedEarlyDoNotTimeTheStream) {
    TimedMetronome timed(0.02, 5.0);
    AudioMetronome& metronome = timed.metronome;
    // The host fills its buffer at start-up: four blocks asked for at once,
    // 35 ms before their time; then blocks come in real time.
    PacedDevice priming{.first_request_s = 99.98 - 3072.0 / 44100 - 0.035,
                        .block = 512,
                        .late = [](size_t b) { return -static_cast<double>(b) * 512.0 / 44100; }};
    priming.pull(metronome, 2048, paPrimingOutput);
    PacedDevice paced{.first_request_s = 99.98 - 3072.0 / 44100, .block = 512};
    paced.frames_done = 2048;
    paced.pull(metronome, 1024);  // the next block is asked for at 99.98
    counter_s = 100.0;
    metronome.play_tone_at(ClickTone::weak, 5.01);
    const auto out = paced.pull(metronome, 441 + N);
    EXPECT_TRUE(silent(out, 0, 441));
    EXPECT_TRUE(holds_tone(out, 441, *metronome.weak_click));
}

TEST(AudioMetronomeTimed, TheLeadIsTheReportedLatencyOneBlockAndAMargin) {
    FakeDevice device{.latency_s = 0.02};
    AudioMetronome metronome(std::make_unique<FakeStream>(device), &hand_counter);
    EXPECT_EQ(metronome.placement_lead_s(), 0.0);  // not running
    metronome.start();
    StillClock clock;
    metronome.set_clock(&clock);
    // Before its first block the stream's timing is unknown: at once.
    EXPECT_EQ(metronome.placement_lead_s(), 0.0);
    metronome.play_tone_at(ClickTone::weak, 3.0);
    PacedDevice paced{.first_request_s = 10.0};
    EXPECT_TRUE(holds_tone(paced.pull(metronome, N), 0, *metronome.weak_click));
    paced.pull(metronome, 512);
    EXPECT_DOUBLE_EQ(metronome.placement_lead_s(), 0.02 + 512.0 / 44100 + 0.002);
}

TEST(AudioMetronomeTimed, CancellingDropsPlacedClicksButLetsASoundingOneFinish) {
    TimedMetronome timed(0.0, 1.0);
    AudioMetronome& metronome = timed.metronome;
    PacedDevice paced{.first_request_s = 10.0 - 4096.0 / 44100, .block = 512};
    paced.pull(metronome, 4096);  // the next block is asked for at 10.0
    counter_s = 10.0;
    metronome.play_tone_at(ClickTone::strong, 1.0);  // sounds from the next block on
    metronome.play_tone_at(ClickTone::weak, 1.1);    // placed 100 ms ahead
    auto out = paced.pull(metronome, 512);
    metronome.cancel_placed();
    const auto rest = paced.pull(metronome, 44100);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_TRUE(holds_tone(out, 0, *metronome.strong_click));
    EXPECT_TRUE(silent(out, N, 44100 + 512 - N));
}

TEST(AudioMetronomeTimed, AClickQueuedBeforeACloseNeverSoundsAfterARestart) {
    TimedMetronome timed(0.02, 0.0);
    AudioMetronome& metronome = timed.metronome;
    PacedDevice paced{.first_request_s = 10.0};
    paced.pull(metronome, 4096);
    metronome.play_tone_at(ClickTone::strong, 0.5);  // half a second ahead
    metronome.close();
    metronome.start();
    PacedDevice again{.first_request_s = 20.0};
    EXPECT_TRUE(silent(again.pull(metronome, 44100), 0, 44100));
}

TEST(AudioMetronomeStart, AFailedOpenLeavesItSilentAndQuiet) {
    test::LogCapture log;
    FakeDevice device{.fail_open = true};
    AudioMetronome metronome(std::make_unique<FakeStream>(device));
    metronome.start();
    EXPECT_TRUE(log.contains("❌ [Metronome] Failed to start audio stream: Device unavailable"));
    EXPECT_FALSE(log.contains("Audio stream started"));
    EXPECT_FALSE(metronome.is_running());
    metronome.play_click_with_strength(3);
    EXPECT_TRUE(silent(pull(metronome, N), 0, N));
    metronome.close();
    EXPECT_EQ(device.closes, 0);
}

TEST(AudioMetronomeStart, WarmUpReportsBothOutcomes) {
    for (bool fail : {false, true}) {
        test::LogCapture log;
        FakeDevice device{.fail_warm_up = fail};
        AudioMetronome metronome(std::make_unique<FakeStream>(device));
        metronome.warm_up();
        EXPECT_EQ(log.contains("✅ [Metronome] Audio backend warmed up."), !fail);
        EXPECT_EQ(log.contains("⚠️ [Metronome] Could not warm up audio backend: Host error"),
                  fail);
    }
}

// The real PortAudio path on whatever this machine has: with no device the
// start fails with a log line and everything else keeps working silently.
TEST(AudioMetronomeStart, DefaultDeviceOpensOrFailsCleanly) {
    test::LogCapture log;
    AudioMetronome metronome;
    metronome.start();
    metronome.warm_up();
    metronome.set_volume(0.6);
    if (!metronome.is_running()) {
        EXPECT_TRUE(log.contains("❌ [Metronome] Failed to start audio stream: "));
        EXPECT_TRUE(log.contains("⚠️ [Metronome] Could not warm up audio backend: "));
    }
    metronome.play_click_with_strength(3);
    metronome.close();
    EXPECT_FALSE(metronome.is_running());
}

// A device at 48 kHz (the film norm) refused a 44.1 kHz stream: the click
// opens at the device's rate with the same tones in seconds.
TEST(AudioMetronomeStart, TheStreamAndTheTonesFollowTheDevicesRate) {
    for (int rate : {44100, 48000, 88200, 96000}) {
        SCOPED_TRACE(rate);
        FakeDevice device{.rate = rate};
        AudioMetronome metronome(std::make_unique<FakeStream>(device));
        metronome.start();
        ASSERT_TRUE(metronome.is_running());
        EXPECT_EQ(metronome.sample_rate(), rate);
        const std::vector<double> wave = click_wave(660.0, 50, rate);
        ASSERT_EQ(metronome.strong_click->size(), wave.size() * 2);
        EXPECT_EQ(wave.size(), static_cast<size_t>(rate / 20));
        for (size_t i : {size_t{0}, wave.size() / 3, wave.size() - 1}) {
            EXPECT_EQ((*metronome.strong_click)[2 * i], static_cast<float>(wave[i]));
        }
        metronome.play_click_with_strength(3);
        const auto out = pull(metronome, wave.size() + 100);
        EXPECT_TRUE(holds_tone(out, 0, *metronome.strong_click));
        EXPECT_EQ(metronome.clicks_sounded(), 1);
    }
}

TEST(AudioMetronomeStart, WhyItIsSilentIsKeptForTheController) {
    FakeDevice device{.fail_open = true};
    AudioMetronome metronome(std::make_unique<FakeStream>(device));
    metronome.start();
    EXPECT_EQ(metronome.silence_reason(), "Device unavailable");
    metronome.play_click_with_strength(3);
    EXPECT_EQ(metronome.clicks_sounded(), 0);
    device.fail_open = false;
    metronome.start();
    EXPECT_EQ(metronome.silence_reason(), "");
}

// After a stall (the host reports an underflow and the timing starts afresh)
// every placed click that fell due meanwhile used to start in the same block,
// summed into one loud one. They are dropped and counted; later ones sound.
TEST(AudioMetronomeTimed, ClicksOverdueAfterAStallAreDroppedAndCounted) {
    TimedMetronome timed(0.0, 5.0);
    AudioMetronome& metronome = timed.metronome;
    const size_t lead_in = 44100 / 512 * 512;
    PacedDevice paced{.first_request_s = 100.0 - static_cast<double>(lead_in) / 44100.0};
    paced.pull(metronome, lead_in);  // the next block is asked for at 100.0
    counter_s = 100.0;
    for (double t : {5.01, 5.02, 5.03}) metronome.play_tone_at(ClickTone::weak, t);
    metronome.play_tone_at(ClickTone::strong, 5.3);
    // The device stalls for 200 ms, then asks again reporting the underflow.
    PacedDevice after{.first_request_s = 100.2 - static_cast<double>(lead_in) / 44100.0};
    after.frames_done = lead_in;
    auto out = after.pull(metronome, 512, paOutputUnderflow);
    const auto rest = after.pull(metronome, 44100 / 2);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(metronome.clicks_dropped_late(), 3);
    const size_t strong_at = static_cast<size_t>(std::llround(0.1 * 44100));
    EXPECT_TRUE(silent(out, 0, strong_at));
    EXPECT_TRUE(holds_tone(out, strong_at, *metronome.strong_click));
    EXPECT_EQ(metronome.clicks_sounded(), 1);
}

}  // namespace
}  // namespace tactline
