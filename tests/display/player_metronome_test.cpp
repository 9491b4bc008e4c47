// The audible click follows the "audio_metronome" switch live: turned off
// through the settings queue it silences the count-in and the main beats at
// once; turned on again it brings both back.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "playback/player.h"
#include "support/player_thread.h"
#include "support/test_support.h"

namespace tactline {
namespace {

constexpr double BEAT_S = 0.2;
constexpr double WORK_START_S = 1.0;

// The player clock's latest time, as the tick observer saw it.
std::atomic<double> g_clock_time{0.0};

// What a stand-in output device heard: the player clock time of every block
// that carried sound, and how often the stream was opened and closed.
struct Heard {
    std::mutex mutex;
    std::vector<double> sounding_at;
    int opens = 0;
    int closes = 0;
};

// Pulls the metronome's ring in real time (10 ms blocks) like a sound card would.
class PullingClickStream : public ClickStream {
public:
    explicit PullingClickStream(Heard& heard) : heard_(heard) {}
    ~PullingClickStream() override { close(); }

    std::optional<std::string> open(AudioMetronome& metronome) override {
        {
            std::lock_guard<std::mutex> lock(heard_.mutex);
            ++heard_.opens;
        }
        running_ = true;
        puller_ = std::thread([this, &metronome] {
            std::vector<float> block(441 * 2);
            while (running_) {
                AudioMetronome::_stream_callback(nullptr, block.data(), 441, nullptr, 0,
                                                 &metronome);
                float peak = 0.f;
                for (float s : block) peak = std::max(peak, std::fabs(s));
                if (peak > 0.f) {
                    std::lock_guard<std::mutex> lock(heard_.mutex);
                    heard_.sounding_at.push_back(g_clock_time.load());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        return std::nullopt;
    }

    void close() override {
        if (!running_.exchange(false)) return;
        if (puller_.joinable()) puller_.join();
        std::lock_guard<std::mutex> lock(heard_.mutex);
        ++heard_.closes;
    }

    std::optional<std::string> warm_up() override { return std::nullopt; }

private:
    Heard& heard_;
    std::atomic<bool> running_{false};
    std::thread puller_;
};

// One 4/4 work of beats 0.2 s apart from 1.0 s, with one bar of count-in.
BeatmapPtr click_beatmap() {
    auto bm = std::make_shared<Beatmap>();
    bm->frame_rate = 24.0;
    Work w;
    w.work_title = "Clicks";
    w.time_signature = {4, 4};
    w.placed = true;
    w.start_time_s = WORK_START_S;
    w.count_in_bars = 1;
    w.duration_seconds = 3.2;
    for (int b = 0; b < 4; ++b) {
        Bar bar;
        bar.bar_number = b + 1;
        for (int p = 1; p <= 4; ++p) {
            Beat beat;
            beat.beat_in_bar = p;
            beat.display_beat_in_bar = p;
            beat.bar_number = b + 1;
            beat.tick = (b * 4 + p - 1) * 480;
            beat.time_s = WORK_START_S + (b * 4 + p - 1) * BEAT_S;
            bar.beats.push_back(beat);
        }
        w.bars.push_back(bar);
    }
    bm->works.push_back(w);
    return bm;
}

ojson overlay_states(bool metronome) {
    ojson states = ojson::object();
    for (const char* key : {"title_overlay", "preroll_yellow_bar", "preroll_green_bar",
                            "preroll_counter", "smpte_overlay", "counter_overlay", "circle_overlay",
                            "time_signature_overlay", "marker_overlay"}) {
        states[key] = false;
    }
    states["audio_metronome"] = metronome;
    return states;
}

TEST(PlayerMetronomeSwitch, OffSilencesCountInAndBeatsAtOnceAndOnBringsThemBack) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    test::TempDir dir;
    const std::string video = (dir / "black.mp4").string();
    const auto made = test::run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "color=c=black:s=160x120:r=24:d=3", "-c:v", "libx264",
                                         "-pix_fmt", "yuv420p", video});
    ASSERT_EQ(made.status, 0) << made.err;
    Heard heard;
    PlayerParams params;
    params.video_path = video;
    params.frame_rate = 24.0;
    params.overlay_states = overlay_states(true);
    params.audio_params = {{"metronome_volume", 0.6}, {"video_volume", 0.7}};
    params.beatmap_data = click_beatmap();
    params.settings_update_queue = std::make_shared<SettingsUpdateQueue>();
    params.command_queue = std::make_shared<CommandQueue>();
    params.time_update_queue = std::make_shared<TimeUpdateQueue>();
    params.make_click_stream = [&heard] { return std::make_unique<PullingClickStream>(heard); };

    // Off after the first count-in click (0.2 s), so 0.4 and 0.6 fall silent;
    // on again before the last one (0.8 s).
    constexpr double OFF_AT = 0.3, ON_AT = 0.7;
    double off_clock = -1, on_clock = -1;
    const auto settings = params.settings_update_queue;
    params.on_tick = [&](const TickReport& report) {
        g_clock_time = report.clock_time_s;
        if (off_clock < 0 && report.clock_time_s >= OFF_AT) {
            off_clock = report.clock_time_s;
            settings->push(
                SettingsUpdate::from_record({{"overlay_states", overlay_states(false)}}));
        } else if (off_clock >= 0 && on_clock < 0 && report.clock_time_s >= ON_AT) {
            on_clock = report.clock_time_s;
            settings->push(SettingsUpdate::from_record({{"overlay_states", overlay_states(true)}}));
        }
    };
    test::LogCapture capture;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const test::PlayerThreadRun run =
        test::run_player_on_thread(std::move(params), {160, 120}, std::chrono::seconds(30));
    SDL_Quit();

    ASSERT_EQ(run.error, "");
    ASSERT_FALSE(run.timed_out) << "the player was still running after 30 s";
    ASSERT_EQ(run.result, 0);
    ASSERT_GE(off_clock, 0.0);
    ASSERT_GE(on_clock, 0.0);
    EXPECT_TRUE(capture.contains("Metronome disabled, removing instance."));
    EXPECT_TRUE(capture.contains("Metronome enabled, creating instance."));
    std::lock_guard<std::mutex> lock(heard.mutex);
    EXPECT_EQ(heard.opens, 2);
    EXPECT_EQ(heard.closes, 2);
    auto heard_between = [&](double from, double to) {
        int n = 0;
        for (double t : heard.sounding_at) n += (t >= from && t < to) ? 1 : 0;
        return n;
    };
    // The first count-in click sounded before the switch went off.
    EXPECT_GT(heard_between(0.0, off_clock + 0.05), 0);
    // Nothing sounded while it was off (the output was closed at the next tick).
    EXPECT_EQ(heard_between(off_clock + 0.1, on_clock), 0);
    // Back on: the rest of the count-in, then the work's own beats.
    const double first_count_in_after_on = WORK_START_S - BEAT_S;
    EXPECT_GT(heard_between(std::max(on_clock, first_count_in_after_on - 0.05), WORK_START_S), 0);
    EXPECT_GT(heard_between(WORK_START_S, 3.0), 0);
}

}  // namespace
}  // namespace tactline
