/*
 * Tests AudioPlayer against fake SoundtrackOutput devices that an injected factory builds, each
 * recording what it saw into a shared log that outlives the output. Every test loads samples with
 * load_from_data and starts playback with play. It then waits, with a bound, for the playback
 * thread to clear is_playing or to move current_frame, and only then reads the log under its
 * mutex. The expectations cover 1024-frame blocks, volume scaling, seek and volume clamping,
 * retrying after a failed open, resampling to the device rate, latency in align_to, and control
 * calls returning while a device write hangs.
 */
#include "playback/audio_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tactline {
namespace {

// Sample rate of the loaded data; with the fake device reporting rate 0, the first test expects
// the device opened at exactly this rate.
constexpr int RATE = 22050;

// What the fake device saw, shared with the test after the output is gone.
struct DeviceLog {
    // Guards every field below, since the playback thread writes them while the test thread reads
    // them.
    std::mutex mutex;
    int opens = 0;
    int closes = 0;
    // One entry per write call, holding frame_count * channels interleaved samples exactly as the
    // player sent them.
    std::vector<std::vector<float>> blocks;
    int open_rate = 0;
    int open_channels = 0;
};

class FakeOutput : public SoundtrackOutput {
public:
    FakeOutput(std::shared_ptr<DeviceLog> log, bool fail_open, int write_delay_ms,
               int device_rate = 0)
        : log_(std::move(log)),
          fail_open_(fail_open),
          write_delay_ms_(write_delay_ms),
          device_rate_(device_rate) {}
    int rate() const override { return device_rate_; }
    // Records the request before failing, so a failed open still counts in opens and the tests can
    // check that a close follows each one.
    std::optional<std::string> open(int samplerate, int channels, int) override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        ++log_->opens;
        log_->open_rate = samplerate;
        log_->open_channels = channels;
        // Kept so write copies samples, not frames: with 2 channels a 1024-frame write copies 2048
        // floats.
        channels_ = channels;
        if (fail_open_) return std::string("Device unavailable");
        return std::nullopt;
    }
    std::optional<std::string> write(const float* frames, int frame_count) override {
        if (write_delay_ms_ > 0) {
            // Sleeps before taking the lock, so a slow write never blocks the test while it reads
            // the log.
            std::this_thread::sleep_for(std::chrono::milliseconds(write_delay_ms_));
        }
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->blocks.emplace_back(frames, frames + frame_count * channels_);
        return std::nullopt;
    }
    void close() override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        ++log_->closes;
    }

private:
    std::shared_ptr<DeviceLog> log_;
    bool fail_open_;
    int write_delay_ms_;
    int device_rate_;
    // Mono until open sets the real channel count.
    int channels_ = 1;
};

AudioPlayer::OutputFactory fake_device(std::shared_ptr<DeviceLog> log, bool fail_open = false,
                                       int write_delay_ms = 0) {
    // Captures the log by shared pointer, so every output the player creates writes into the log
    // the test holds; device_rate stays 0.
    return [=] { return std::make_unique<FakeOutput>(log, fail_open, write_delay_ms); };
}

// A ramp: sample i holds i, so a block tells where it was taken from.
std::vector<float> ramp(int n) {
    // Floats hold integers exactly up to 2^24, far above the largest ramp here (10 * 22050 =
    // 220500), so equality checks on values hold.
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(i);
    return v;
}

// Waits (bounded) for the playback thread to clear the flag by itself.
::testing::AssertionResult wait_until_stopped(const AudioPlayer& player) {
    // Ten seconds is only a ceiling; the wait returns as soon as is_playing is false.
    return test::wait_until([&] { return !player.is_playing(); }, std::chrono::seconds(10));
}

// 2500 frames split as 1024 + 1024 + 452; block 1 starts at ramp value 1024, halved to 512, and
// the last sample 2499 becomes 1249.5.
TEST(AudioPlayerTest, PlaysEveryFrameOnceInBlocksScaledByTheVolumeAndStopsAtTheEnd) {
    auto device = std::make_shared<DeviceLog>();
    AudioPlayer player(fake_device(device));
    player.load_from_data(ramp(2500), RATE);
    player.set_volume(0.5);
    player.play();
    ASSERT_TRUE(wait_until_stopped(player));

    std::lock_guard<std::mutex> lock(device->mutex);
    EXPECT_EQ(device->opens, 1);
    EXPECT_EQ(device->closes, 1);
    EXPECT_EQ(device->open_rate, RATE);
    EXPECT_EQ(device->open_channels, 1);
    // Exactly three writes show each frame went out once, with no repeated or padded tail block.
    ASSERT_EQ(device->blocks.size(), 3u);
    EXPECT_EQ(device->blocks[0].size(), 1024u);
    EXPECT_EQ(device->blocks[1].size(), 1024u);
    EXPECT_EQ(device->blocks[2].size(), 452u);
    EXPECT_FLOAT_EQ(device->blocks[1][0], 1024 * 0.5f);
    EXPECT_FLOAT_EQ(device->blocks[2].back(), 2499 * 0.5f);
    // Stopped at the end position; play from there does nothing until a rewind.
    EXPECT_EQ(player.current_frame(), 2500);
    // 2500 / 22050 is about 0.113 s, the end position over the rate.
    EXPECT_DOUBLE_EQ(player.get_time(), 2500.0 / RATE);
}

TEST(AudioPlayerTest, ADeviceThatDoesNotOpenLeavesThePlayerSilentAndUsable) {
    auto device = std::make_shared<DeviceLog>();
    AudioPlayer player(fake_device(device, /*fail_open=*/true));
    player.load_from_data(ramp(RATE), RATE);
    // 0.25 s at 22050 Hz truncates to frame 5512, and the failed open must leave that position
    // untouched.
    player.seek(0.25);
    // Opened before play so the error logged from the playback thread lands in the capture.
    test::LogCapture capture;
    player.play();
    ASSERT_TRUE(wait_until_stopped(player));
    EXPECT_TRUE(capture.contains("❌ Error en el hilo de reproducción de audio: Device unavailable"))
        << capture.joined();
    EXPECT_EQ(player.current_frame(), RATE / 4);

    // The next play tries the device again; every failed open was closed.
    player.play();
    ASSERT_TRUE(wait_until_stopped(player));
    player.pause();
    std::lock_guard<std::mutex> lock(device->mutex);
    // Two opens and two closes: each play opens the device again, and a failed open is still
    // followed by close.
    EXPECT_EQ(device->opens, 2);
    EXPECT_EQ(device->closes, 2);
    // A device that never opened gets no writes.
    EXPECT_TRUE(device->blocks.empty());
}

TEST(AudioPlayerTest, TheRealDefaultDeviceNeverBreaksThePlayer) {
    // Here there is usually no sound card: the open fails and playback ends by itself.
    AudioPlayer player;
    // A tenth of a second of silence (2205 samples), so even a working card ends quickly.
    player.load_from_data(std::vector<float>(RATE / 10, 0.0f), RATE);
    player.play();
    player.pause();
    player.play();
    // Whatever the thread reached, stop is expected to rewind to zero.
    player.stop();
    EXPECT_FALSE(player.is_playing());
    EXPECT_DOUBLE_EQ(player.get_time(), 0.0);
}

TEST(AudioPlayerTest, PauseKeepsThePositionAndPlayResumesFromIt) {
    auto device = std::make_shared<DeviceLog>();
    // The 5 ms write delay keeps the two-second ramp playing long enough to pause it mid-stream.
    AudioPlayer player(fake_device(device, false, /*write_delay_ms=*/5));
    player.load_from_data(ramp(RATE * 2), RATE);
    player.play();
    ASSERT_TRUE(
        test::wait_until([&] { return player.current_frame() >= 2048; }, std::chrono::seconds(10)))
        << "two blocks were never written";
    player.pause();
    EXPECT_FALSE(player.is_playing());
    const std::int64_t kept = player.current_frame();
    // The position is expected to move by whole 1024-frame blocks, so a pause lands on a block
    // boundary.
    EXPECT_EQ(kept % 1024, 0);
    // Twenty milliseconds is four write delays; a thread still running would have moved the
    // position by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(player.current_frame(), kept);

    size_t blocks_before = 0;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        blocks_before = device->blocks.size();
    }
    player.play();
    ASSERT_TRUE(
        test::wait_until([&] { return player.current_frame() != kept; }, std::chrono::seconds(10)))
        << "playback did not resume";
    player.stop();
    EXPECT_EQ(player.current_frame(), 0);
    std::lock_guard<std::mutex> lock(device->mutex);
    ASSERT_GT(device->blocks.size(), blocks_before);
    // Since the data is a ramp, the first sample written after resuming equals the kept frame,
    // proving playback continued exactly where it paused.
    EXPECT_FLOAT_EQ(device->blocks[blocks_before][0], static_cast<float>(kept));
}

TEST(AudioPlayerTest, SeekClampsToTheDataAndStopRewinds) {
    struct Case {
        double time_s;
        std::int64_t frame;
    };
    // Negative and NaN times go to 0, anything past the end to the last frame 22049, and 3.9
    // frames' worth of time truncates to frame 3 instead of rounding to 4.
    const Case cases[] = {{-1.0, 0},       {0.0, 0},          {0.5, RATE / 2},
                          {1e9, RATE - 1}, {std::nan(""), 0}, {1.0 / RATE * 3.9, 3}};
    AudioPlayer player(fake_device(std::make_shared<DeviceLog>()));
    player.load_from_data(ramp(RATE), RATE);
    for (const Case& c : cases) {
        player.seek(c.time_s);
        EXPECT_EQ(player.current_frame(), c.frame) << "seek to " << c.time_s;
    }
    player.stop();
    EXPECT_DOUBLE_EQ(player.get_time(), 0.0);
}

TEST(AudioPlayerTest, VolumeIsClampedToZeroToOne) {
    const std::pair<double, double> cases[] = {
        {0.3, 0.3}, {1.5, 1.0}, {-0.2, 0.0}, {std::nan(""), 0.0}};
    AudioPlayer player(fake_device(std::make_shared<DeviceLog>()));
    for (const auto& [level, expected] : cases) {
        player.set_volume(level);
        EXPECT_DOUBLE_EQ(player.volume(), expected) << level;
    }
}

TEST(AudioPlayerTest, WithoutDataNothingPlaysOrMoves) {
    auto device = std::make_shared<DeviceLog>();
    AudioPlayer player(fake_device(device));
    player.play();
    // With nothing loaded, play is expected not to start at all, so is_playing is false right
    // after the call.
    EXPECT_FALSE(player.is_playing());
    player.seek(3.0);
    player.pause();
    // A seek without data leaves the time at zero.
    EXPECT_DOUBLE_EQ(player.get_time(), 0.0);

    // An empty cache (a video without sound) is data without frames.
    player.load_from_data({}, RATE);
    player.play();
    EXPECT_FALSE(player.is_playing());
    std::lock_guard<std::mutex> lock(device->mutex);
    // With no frames the player must not even open the device.
    EXPECT_EQ(device->opens, 0);
}

TEST(AudioPlayerTest, StereoDataIsCountedInFrames) {
    test::LogCapture capture;
    AudioPlayer player(fake_device(std::make_shared<DeviceLog>()));
    // 2000 interleaved samples in 2 channels make 1000 frames.
    player.load_from_data(ramp(2 * 1000), 44100, 2);
    EXPECT_TRUE(capture.contains("✅ Audio data loaded in memory: 44100Hz, 2 canales."));
    player.seek(1.0);
    // seek(1.0) at 44100 Hz asks for frame 44100, clamped to the last frame 999, so positions
    // count frames, not samples.
    EXPECT_EQ(player.current_frame(), 999);
}

// A device whose write never returns until the test lets it go.
struct StalledDevice {
    std::mutex mutex;
    std::condition_variable cv;
    // entered is set by the playback thread inside write; released is set by the test to let write
    // return.
    bool entered = false;
    bool released = false;
};

class StallingOutput : public SoundtrackOutput {
public:
    explicit StallingOutput(std::shared_ptr<StalledDevice> device) : device_(std::move(device)) {}
    std::optional<std::string> open(int, int, int) override { return std::nullopt; }
    // Signals entry, then blocks until released, holding the playback thread inside a device call
    // for as long as the test wants.
    std::optional<std::string> write(const float*, int) override {
        std::unique_lock<std::mutex> lock(device_->mutex);
        device_->entered = true;
        device_->cv.notify_all();
        device_->cv.wait(lock, [&] { return device_->released; });
        return std::nullopt;
    }
    void close() override {}

private:
    std::shared_ptr<StalledDevice> device_;
};

TEST(AudioPlayerTest, AStalledDeviceNeverHoldsUpSeekVolumePauseOrStop) {
    auto device = std::make_shared<StalledDevice>();
    AudioPlayer player([device] { return std::make_unique<StallingOutput>(device); });
    player.load_from_data(ramp(RATE * 4), RATE);
    player.play();
    {
        std::unique_lock<std::mutex> lock(device->mutex);
        // Waits until the playback thread is inside write, so every call below runs while the
        // device hangs.
        ASSERT_TRUE(device->cv.wait_for(lock, std::chrono::seconds(10), [&] {
            return device->entered;
        })) << "the playback thread never wrote to the device";
    }
    // Everything the player thread does while the device hangs, watched by
    // a deadline: a call that waits for the device would never return.
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    // The calls run on their own thread so the test thread can time them out instead of hanging
    // with them.
    std::thread caller([&] {
        player.seek(2.0);
        player.set_volume(0.5);
        (void)player.get_time();
        (void)player.heard_time();
        player.align_to(1.0);
        player.pause();
        player.stop();
        std::lock_guard<std::mutex> lock(done_mutex);
        done = true;
        done_cv.notify_all();
    });
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(done_mutex);
        finished = done_cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
    }
    // Let the device go in any case, so that no thread outlives the test.
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        device->released = true;
    }
    device->cv.notify_all();
    // Joined only after the release, so a call still stuck on the device cannot hang the test
    // here.
    caller.join();
    ASSERT_TRUE(finished) << "a call waited for the stalled device";
    // stop must rewind to frame 0 and report stopped even with the device write still pending.
    EXPECT_EQ(player.current_frame(), 0);
    EXPECT_FALSE(player.is_playing());
}

TEST(AudioPlayerTest, AlignToPutsTheDevicesLatencyAhead) {
    // Reports a fixed 0.1 s latency, and the 1 ms write delay makes playback advance slowly enough
    // to pause.
    struct LateOutput : SoundtrackOutput {
        std::optional<std::string> open(int, int, int) override { return std::nullopt; }
        std::optional<std::string> write(const float*, int) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::nullopt;
        }
        void close() override {}
        double latency_s() const override { return 0.1; }
    };
    AudioPlayer player([] { return std::make_unique<LateOutput>(); });
    player.load_from_data(ramp(RATE * 10), RATE);
    // Before the device is open nothing is known of its latency.
    player.align_to(1.0);
    // Before any open no latency is known, so align_to(1.0) lands exactly on frame 22050.
    EXPECT_EQ(player.current_frame(), RATE);
    player.play();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls until the position passes 22050, which shows the device opened and its latency is now
    // known.
    while (player.current_frame() <= RATE && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(player.current_frame(), RATE) << "the playback thread never wrote";
    player.pause();
    player.align_to(2.0);
    // With 0.1 s of latency, aligning to 2.0 s puts the written position 0.1 s ahead, at 2.1 *
    // 22050, about 46305 frames.
    EXPECT_EQ(player.current_frame(), static_cast<std::int64_t>(2.1 * RATE));
    // What is heard is the written position less the latency (within half a block).
    EXPECT_NEAR(player.heard_time(), 2.0, 0.5 * AudioPlayer::BLOCK_FRAMES / RATE + 1e-9);
}

// The device runs at its own rate: the soundtrack is converted, not played
// at the wrong speed or refused.
TEST(AudioPlayerTest, ADeviceAtAnotherRateGetsTheSoundtrackResampled) {
    // A fresh player and log per rate keep counts from one rate out of the next.
    for (int device_rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(device_rate);
        auto log = std::make_shared<DeviceLog>();
        AudioPlayer player([log, device_rate] {
            return std::make_unique<FakeOutput>(log, false, 0, device_rate);
        });
        // One second of a 441 Hz sine.
        std::vector<float> sine(RATE);
        for (int i = 0; i < RATE; ++i)
            sine[i] = static_cast<float>(std::sin(2 * M_PI * 441.0 * i / RATE));
        player.load_from_data(sine, RATE);
        player.play();
        ASSERT_TRUE(wait_until_stopped(player));
        std::vector<float> heard;
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            for (const auto& b : log->blocks) heard.insert(heard.end(), b.begin(), b.end());
        }
        // Within the converter's delay of one second at the device's rate.
        EXPECT_NEAR(static_cast<double>(heard.size()), device_rate, device_rate * 0.01);
        int rises = 0;
        // Counts upward zero crossings; about 441 means the pitch held, so the soundtrack was
        // converted, not replayed at the device's speed.
        for (size_t i = 1; i < heard.size(); ++i) rises += heard[i - 1] < 0.0f && heard[i] >= 0.0f;
        EXPECT_NEAR(rises, 441, 3);
    }
}

TEST(AudioPlayerTest, AFailedOpenIsKeptAsTheReasonForTheSilence) {
    auto log = std::make_shared<DeviceLog>();
    AudioPlayer player(fake_device(log, true));
    player.load_from_data(ramp(RATE), RATE);
    // Nothing is reported before any play.
    EXPECT_EQ(player.silence_reason(), "");
    player.play();
    ASSERT_TRUE(wait_until_stopped(player));
    // After the thread ends, the text returned by open is kept word for word.
    EXPECT_EQ(player.silence_reason(), "Device unavailable");
}

// Play and pause came from the player and the time code reader at once; two
// playback threads could be started over each other, which ends the program.
TEST(AudioPlayerTest, PlayAndPauseFromTwoThreadsAtOnceAreSafe) {
    auto log = std::make_shared<DeviceLog>();
    // The 1 ms write delay keeps a playback thread running across many of the calls below.
    AudioPlayer player(fake_device(log, false, 1));
    player.load_from_data(ramp(RATE * 10), RATE);
    // Each thread calls play 200 times, and the pausing one also pauses on every third pass (67
    // times), so starts and pauses interleave across both threads.
    auto hammer = [&player](bool pausing) {
        for (int i = 0; i < 200; ++i) {
            player.play();
            if (pausing && i % 3 == 0) player.pause();
        }
    };
    std::thread a(hammer, true);
    std::thread b(hammer, false);
    a.join();
    b.join();
    // The test passes if the program survives the contention and stop leaves nothing playing.
    player.stop();
    EXPECT_FALSE(player.is_playing());
}

}  // namespace
}  // namespace tactline
