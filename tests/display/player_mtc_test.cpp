// The real player against a JACK server of the test's own on its dummy driver
// at 48 kHz (started, stopped and restarted here). In mtc mode, driven by
// `tactline-cli mtc-send` through a real MIDI port, on a video whose frames
// spell their own index: the frame on screen follows the sender while it
// runs, after it jumps back and after it locates while stopped; the
// controller's sync state follows; no count-in clicks; a second sender on the
// same port is followed. Standalone, the click and the film's sound open on
// the 48 kHz device, fall silent (and say so) when the server goes, and come
// back when it returns. A Machine Control Locate from a stopped workstation
// shows its frame.
#include <SDL.h>
#include <SDL_ttf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "playback/audio_manager.h"
#include "playback/mtc_decoder.h"
#include "playback/player.h"
#include "playback/portaudio_session.h"
#include "support/player_thread.h"
#include "support/sanitizer.h"
#include "support/test_support.h"

namespace tactline {
namespace {

constexpr test::PlayerWindowSize WINDOW{320, 240};
constexpr double FPS = 25.0;
// Settling time after the time code starts or jumps: a sequence to
// complete, the seek to be taken on the next tick, the MIDI system's latency.
constexpr double SETTLE_S = 0.3;
// Frames the picture may be off the sender's time code once settled. Under
// ThreadSanitizer the first seek of a run can take several times the settling
// time, so there each run is judged from the tick the picture first matches
// the sender (it must get there), within half a second after that.
constexpr bool SLOWED_BY_SANITIZER = test::THREAD_SANITIZER;
constexpr long long ALLOWED_GAP = SLOWED_BY_SANITIZER ? 12 : 1;

double steady_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A player in mtc mode on `video`, following mtc-send's port, without a click device.
PlayerParams mtc_params(const std::string& video, double fps) {
    PlayerParams params;
    params.video_path = video;
    params.frame_rate = fps;
    params.settings_update_queue = std::make_shared<SettingsUpdateQueue>();
    params.command_queue = std::make_shared<CommandQueue>();
    params.time_update_queue = std::make_shared<TimeUpdateQueue>();
    params.sync_mode = "mtc";
    params.mtc_port_name = "tactline-mtc-send:mtc";
    params.make_click_stream = [] { return std::unique_ptr<ClickStream>(); };
    return params;
}

// A player run in mtc mode with `tactline-cli mtc-send` beside it: the sender
// (arguments after "mtc-send", its output in `sent`) starts once the reader
// waits for its port, and the player is stopped when the sender ends.
struct SentRun {
    test::PlayerThreadRun run;
    bool sender_started = false;
    bool sender_done = false;
    int sender_status = -1;
};
SentRun run_with_sender(PlayerParams params, test::PlayerWindowSize window,
                        std::chrono::seconds limit, const test::LogCapture& log,
                        const std::vector<std::string>& send_args, const std::string& sent) {
    SentRun out;
    const auto commands = params.command_queue;
    std::vector<std::string> argv = {TACTLINE_CLI_PATH, "mtc-send"};
    argv.insert(argv.end(), send_args.begin(), send_args.end());
    std::unique_ptr<test::Child> sender;
    out.run = test::run_player_on_thread(std::move(params), window, limit, [&] {
        if (!sender && log.contains("[MTC Reader] Iniciando en el puerto")) {
            sender = std::make_unique<test::Child>(argv, sent);
            out.sender_started = true;
        }
        if (sender && !out.sender_done) {
            out.sender_status = sender->wait_for_exit(0.0);
            if (out.sender_status != -1) {
                out.sender_done = true;
                commands->push(PlayerCommand::stop());
            }
        }
    });
    return out;
}

// One 4/4 work at 2.0 s (beats 0.5 s apart) with one bar of count-in from
// 0.0 s: the sender's time crosses the whole count-in.
BeatmapPtr count_in_beatmap() {
    auto bm = std::make_shared<Beatmap>();
    bm->frame_rate = FPS;
    Work w;
    w.work_title = "Under time code";
    w.time_signature = {4, 4};
    w.placed = true;
    w.start_time_s = 2.0;
    w.count_in_bars = 1;
    w.duration_seconds = 2.0;
    Bar bar;
    bar.bar_number = 1;
    for (int p = 1; p <= 4; ++p) {
        Beat beat;
        beat.beat_in_bar = p;
        beat.display_beat_in_bar = p;
        beat.bar_number = 1;
        beat.tick = (p - 1) * 480;
        beat.time_s = 2.0 + (p - 1) * 0.5;
        bar.beats.push_back(beat);
    }
    w.bars.push_back(bar);
    bm->works.push_back(w);
    return bm;
}

ojson overlays_off_metronome_on() {
    ojson states = ojson::object();
    for (const char* key : {"title_overlay", "preroll_yellow_bar", "preroll_green_bar",
                            "preroll_counter", "smpte_overlay", "counter_overlay", "circle_overlay",
                            "time_signature_overlay", "marker_overlay"}) {
        states[key] = false;
    }
    states["audio_metronome"] = true;
    return states;
}

struct Seen {
    double at_s = 0.0;  // steady time the tick read the clock (about)
    long long frame = -1;
    std::optional<MtcStatus> status;
};

// The sender's time code (seconds) at a steady time, from its own account of
// the steps it sent; nullopt while it was not running.
struct SenderTimeline {
    struct Run {
        double at_s, from_s, seconds;
    };
    std::vector<Run> runs;
    // The run under way at `t`, once it has settled.
    std::optional<size_t> run_at(double t, double settle_s) const {
        for (size_t i = 0; i < runs.size(); ++i) {
            if (t >= runs[i].at_s + settle_s && t <= runs[i].at_s + runs[i].seconds) return i;
        }
        return std::nullopt;
    }
    std::optional<double> time_at(double t, double settle_s) const {
        const auto i = run_at(t, settle_s);
        if (!i) return std::nullopt;
        return runs[*i].from_s + (t - runs[*i].at_s);
    }
};

double timecode_seconds_25(const std::string& text) {
    const int h = std::stoi(text.substr(0, 2)), m = std::stoi(text.substr(3, 2));
    const int s = std::stoi(text.substr(6, 2)), f = std::stoi(text.substr(9, 2));
    return h * 3600 + m * 60 + s + f / FPS;
}

class PlayerMtcTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        if (!test::JackServer::available()) GTEST_SKIP() << "needs jackd (package jackd2)";
        video_ = (dir_ / "index.mp4").string();
        const auto made =
            test::run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "color=c=black:s=320x240:r=25:d=8,format=gray,"
                               "geq=lum='if(gt(bitand(N\\,pow(2\\,floor(X/40)))\\,0)\\,255\\,0)'",
                               "-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p", video_});
        ASSERT_EQ(made.status, 0) << made.err;

        jack_ = std::make_unique<test::JackServer>(dir_.path());
        ASSERT_TRUE(jack_->start());
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        if (TTF_WasInit()) TTF_Quit();
        SDL_Quit();
        // The audio system lets go of the server before it ends.
        portaudio_terminate();
        jack_.reset();
    }

    test::TempDir dir_;
    std::string video_;
    std::unique_ptr<test::JackServer> jack_;
};

TEST_F(PlayerMtcTest, PictureFollowsTheSendersTimeCodeThroughAJumpBackAndALocate) {
    PlayerParams params = mtc_params(video_, FPS);
    params.overlay_states = overlays_off_metronome_on();
    params.beatmap_data = count_in_beatmap();

    std::mutex seen_mutex;
    std::vector<Seen> seen;
    Seen pending;
    const auto updates = params.time_update_queue;
    params.on_frame_drawn = [&](const TickReport& report) {
        // The tick read the clock before it decoded and drew: compare the
        // sender's time at that moment, not the software renderer's delay.
        pending.at_s = steady_now() - report.decode_s - report.picture_s - report.overlays_s;
        pending.frame = test::read_frame_index(WINDOW);
    };
    params.on_tick = [&](const TickReport&) {
        while (auto u = updates->try_pop()) {
            if (u->mtc_status) pending.status = u->mtc_status;
        }
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.push_back(pending);
    };

    test::LogCapture log;
    // The reader waits for the sender's port; the sender gives it a second.
    const std::string sent = (dir_ / "sent.json").string();
    const SentRun sending =
        run_with_sender(std::move(params), WINDOW, std::chrono::seconds(60), log,
                        {"--port", "mtc", "--rate", "25", "--from", "00:00:01:00", "--seconds",
                         "2.5", "--then", "run:00:00:00:10@2", "--then", "silence:1", "--then",
                         "locate:00:00:06:00", "--then", "silence:1", "--lead-in", "1.5"},
                        sent);
    const test::PlayerThreadRun& run = sending.run;
    const bool sender_done = sending.sender_done;
    const int sender_status = sending.sender_status;
    ASSERT_EQ(run.error, "");

    ASSERT_TRUE(sender_done) << "mtc-send did not finish within 60 s (started: "
                             << sending.sender_started << ")\n"
                             << test::slurp(sent + ".err") << log.joined();
    ASSERT_EQ(sender_status, 0) << test::slurp(sent + ".err");
    ASSERT_EQ(run.result, 0) << log.joined();
    const std::string jack_log = test::slurp(dir_ / "jackd.log");
    ASSERT_TRUE(log.contains("✅ [MTC Reader] Puerto 'tactline-mtc-send:mtc' abierto exitosamente."))
        << log.joined();

    // mtc-send's account of the steps it sent.
    const std::string output = test::slurp(sent);
    const auto steps = nlohmann::json::parse(output);
    ASSERT_EQ(steps.size(), 6u) << output;
    SenderTimeline timeline;
    for (const auto& step : steps) {
        if (step["step"] == "run") {
            timeline.runs.push_back({step["at_s"].get<double>(),
                                     timecode_seconds_25(step["timecode"].get<std::string>()),
                                     step["seconds"].get<double>()});
        }
    }
    const double locate_at = steps[4]["at_s"].get<double>();
    const double end_at = steps[5]["at_s"].get<double>() + 1.0;
    const double second_run_end = timeline.runs[1].at_s + timeline.runs[1].seconds;

    std::lock_guard<std::mutex> lock(seen_mutex);
    int following = 0, after_jump = 0, after_locate = 0;
    long long largest_gap = 0;
    bool saw_locked = false, saw_lost = false;
    // A machine too loaded to deliver the time code for half a second shows
    // as a loss; the picture is judged again once the code has settled.
    double relocked_at = 0.0;
    int outages = 0;
    std::vector<bool> caught_up(timeline.runs.size(), false);
    for (const Seen& s : seen) {
        const bool lost = s.status && s.status->state == MtcSyncState::lost;
        if (lost && s.at_s < second_run_end) {
            relocked_at = s.at_s + SETTLE_S;
            ++outages;
        }
        if (s.at_s < relocked_at) continue;
        if (const auto sender_s = timeline.time_at(s.at_s, SETTLE_S)) {
            const auto expected = static_cast<long long>(*sender_s * FPS);
            const long long gap = std::llabs(s.frame - expected);
            if (SLOWED_BY_SANITIZER) {
                const size_t run = *timeline.run_at(s.at_s, SETTLE_S);
                if (!caught_up[run] && gap > 1) continue;
                caught_up[run] = true;
            }
            EXPECT_LE(gap, ALLOWED_GAP)
                << "frame " << s.frame << " while the sender was at " << *sender_s << " s";
            largest_gap = std::max(largest_gap, gap);
            ++following;
            if (s.at_s > timeline.runs[1].at_s) ++after_jump;
        }
        if (s.at_s > locate_at + SETTLE_S && s.at_s < end_at) {
            EXPECT_EQ(s.frame, static_cast<long long>(6.0 * FPS)) << "after the locate";
            ++after_locate;
        }
        if (s.status && s.status->state == MtcSyncState::locked && s.status->rate == MtcRate::fps25)
            saw_locked = true;
        if (s.status && s.status->state == MtcSyncState::lost &&
            s.at_s > second_run_end + MtcDecoder::MTC_LOSS_TIMEOUT_S) {
            saw_lost = true;
        }
    }
    std::printf(
        "ticks following the sender: %d (after the jump back: %d), largest gap: %lld "
        "frames; ticks after the locate: %d; ticks in a time-code outage: %d\n",
        following, after_jump, largest_gap, after_locate, outages);
    EXPECT_GT(following, 40) << "too few ticks while the sender ran";
    if (SLOWED_BY_SANITIZER) {
        for (size_t run = 0; run < caught_up.size(); ++run) {
            EXPECT_TRUE(caught_up[run])
                << "the picture never matched run " << run << " of the sender";
        }
    }
    EXPECT_LE(largest_gap, ALLOWED_GAP) << "JACK server:\n"
                                        << jack_log << "\nplayer:\n"
                                        << log.joined();
    EXPECT_GT(after_jump, 20) << "too few ticks after the jump back";
    EXPECT_GT(after_locate, 5) << "too few ticks after the locate";
    EXPECT_TRUE(saw_locked);
    EXPECT_TRUE(saw_lost);
    EXPECT_TRUE(log.contains("   -> 📍 [MTC] Full-frame locate: 00:00:06:00 (6.000s)"));
    // The count-in from 0.0 s to 2.0 s was crossed while running: not one click.
    EXPECT_FALSE(log.contains("Pre-roll Click Played")) << log.joined();
}

// A workstation restarted: its sender ends (taking its port with it) and a new
// one comes up on the same port name. The reader waits for the port by name
// and the player follows the second sender without being relaunched.
TEST_F(PlayerMtcTest, FollowsASecondSenderOnTheSamePortWithoutARelaunch) {
    PlayerParams params;
    params.video_path = video_;
    params.frame_rate = FPS;
    params.overlay_states = overlays_off_metronome_on();
    params.beatmap_data = count_in_beatmap();
    params.settings_update_queue = std::make_shared<SettingsUpdateQueue>();
    params.command_queue = std::make_shared<CommandQueue>();
    params.time_update_queue = std::make_shared<TimeUpdateQueue>();
    params.sync_mode = "mtc";
    params.mtc_port_name = "tactline-mtc-send:mtc";
    params.make_click_stream = [] { return std::unique_ptr<ClickStream>(); };
    std::atomic<double> clock_s{0.0};
    // The last clock time short of the second sender's: where the clock
    // stood once the first went quiet. Taken on the player's own ticks, so a
    // late pump of this thread cannot read the second sender's time instead.
    std::atomic<double> first_reached_s{0.0};
    std::atomic<bool> port_reported_missing{false};
    const auto updates = params.time_update_queue;
    params.on_tick = [&](const TickReport& report) {
        clock_s = report.clock_time_s;
        if (report.clock_time_s < 4.5) first_reached_s = report.clock_time_s;
        while (auto u = updates->try_pop()) {
            if (u->missing_mtc_port == "tactline-mtc-send:mtc") port_reported_missing = true;
        }
    };

    test::LogCapture log;
    const auto commands = params.command_queue;
    const auto sender_args = [](const char* from) {
        return std::vector<std::string>{TACTLINE_CLI_PATH, "mtc-send", "--port",    "mtc",
                                        "--rate",          "25",       "--from",    from,
                                        "--seconds",       "1.5",      "--lead-in", "1.5"};
    };
    std::unique_ptr<test::Child> first, second;
    int first_status = -1, second_status = -1;
    std::chrono::steady_clock::time_point second_ended;
    bool stop_sent = false;
    const test::PlayerThreadRun run =
        test::run_player_on_thread(std::move(params), WINDOW, std::chrono::seconds(60), [&] {
            if (!first && log.contains("[MTC Reader] Iniciando en el puerto")) {
                first = std::make_unique<test::Child>(sender_args("00:00:01:00"),
                                                      (dir_ / "first.json").string());
            }
            if (first && first_status == -1) first_status = first->wait_for_exit(0.0);
            // The second sender once the reader has noticed the first one's port
            // is gone; its lead-in keeps the clock on the first's last frame.
            if (first_status != -1 && !second && log.contains("went away; waiting for it")) {
                second = std::make_unique<test::Child>(sender_args("00:00:05:00"),
                                                       (dir_ / "second.json").string());
            }
            if (second && second_status == -1) {
                second_status = second->wait_for_exit(0.0);
                if (second_status != -1) second_ended = std::chrono::steady_clock::now();
            }
            // The clock holds the sender's last frame once it goes quiet; on a
            // loaded machine the ticks that show it can trail the sender's exit.
            if (second_status != -1 && !stop_sent &&
                std::chrono::steady_clock::now() - second_ended > std::chrono::milliseconds(800)) {
                commands->push(PlayerCommand::stop());
                stop_sent = true;
            }
        });
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(first_status, 0) << test::slurp(dir_ / "first.json.err") << log.joined();
    ASSERT_EQ(second_status, 0) << test::slurp(dir_ / "second.json.err") << log.joined();
    EXPECT_EQ(log.count("✅ [MTC Reader] Puerto 'tactline-mtc-send:mtc' abierto exitosamente."), 2)
        << log.joined();
    EXPECT_TRUE(port_reported_missing.load());
    // The first sender ran from 1.0 s for 1.5 s, the second from 5.0 s.
    EXPECT_NEAR(first_reached_s.load(), 2.5, 0.3);
    EXPECT_NEAR(clock_s.load(), 6.5, 0.3) << log.joined();
}

// The loudest sample a client's output port sends while this listens.
class PortListener {
public:
    explicit PortListener(const std::string& source) {
        client_ = jack_client_open("tactline-test-ear", JackNoStartServer, nullptr);
        if (!client_) return;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &PortListener::process, this);
        connected_ = in_ && jack_activate(client_) == 0 &&
                     jack_connect(client_, source.c_str(), jack_port_name(in_)) == 0;
    }
    ~PortListener() {
        if (!client_) return;
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    bool connected() const { return connected_; }
    float peak() const { return peak_.load(); }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<PortListener*>(arg);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_, frames));
        float peak = self->peak_.load();
        for (jack_nframes_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(in[i]));
        self->peak_ = peak;
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    bool connected_ = false;
    std::atomic<float> peak_{0.0f};
};

// The film norm's 48 kHz used to refuse both streams ("Invalid sample rate").
// They open at the device's rate; when the server goes both fall silent, the
// time updates say why and the player plays on; when it is started again both
// come back (through clients of the player's own: PortAudio cannot take up a
// server started again within the process), and the player ends cleanly.
TEST_F(PlayerMtcTest, ClickAndFilmSoundComeBackWhenTheServerReturns) {
    const std::string video = (dir_ / "tone.mp4").string();
    const auto made =
        test::run_command({"ffmpeg",    "-v",      "error", "-y",
                           "-f",        "lavfi",   "-i",    "color=c=gray:s=320x240:r=25:d=40",
                           "-f",        "lavfi",   "-i",    "sine=frequency=440:duration=40",
                           "-c:v",      "libx264", "-g",    "25",
                           "-pix_fmt",  "yuv420p", "-c:a",  "aac",
                           "-shortest", video});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto cache = get_or_create_audio_cache(video, {});
    ASSERT_TRUE(cache.has_value());

    PlayerParams params;
    params.video_path = video;
    params.audio_cache_path = *cache;
    params.frame_rate = FPS;
    params.overlay_states = overlays_off_metronome_on();
    params.beatmap_data = count_in_beatmap();
    params.settings_update_queue = std::make_shared<SettingsUpdateQueue>();
    params.command_queue = std::make_shared<CommandQueue>();
    params.time_update_queue = std::make_shared<TimeUpdateQueue>();
    const auto updates = params.time_update_queue;
    const auto commands = params.command_queue;

    test::LogCapture log;
    enum class Phase { playing, server_gone, server_back, listening, done } phase = Phase::playing;
    std::unique_ptr<PortListener> ear;
    bool ear_connected = false;
    float heard_peak = 0.0f;
    double phase_from_s = steady_now();
    double playing_since_s = -1.0;
    std::string silent_click, silent_sound;
    std::string click, sound;
    bool heard_from_player = false;
    double back_after_s = -1.0;
    bool failed_to_restart = false;
    const test::PlayerThreadRun run =
        test::run_player_on_thread(std::move(params), WINDOW, std::chrono::seconds(60), [&] {
            // The latest time update speaks until the next one (the pump
            // runs more often than the player ticks).
            while (auto u = updates->try_pop()) {
                click = u->click_silence;
                sound = u->sound_silence;
                heard_from_player = true;
            }
            const bool both_sound = heard_from_player && click.empty() && sound.empty();
            const bool both_silent = heard_from_player && !click.empty() && !sound.empty();
            const double now = steady_now();
            switch (phase) {
                case Phase::playing:
                    if (!both_sound) {
                        playing_since_s = -1.0;
                    } else if (playing_since_s < 0.0) {
                        playing_since_s = now;
                    } else if (now - playing_since_s > 2.0) {
                        jack_->stop();  // the server goes away mid-play
                        phase = Phase::server_gone;
                        phase_from_s = now;
                    }
                    break;
                case Phase::server_gone:
                    if (both_silent) {
                        silent_click = click;
                        silent_sound = sound;
                        failed_to_restart = !jack_->start();
                        phase = Phase::server_back;
                        phase_from_s = steady_now();
                    }
                    break;
                case Phase::server_back:
                    if (both_sound) {
                        back_after_s = now - phase_from_s;
                        // Named as sounding is not enough: the film's tone must reach the server.
                        ear = std::make_unique<PortListener>("tactline-film-sound:out_1");
                        ear_connected = ear->connected();
                        phase = Phase::listening;
                        phase_from_s = now;
                    }
                    break;
                case Phase::listening:
                    if (now - phase_from_s > 1.0) {
                        heard_peak = ear->peak();
                        ear.reset();
                        phase = Phase::done;
                        commands->push(PlayerCommand::stop());
                    }
                    break;
                case Phase::done:
                    break;
            }
            if (phase != Phase::done && now - phase_from_s > 15.0) {
                phase = Phase::done;
                commands->push(PlayerCommand::stop());
            }
        });
    ASSERT_EQ(run.error, "");
    ASSERT_FALSE(failed_to_restart);
    EXPECT_TRUE(log.contains("✅ [Metronome] Audio stream started.")) << log.joined();
    EXPECT_FALSE(log.contains("Invalid sample rate")) << log.joined();
    EXPECT_FALSE(silent_click.empty()) << log.joined();
    EXPECT_FALSE(silent_sound.empty()) << log.joined();
    EXPECT_GE(back_after_s, 0.0) << "neither came back; click: " << click
                                 << "; film sound: " << sound << "\n"
                                 << log.joined();
    EXPECT_TRUE(ear_connected);
    EXPECT_GT(heard_peak, 0.05f);  // ffmpeg's sine is at one eighth of full scale
    EXPECT_EQ(run.result, 0) << log.joined();
    std::printf(
        "[ silent ] click: %s; film sound: %s\n[ back ] both sound %.2f s after the "
        "server started again; film sound peak %.2f\n",
        silent_click.c_str(), silent_sound.c_str(), back_after_s, heard_peak);
}

// A workstation at 23.976 sends rate code 24 with its quarter frames at the
// true rate; a project counting labels at 23.976 (origin: the video's first
// frame shown as 01:00:00:00) shows source frame 14400 at 01:10:00:00 and
// stays within a frame of the sender for a minute, where converting at 24
// fell behind by about 1.4 frames a minute.
TEST_F(PlayerMtcTest, PulledDownTimeCodeStaysOnItsFrameForAMinute) {
    constexpr double TRUE_FPS = 24000.0 / 1001.0;
    constexpr double RUN_S = 61.0;
    constexpr test::PlayerWindowSize WIDE{640, 240};
    const std::string reel = (dir_ / "reel.mp4").string();
    const auto made = test::run_command(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "color=c=black:s=640x16:r=24000/1001:d=666,format=gray,"
         "geq=lum='if(gt(bitand(N\\,pow(2\\,floor(X/40)))\\,0)\\,255\\,0)'",
         "-c:v", "libx264", "-preset", "ultrafast", "-g", "24", "-pix_fmt", "yuv420p", reel});
    ASSERT_EQ(made.status, 0) << made.err;

    PlayerParams params = mtc_params(reel, 23.976);
    params.timecode_counting = TimecodeCounting::label;
    params.overlay_states = overlays_off_metronome_on();
    params.overlay_states["audio_metronome"] = false;
    params.animation_params["smpte_origin_video_time"] = "00:00:00:00";
    params.animation_params["smpte_origin_display_time"] = "01:00:00:00";
    auto beatmap = std::make_shared<Beatmap>();
    beatmap->frame_rate = 23.976;
    beatmap->timecode_counting = TimecodeCounting::label;
    params.beatmap_data = beatmap;

    std::mutex seen_mutex;
    std::vector<Seen> seen;
    Seen pending;
    params.on_frame_drawn = [&](const TickReport& report) {
        pending.at_s = steady_now() - report.decode_s - report.picture_s - report.overlays_s;
        pending.frame = test::read_frame_index(WIDE, 16, 640);
    };
    params.on_tick = [&](const TickReport&) {
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.push_back(pending);
    };

    test::LogCapture log;
    const std::string sent = (dir_ / "sent_23976.json").string();
    const SentRun sending =
        run_with_sender(std::move(params), WIDE, std::chrono::seconds(120), log,
                        {"--port", "mtc", "--rate", "23.976", "--from", "01:10:00:00", "--seconds",
                         std::to_string(RUN_S), "--lead-in", "1.5"},
                        sent);
    const test::PlayerThreadRun& run = sending.run;
    const bool sender_done = sending.sender_done;
    const int sender_status = sending.sender_status;
    ASSERT_EQ(run.error, "");
    ASSERT_TRUE(sender_done) << test::slurp(sent + ".err") << log.joined();
    ASSERT_EQ(sender_status, 0) << test::slurp(sent + ".err");
    ASSERT_EQ(run.result, 0) << log.joined();
    EXPECT_FALSE(log.contains("Incoming time code runs at")) << log.joined();

    const auto steps = nlohmann::json::parse(test::slurp(sent));
    ASSERT_EQ(steps.size(), 2u);
    const double run_at = steps[1]["at_s"].get<double>();
    // Video seconds of the sender's label at a steady time: 01:10:00:00 is
    // 14400 frames after the origin, and the labels run at the true rate.
    auto expected_frame = [&](double t) {
        return static_cast<long long>((600.6 + (t - run_at)) * TRUE_FPS + 1e-9);
    };

    // Signed gaps (picture minus sender) in the first and the last seconds of
    // the run: their medians, so that a tick the loaded machine delays does
    // not decide; drifting would move the late median away from the early one.
    std::lock_guard<std::mutex> lock(seen_mutex);
    std::vector<long long> early, late;
    for (const Seen& s : seen) {
        const double into = s.at_s - run_at;
        const long long gap = s.frame - expected_frame(s.at_s);
        if (into >= SETTLE_S && into < SETTLE_S + 2.0) early.push_back(gap);
        if (into >= RUN_S - 2.0 && into <= RUN_S) late.push_back(gap);
    }
    ASSERT_GT(early.size(), 10u);
    ASSERT_GT(late.size(), 10u) << "no ticks after a minute of sending";
    auto median = [](std::vector<long long> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const long long early_gap = median(early);
    const long long late_gap = median(late);
    std::printf("median gap in the first seconds: %lld frames; after a minute: %lld frames\n",
                early_gap, late_gap);
    EXPECT_LE(std::llabs(early_gap), ALLOWED_GAP);
    EXPECT_LE(std::llabs(late_gap), ALLOWED_GAP);
    EXPECT_LE(std::llabs(late_gap - early_gap), 1);
}

// A stopped workstation locates the picture with MIDI Machine Control: the
// player follows a MIDI port of the test's own (through the JACK server), no
// time code is running, and an MMC Locate to 01:00:10:00 (25 fps code) on a
// project whose origin shows video 0 as 01:00:05:00 puts frame 125 on screen
// and keeps it there, stopped.
TEST_F(PlayerMtcTest, MachineControlLocateShowsThatFrameWhileStopped) {
    RtMidiOut out(RtMidi::UNIX_JACK, "tactline-mmc-test");
    out.openVirtualPort("mmc");
    PlayerParams params = mtc_params(video_, FPS);
    params.mtc_port_name = "tactline-mmc-test:mmc";
    params.overlay_states = overlays_off_metronome_on();
    params.overlay_states["audio_metronome"] = false;
    params.animation_params["smpte_origin_video_time"] = "00:00:00:00";
    params.animation_params["smpte_origin_display_time"] = "01:00:05:00";

    struct Tick {
        long long frame;
        bool paused;
    };
    std::mutex ticks_mutex;
    std::vector<Tick> ticks;
    params.on_frame_drawn = [&](const TickReport& report) {
        const long long frame = test::read_frame_index(WINDOW);
        std::lock_guard<std::mutex> lock(ticks_mutex);
        ticks.push_back({frame, report.paused});
    };
    const auto commands = params.command_queue;
    test::LogCapture log;
    bool sent = false;
    size_t sent_at_tick = 0;
    const std::vector<unsigned char> locate = {0xF0, 0x7F, 0x7F, 0x06, 0x44, 0x06, 0x01,
                                               0x21, 0x00, 0x0A, 0x00, 0x00, 0xF7};
    const test::PlayerThreadRun run =
        test::run_player_on_thread(std::move(params), WINDOW, std::chrono::seconds(60), [&] {
            std::lock_guard<std::mutex> lock(ticks_mutex);
            if (!sent && log.contains("abierto exitosamente") && ticks.size() > 5) {
                out.sendMessage(&locate);
                sent = true;
                sent_at_tick = ticks.size();
            }
            // Well after the locate: a second's worth of ticks.
            if (sent && ticks.size() > sent_at_tick + 25) commands->push(PlayerCommand::stop());
        });
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.result, 0) << log.joined();
    ASSERT_TRUE(sent) << log.joined();
    EXPECT_TRUE(log.contains("   -> 📍 [MMC] Locate: 01:00:10:00 (5.000s)")) << log.joined();

    std::lock_guard<std::mutex> lock(ticks_mutex);
    for (size_t i = 0; i < sent_at_tick; ++i) EXPECT_EQ(ticks[i].frame, 0) << "tick " << i;
    // The last ten ticks: the located frame, still stopped.
    ASSERT_GT(ticks.size(), 10u);
    for (size_t i = ticks.size() - 10; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].frame, 125) << "tick " << i;
        EXPECT_TRUE(ticks[i].paused) << "tick " << i;
    }
}

}  // namespace
}  // namespace tactline
