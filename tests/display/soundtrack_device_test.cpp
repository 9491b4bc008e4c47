// The film's sound on a real, clock-paced device: a JACK server of the test's
// own on its dummy driver at the film norm's 48 kHz and at 44.1 kHz. The
// soundtrack (cached at 22050 Hz) opens at the device's rate, and what the
// device plays, recorded by a JACK client of the test's own, has the source's
// pitch: resampled, not played at the wrong speed.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "playback/audio_metronome.h"
#include "playback/audio_player.h"
#include "playback/portaudio_session.h"
#include "support/test_support.h"

namespace tactline {
namespace {

constexpr int SOURCE_RATE = 22050;
constexpr double TONE_HZ = 1000.0;

// Keeps the first samples an input port hears; nothing grows in the callback.
struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<float> samples;
    std::atomic<size_t> count{0};

    ~Recorder() {
        if (client) jack_client_close(client);
    }
    bool open(size_t capacity) {
        samples.assign(capacity, 0.0f);
        client = jack_client_open("tactline-test-recorder", JackNoStartServer, nullptr);
        if (!client) return false;
        port = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Recorder::process, this);
        return port && jack_activate(client) == 0;
    }
    // The first output port that is not a device's own (the soundtrack's stream).
    std::string stream_port() const {
        std::string found;
        const char** names =
            jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (size_t i = 0; names && names[i] && found.empty(); ++i) {
            const jack_port_t* p = jack_port_by_name(client, names[i]);
            if (p && !(jack_port_flags(p) & JackPortIsPhysical)) found = names[i];
        }
        if (names) jack_free(names);
        return found;
    }
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Recorder*>(arg);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->port, frames));
        const size_t at = self->count.load();
        const size_t n = std::min<size_t>(frames, self->samples.size() - at);
        std::memcpy(self->samples.data() + at, in, n * sizeof(float));
        self->count.store(at + n);
        return 0;
    }
};

std::vector<float> tone(double seconds) {
    std::vector<float> v(static_cast<size_t>(seconds * SOURCE_RATE));
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * TONE_HZ * i / SOURCE_RATE));
    }
    return v;
}

class SoundtrackDeviceTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!test::JackServer::available()) GTEST_SKIP() << "needs jackd (package jackd2)";
        jack_ = std::make_unique<test::JackServer>(dir_.path());
        ASSERT_TRUE(jack_->start(GetParam()));
        // The devices are learnt afresh, as each player launch does.
        ASSERT_TRUE(portaudio_refresh_devices());
    }
    void TearDown() override {
        // The audio system lets go of the server before it ends.
        portaudio_terminate();
        jack_.reset();
    }

    test::TempDir dir_;
    std::unique_ptr<test::JackServer> jack_;
};

TEST_P(SoundtrackDeviceTest, OpensAtTheDevicesRateAndKeepsTheSourcesPitch) {
    const int rate = GetParam();
    std::string why;
    ASSERT_EQ(default_output_rate(&why), rate) << why;

    Recorder recorder;
    ASSERT_TRUE(recorder.open(static_cast<size_t>(rate) * 4));
    test::LogCapture log;
    AudioPlayer player;
    player.load_from_data(tone(6.0), SOURCE_RATE);
    player.set_volume(1.0);
    player.play();

    std::string source;
    const auto give_up = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(5));
    while ((source = recorder.stream_port()).empty() &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(source.empty()) << log.joined();
    ASSERT_EQ(jack_connect(recorder.client, source.c_str(), jack_port_name(recorder.port)), 0);
    // Two seconds of sound at the device's pace.
    while (recorder.count.load() < static_cast<size_t>(rate) * 3 &&
           std::chrono::steady_clock::now() < give_up + std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(player.is_playing()) << log.joined();
    EXPECT_EQ(player.silence_reason(), "");
    player.pause();
    ASSERT_GE(recorder.count.load(), static_cast<size_t>(rate) * 3) << log.joined();
    EXPECT_FALSE(log.contains("Invalid sample rate")) << log.joined();

    // From the first sound on (the stream starts with its buffer's silence),
    // one second of the recording: the pitch from its rising zero crossings,
    // and the 5 ms stretches without sound (a writer that fell behind).
    const std::vector<float>& s = recorder.samples;
    size_t first = 0;
    while (first < s.size() && std::fabs(s[first]) < 0.1f) ++first;
    ASSERT_LT(first + static_cast<size_t>(rate), s.size()) << "no sound was recorded";
    int rising = 0;
    for (size_t i = first + 1; i <= first + static_cast<size_t>(rate); ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) ++rising;
    }
    const size_t window = static_cast<size_t>(rate) / 200;
    int silent_windows = 0;
    for (size_t w = first; w + window <= first + static_cast<size_t>(rate); w += window) {
        float peak = 0.0f;
        for (size_t i = w; i < w + window; ++i) peak = std::max(peak, std::fabs(s[i]));
        if (peak < 0.1f) ++silent_windows;
    }
    std::printf("[ %d Hz ] pitch %d Hz, silent 5 ms stretches in a second: %d\n", rate, rising,
                silent_windows);
    EXPECT_NEAR(rising, TONE_HZ, 2.0);
}

// The film sound's thread opens and closes its streams while the player's
// thread opens and closes the click's, as seeks, pauses and a device coming
// back do. Both go through the one audio library, which must not be entered
// from two threads at once: its lists of streams were corrupted and the
// program ended in the middle of a session. Afterwards both still sound.
TEST_P(SoundtrackDeviceTest, StreamsOpenedAndClosedOnTwoThreadsAtOnceLeaveBothWorking) {
    test::LogCapture log;
    AudioPlayer player;
    player.load_from_data(tone(6.0), SOURCE_RATE);
    std::atomic<bool> done{false};
    std::thread film([&] {
        for (int i = 0; i < 40; ++i) {
            player.play();
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 * 7));
            player.pause();
        }
        done = true;
    });
    int click_rounds = 0;
    while (!done.load() || click_rounds < 20) {
        AudioMetronome metronome;
        metronome.start();
        EXPECT_TRUE(metronome.is_running()) << metronome.silence_reason();
        metronome.close();
        ++click_rounds;
    }
    film.join();

    AudioMetronome metronome;
    metronome.start();
    player.play();
    // A second of play: the click's device keeps calling for its blocks.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(metronome.is_running()) << metronome.silence_reason();
    EXPECT_FALSE(metronome.has_stalled(0.5));
    EXPECT_TRUE(player.is_playing()) << log.joined();
    EXPECT_EQ(player.silence_reason(), "");
    player.pause();
    metronome.close();
}

INSTANTIATE_TEST_SUITE_P(FilmAndMusicRates, SoundtrackDeviceTest, ::testing::Values(48000, 44100),
                         [](const auto& info) { return std::to_string(info.param) + "Hz"; });

}  // namespace
}  // namespace tactline
