// The real player in an SDL window under Xvfb with Mesa's software GL, on a
// generated video whose frames spell their own index in eight binary stripes.
#include "playback/player.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "playback/audio_manager.h"
#include "support/player_thread.h"
#include "support/qt_app.h"
#include "support/test_support.h"
#include "windows/player_controller.h"

namespace tactline {
namespace {

constexpr int VIDEO_W = 320;
constexpr int VIDEO_H = 240;
constexpr test::PlayerWindowSize WINDOW{VIDEO_W, VIDEO_H};
constexpr double FPS = 24.0;
constexpr int FRAME_COUNT = 72;  // 3 s
constexpr double OFFSET_S = 3600.0;

// What one drawn tick showed and said.
struct TickSeen {
    TickReport report;
    long long read_back = -1;  // the frame index spelled by the window's pixels
    std::vector<TimeUpdate> updates;
};

struct PlayerRun {
    int result = -1;
    std::vector<TickSeen> ticks;
    std::vector<std::string> log_lines;
    bool timed_out = false;
    bool has(const std::string& fragment) const {
        for (const auto& l : log_lines) {
            if (l.find(fragment) != std::string::npos) return true;
        }
        return false;
    }
};

// A frame-index video of `seconds` at 24 fps, `bits` stripes wide.
// `grain` adds that much noise to every pixel, which the stripes' threshold
// ignores but which makes every frame costly to decode.
std::string make_index_video(const test::TempDir& dir, const std::string& name, int bits,
                             int seconds, int keyframe_interval = 12, int grain = 0) {
    const std::string path = (dir / name).string();
    const std::string source =
        "color=c=black:s=" + std::to_string(40 * bits) + "x240:r=24:d=" + std::to_string(seconds) +
        ",format=gray,"
        "geq=lum='if(gt(bitand(N\\,pow(2\\,floor(X/40)))\\,0)\\,255\\,0)'" +
        (grain > 0 ? ",noise=alls=" + std::to_string(grain) + ":allf=t" : "");
    const auto made = test::run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                                         "-c:v", "libx264", "-g", std::to_string(keyframe_interval),
                                         "-pix_fmt", "yuv420p", path});
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
}

ojson all_overlays_off() {
    ojson states = ojson::object();
    for (const char* key : {"title_overlay", "preroll_yellow_bar", "preroll_green_bar",
                            "preroll_counter", "smpte_overlay", "counter_overlay", "circle_overlay",
                            "time_signature_overlay", "marker_overlay", "audio_metronome"}) {
        states[key] = false;
    }
    return states;
}

class PlayerDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        dir_ = new test::TempDir();
        video_ = make_index_video(*dir_, "index.mp4", 8, 3);
        // Long enough for seeks ten seconds apart; ten stripes count to 1023.
        long_video_ = make_index_video(*dir_, "long_index.mp4", LONG_BITS, LONG_SECONDS);
        // One key frame only: every seek decodes from the very first frame,
        // and each frame is slow to decode.
        one_gop_video_ =
            make_index_video(*dir_, "one_gop_index.mp4", LONG_BITS, LONG_SECONDS, 1000, 30);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        if (TTF_WasInit()) TTF_Quit();
        SDL_Quit();
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }

    static PlayerParams base_params() {
        PlayerParams params;
        params.video_path = video_;
        params.frame_rate = FPS;
        params.overlay_states = all_overlays_off();
        params.animation_params["smpte_origin_video_time"] = "00:00:00:00";
        params.animation_params["smpte_origin_display_time"] = "01:00:00:00";
        params.settings_update_queue = std::make_shared<SettingsUpdateQueue>();
        params.command_queue = std::make_shared<CommandQueue>();
        params.time_update_queue = std::make_shared<TimeUpdateQueue>();
        return params;
    }

    // Runs the player on its own thread as the launcher does. `each_tick`
    // runs on the player thread after every drawn tick (it may queue commands).
    // `each_pump` runs on the test's thread about sixty times a second
    // (where widgets live).
    static PlayerRun run_player(PlayerParams params,
                                std::function<void(const TickSeen&)> each_tick = {},
                                int index_bits = 8, int video_w = VIDEO_W,
                                const std::function<void()>& each_pump = {}) {
        PlayerRun run;
        const auto updates = params.time_update_queue;
        long long pending_read_back = -1;
        params.on_frame_drawn = [&](const TickReport&) {
            pending_read_back = test::read_frame_index(WINDOW, index_bits, video_w);
        };
        params.on_tick = [&, updates](const TickReport& report) {
            TickSeen seen{report, pending_read_back, {}};
            while (auto u = updates->try_pop()) seen.updates.push_back(*u);
            run.ticks.push_back(seen);
            if (each_tick) each_tick(run.ticks.back());
        };
        test::LogCapture capture;
        // A player that never ends is a failure, not a hang of the suite.
        const test::PlayerThreadRun thread_run = test::run_player_on_thread(
            std::move(params), WINDOW, std::chrono::seconds(30), each_pump);
        EXPECT_EQ(thread_run.error, "");
        run.result = thread_run.result;
        run.timed_out = thread_run.timed_out;
        run.log_lines = capture.lines();
        return run;
    }

    static constexpr int LONG_BITS = 10;
    static constexpr int LONG_SECONDS = 16;
    static test::TempDir* dir_;
    static std::string video_;
    static std::string long_video_;
    static std::string one_gop_video_;
};

test::TempDir* PlayerDisplayTest::dir_ = nullptr;
std::string PlayerDisplayTest::video_;
std::string PlayerDisplayTest::long_video_;
std::string PlayerDisplayTest::one_gop_video_;

TEST_F(PlayerDisplayTest, CommandsApplyOnePerTickInOrderAndSeeksShowFrameTruncTimesFps) {
    struct SeekCase {
        double target_s;
        long long frame;
    };
    const SeekCase cases[] = {
        {0.5, 12}, {1.0, 24}, {1.99, 47}, {1.0 / 3.0, 8}, {100.0, 69}, {-3.0, 0}, {2.5, 60},
    };
    PlayerParams params = base_params();
    // A pause, then each seek after the tick of the one before (seeks pending
    // together are merged: see below), then stop.
    params.command_queue->push(PlayerCommand::toggle_pause());
    const auto commands = params.command_queue;
    size_t next = 0;
    const PlayerRun run = run_player(std::move(params), [&](const TickSeen&) {
        if (next < std::size(cases)) {
            commands->push(PlayerCommand::seek(cases[next++].target_s));
        } else if (next++ == std::size(cases)) {
            commands->push(PlayerCommand::stop());
        }
    });
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.has("🛑 Stop command received. Shutting down player."));

    // One drawn tick for the pause and one per seek; the stop tick draws nothing.
    ASSERT_EQ(run.ticks.size(), 1 + std::size(cases));
    EXPECT_EQ(run.ticks[0].read_back, 0);
    EXPECT_TRUE(run.ticks[0].report.paused);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TickSeen& tick = run.ticks[i + 1];
        const SeekCase& c = cases[i];
        SCOPED_TRACE("seek to " + std::to_string(c.target_s));
        EXPECT_EQ(tick.read_back, c.frame);
        EXPECT_EQ(tick.report.frame_index, c.frame);
        EXPECT_DOUBLE_EQ(tick.report.frame_time_s, c.frame / FPS);
        // The seek's own update carries the (clamped) clock time, then the
        // tick's carries the frame time; both paused, both with the offset.
        ASSERT_EQ(tick.updates.size(), 2u);
        const double clamped = std::max(0.0, std::min(c.target_s, FRAME_COUNT / FPS - 0.1));
        EXPECT_DOUBLE_EQ(tick.updates[0].display_time_s, clamped + OFFSET_S);
        EXPECT_DOUBLE_EQ(tick.updates[1].display_time_s, c.frame / FPS + OFFSET_S);
        EXPECT_TRUE(tick.updates[0].paused);
        EXPECT_TRUE(tick.updates[1].paused);
    }
}

// Seeks used to queue up behind a slow one (reverse time code, a fast jog),
// each costing a backward decode: those pending together are one seek, the
// latest wins; other commands around them keep their order.
TEST_F(PlayerDisplayTest, SeeksPendingTogetherAreMergedIntoTheLatest) {
    PlayerParams params = base_params();
    params.command_queue->push(PlayerCommand::toggle_pause());
    for (double t : {0.5, 1.0, 2.0, 1.5}) params.command_queue->push(PlayerCommand::seek(t));
    params.command_queue->push(PlayerCommand::seek_forward());
    params.command_queue->push(PlayerCommand::stop());
    const PlayerRun run = run_player(std::move(params));
    ASSERT_FALSE(run.timed_out);
    // The pause, one merged seek, the forward step; the stop draws nothing.
    ASSERT_EQ(run.ticks.size(), 3u);
    EXPECT_EQ(run.ticks[1].report.frame_index, 36);  // 1.5 s
    EXPECT_EQ(run.ticks[2].report.frame_index, 69);  // clamped to the end
    int seeks = 0;
    for (const auto& line : run.log_lines)
        seeks += line.rfind("▶️ [Player] Seeking to", 0) == 0;
    EXPECT_EQ(seeks, 2);
}

TEST_F(PlayerDisplayTest, PausedTicksKeepTheFrameAndPushPausedUpdates) {
    PlayerParams params = base_params();
    params.command_queue->push(PlayerCommand::toggle_pause());
    params.command_queue->push(PlayerCommand::seek(1.5));
    const auto settings = params.settings_update_queue;
    const auto commands = params.command_queue;
    const PlayerRun run = run_player(std::move(params), [&](const TickSeen& tick) {
        // A new timecode origin arrives mid-pause; the picture must not move.
        if (tick.report.tick == 6) {
            SettingsUpdate update;
            update.animation_params = ojson{{"smpte_origin_video_time", "00:00:00:00"},
                                            {"smpte_origin_display_time", "00:00:10:00.40"}};
            settings->push(update);
        }
        if (tick.report.tick == 12) commands->push(PlayerCommand::stop());
    });
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.ticks.size(), 12u);
    for (size_t i = 2; i < run.ticks.size(); ++i) {
        const TickSeen& tick = run.ticks[i];
        SCOPED_TRACE("tick " + std::to_string(tick.report.tick));
        EXPECT_EQ(tick.read_back, 36);
        ASSERT_EQ(tick.updates.size(), 1u);
        EXPECT_TRUE(tick.updates[0].paused);
        // Ticks from the seventh on use the new origin: 10 s and 40 subframes.
        const double offset = tick.report.tick >= 7 ? 10.0 + 40.0 / 80.0 / FPS : OFFSET_S;
        EXPECT_DOUBLE_EQ(tick.updates[0].display_time_s, 1.5 + offset);
    }
    EXPECT_TRUE(run.has("  -> Animation parameters updated. Recalculating timecode offset."));
}

TEST_F(PlayerDisplayTest, PlaybackStartsByItselfAndTheEndOfFileEndsThePlayer) {
    PlayerParams params = base_params();
    params.command_queue->push(PlayerCommand::seek(2.5));
    const PlayerRun run = run_player(std::move(params));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.has("✅ Player main loop finished."));
    EXPECT_TRUE(run.has("   -> Contexto GL eliminado."));
    ASSERT_FALSE(run.ticks.empty());

    // The start pushes an update that is not paused, before any command.
    ASSERT_FALSE(run.ticks[0].updates.empty());
    EXPECT_FALSE(run.ticks[0].updates[0].paused);
    EXPECT_GE(run.ticks[0].updates[0].display_time_s, OFFSET_S);
    EXPECT_LT(run.ticks[0].updates[0].display_time_s, OFFSET_S + 1.0);

    long long previous = -1;
    for (const TickSeen& tick : run.ticks) {
        EXPECT_FALSE(tick.report.paused);
        EXPECT_EQ(tick.read_back, tick.report.frame_index);
        EXPECT_GE(tick.read_back, previous) << "playback never goes backwards";
        previous = tick.read_back;
    }
    // The seek landed at frame 60 (and played on); the last frame stayed to the end.
    EXPECT_GE(run.ticks.front().read_back, 60);
    EXPECT_EQ(run.ticks.back().read_back, FRAME_COUNT - 1);
}

TEST_F(PlayerDisplayTest, ASoundtrackWithoutASoundCardLeavesThePlayerPlayingSilently) {
    PlayerParams params = base_params();
    params.audio_cache_path = *dir_ / "index.mp4.22050hz.mono.npy";
    ASSERT_TRUE(
        write_audio_cache(*params.audio_cache_path, std::vector<float>(22050, 0.0f), 22050, 1));
    params.command_queue->push(PlayerCommand::seek(2.6));
    const PlayerRun run = run_player(std::move(params));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.has("🎧 Loading audio from cache file: index.mp4.22050hz.mono.npy"));
    EXPECT_TRUE(run.has("✅ Audio loaded from cache (duration: 1.00s)."));
    EXPECT_TRUE(run.has("✅ Player main loop finished."));
    ASSERT_FALSE(run.ticks.empty());
    EXPECT_EQ(run.ticks.back().read_back, FRAME_COUNT - 1);
}

TEST_F(PlayerDisplayTest, LiveBeatmapReplacementChangesTheActiveWorkWithOverlaysDrawn) {
    PlayerParams params = base_params();
    params.overlay_states = ojson::object();  // every overlay on (no metronome: no sound card)
    params.overlay_states["audio_metronome"] = false;
    Beatmap beatmap;
    Work work;
    work.work_title = "Opening_Titles";
    work.placed = true;
    work.start_time_s = 0.5;
    work.duration_seconds = 2.0;
    for (int bar = 0; bar < 2; ++bar) {
        Bar b;
        b.bar_number = bar + 1;
        for (int beat = 0; beat < 4; ++beat) {
            Beat x;
            x.beat_in_bar = beat + 1;
            x.display_beat_in_bar = beat + 1;
            x.bar_number = bar + 1;
            x.time_s = 0.5 + bar * 1.0 + beat * 0.25;
            b.beats.push_back(x);
        }
        work.bars.push_back(b);
    }
    beatmap.works.push_back(work);

    params.command_queue->push(PlayerCommand::toggle_pause());
    params.command_queue->push(PlayerCommand::seek(1.0));
    params.command_queue->push(
        PlayerCommand::update_beatmap(std::make_shared<const Beatmap>(beatmap)));
    params.command_queue->push(PlayerCommand::update_beatmap(std::make_shared<const Beatmap>()));
    params.command_queue->push(PlayerCommand::stop());
    const PlayerRun run = run_player(std::move(params));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.result, 0);
    ASSERT_EQ(run.ticks.size(), 4u);
    EXPECT_TRUE(run.has("🔥 [Player] Live beatmap update received."));
    EXPECT_TRUE(run.has("Active work changed from '' to: 'Opening_Titles'"));
    // An empty replacement leaves no active work behind.
    EXPECT_TRUE(run.has("Active work changed from 'Opening_Titles' to: ''"));
    ASSERT_EQ(run.ticks[2].updates.size(), 2u);
    EXPECT_DOUBLE_EQ(run.ticks[2].updates[0].display_time_s, 1.0 + OFFSET_S);
    EXPECT_TRUE(run.has("🧹 Cleaning up font texture cache..."));
}

TEST_F(PlayerDisplayTest, StartUpFailuresReleaseEverythingAndReturnOne) {
    struct FailureCase {
        const char* name;
        std::function<void(PlayerParams&)> spoil;
        const char* log_line;
    };
    const FailureCase cases[] = {
        {"video that does not open",
         [](PlayerParams& p) { p.video_path = "/nonexistent/take 1.mp4"; },
         "❌ Error initializing video player: No se pudo abrir el video: /nonexistent/take 1.mp4"},
        {"no video at all", [](PlayerParams& p) { p.video_path.reset(); },
         "❌ Error initializing video player: "},
        {"soundtrack cache that is not one",
         [](PlayerParams& p) {
             p.audio_cache_path = *dir_ / "garbage.npy";
             test::write_text(*p.audio_cache_path, "not samples");
         },
         "❌ Error initializing video player: unreadable audio cache file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerParams params = base_params();
        c.spoil(params);
        const PlayerRun run = run_player(std::move(params));
        EXPECT_EQ(run.result, 1);
        EXPECT_TRUE(run.ticks.empty());
        EXPECT_TRUE(run.has(c.log_line));
        EXPECT_TRUE(run.has("   -> Contexto GL eliminado."));
    }
}

// Takes clicks and plays nothing: the scheduler runs as with a device.
class QuietClickStream : public ClickStream {
public:
    std::optional<std::string> open(AudioMetronome&) override { return std::nullopt; }
    void close() override {}
    std::optional<std::string> warm_up() override { return std::nullopt; }
};

// Switches the click on with a quiet stream and keeps every click the
// metronome queues: its beat time and the clock time it was queued at.
struct ClickRecorder {
    std::mutex mutex;
    std::vector<std::pair<double, double>> clicks;

    void attach(PlayerParams& params) {
        params.overlay_states["audio_metronome"] = true;
        params.make_click_stream = [] { return std::make_unique<QuietClickStream>(); };
        params.on_click = [this](double beat_s, double queued_s) {
            std::lock_guard<std::mutex> lock(mutex);
            clicks.emplace_back(beat_s, queued_s);
        };
    }
    std::vector<std::pair<double, double>> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return clicks;
    }
};

// One 4/4 work over the whole long video whose beats fall half a frame after
// a frame start: beats every 0.5 s from 1/48 s, bars of 2 s.
BeatmapPtr half_frame_beatmap(double seconds) {
    auto beatmap = std::make_shared<Beatmap>();
    beatmap->frame_rate = FPS;
    Work work;
    work.work_title = "Between_Frames";
    work.placed = true;
    work.start_time_s = 0.5 / FPS;
    work.duration_seconds = seconds - 1.0;
    for (int bar = 0; bar * 2.0 < work.duration_seconds; ++bar) {
        Bar b;
        b.bar_number = bar + 1;
        for (int beat = 0; beat < 4; ++beat) {
            Beat x;
            x.bar_number = bar + 1;
            x.beat_in_bar = x.display_beat_in_bar = beat + 1;
            x.time_s = work.start_time_s + bar * 2.0 + beat * 0.5;
            b.beats.push_back(x);
        }
        work.bars.push_back(b);
    }
    beatmap->works.push_back(work);
    return beatmap;
}

// Play 3 s, seek back to 0.5 s, forward to 12 s, back with the controller's
// rewind, jump to a bar whose downbeat lies between two frames (playing,
// then paused): every seek's tick shows its frame and the second after it
// keeps the picture level with the clock or one frame ahead.
TEST_F(PlayerDisplayTest, SeeksWhilePlayingKeepThePictureOnTheClockInBothDirections) {
    const double bar_4_downbeat = 6.0 + 0.5 / FPS;   // between frames 144 and 145
    const double bar_6_downbeat = 10.0 + 0.5 / FPS;  // between frames 240 and 241
    struct Step {
        const char* name;
        std::optional<PlayerCommand> command;  // none: the controller's rewind button
        std::optional<long long> frame;        // the frame the seek must show, when known ahead
    };
    const std::vector<Step> steps = {
        {"seek back to 0.5 s", PlayerCommand::seek(0.5), 12},
        {"seek forward to 12 s", PlayerCommand::seek(12.0), 288},
        {"rewind button", std::nullopt, std::nullopt},
        {"jump to bar 4", PlayerCommand::seek_to_bar(bar_4_downbeat), 145},
    };

    PlayerParams params = base_params();
    params.video_path = long_video_;
    params.beatmap_data = half_frame_beatmap(LONG_SECONDS);
    ClickRecorder recorder;
    recorder.attach(params);
    const auto commands = params.command_queue;
    // The controller window the launcher shows beside the player, on the
    // test's thread; its button is pressed there while the player waits.
    test::offscreen_app();
    PlayerControllerWindow controller(commands);
    std::atomic<bool> press_rewind{false};
    const auto press_on_test_thread = [&] {
        if (!press_rewind) return;
        QTest::mouseClick(controller.findChild<QPushButton*>("rewind_button"), Qt::LeftButton);
        press_rewind = false;
    };

    // The script runs on the player thread, one step a second (of clock).
    size_t next_step = 0;
    double step_due_s = 3.0;
    std::vector<long long> seek_ticks;  // the tick that carried out each step
    long long paused_jump_tick = -1, resume_tick = -1, stop_tick = -1;
    double paused_since_s = -1.0;
    const PlayerRun run = run_player(
        std::move(params),
        [&](const TickSeen& tick) {
            const TickReport& r = tick.report;
            if (seek_ticks.size() < next_step) seek_ticks.push_back(r.tick);
            if (next_step < steps.size()) {
                if (step_due_s < 0.0) {
                    step_due_s = r.clock_time_s + 1.0;  // a second after the last seek
                } else if (r.clock_time_s >= step_due_s) {
                    if (steps[next_step].command) {
                        commands->push(*steps[next_step].command);
                    } else {
                        press_rewind = true;
                        EXPECT_TRUE(test::wait_until([&] { return !press_rewind; },
                                                     std::chrono::milliseconds(2000)))
                            << "the rewind button was not pressed";
                    }
                    ++next_step;
                    step_due_s = -1.0;
                }
                return;
            }
            if (seek_ticks.size() < steps.size()) return;
            // Then paused: a jump to bar 6, ten ticks standing still, play, stop.
            if (paused_since_s < 0.0 && r.tick > seek_ticks.back() + 24) {
                commands->push(PlayerCommand::toggle_pause());
                commands->push(PlayerCommand::seek_to_bar(bar_6_downbeat));
                paused_since_s = r.clock_time_s;
            } else if (paused_jump_tick < 0 && r.paused && r.frame_index == 241) {
                paused_jump_tick = r.tick;
            } else if (paused_jump_tick > 0 && resume_tick < 0 && r.tick == paused_jump_tick + 10) {
                commands->push(PlayerCommand::toggle_pause());
                resume_tick = r.tick + 1;
            } else if (resume_tick > 0 && stop_tick < 0 && r.tick >= resume_tick + 12) {
                commands->push(PlayerCommand::stop());
                stop_tick = r.tick;
            }
        },
        LONG_BITS, 40 * LONG_BITS, press_on_test_thread);
    ASSERT_FALSE(run.timed_out) << "the script did not finish; steps done: " << next_step;
    EXPECT_EQ(run.result, 0);
    ASSERT_EQ(seek_ticks.size(), steps.size());

    const auto tick_at = [&](long long n) -> const TickSeen& { return run.ticks.at(n - 1); };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        const TickSeen& seek_tick = tick_at(seek_ticks[i]);
        EXPECT_EQ(seek_tick.read_back, seek_tick.report.frame_index);
        if (steps[i].frame) {
            EXPECT_EQ(seek_tick.read_back, *steps[i].frame);
        }
        // The seek's own time update carries its target: its frame is on screen.
        ASSERT_FALSE(seek_tick.updates.empty());
        const double target = seek_tick.updates.front().display_time_s - OFFSET_S;
        if (!steps[i].frame) {
            EXPECT_EQ(seek_tick.read_back, static_cast<long long>(target * FPS));
        }
        // Every tick of the next second: level with the clock or one ahead.
        const double until = seek_tick.report.clock_time_s + 1.0;
        int checked = 0;
        for (long long n = seek_ticks[i] + 1; n <= static_cast<long long>(run.ticks.size()); ++n) {
            const TickSeen& t = tick_at(n);
            if (i + 1 < steps.size() && n >= seek_ticks[i + 1]) break;
            if (t.report.clock_time_s > until || t.report.paused) break;
            const long long clock_frame = static_cast<long long>(t.report.clock_time_s * FPS);
            EXPECT_EQ(t.read_back, t.report.frame_index) << "tick " << n;
            EXPECT_GE(t.read_back - clock_frame, 0) << "tick " << n;
            EXPECT_LE(t.read_back - clock_frame, 1) << "tick " << n;
            ++checked;
        }
        EXPECT_GT(checked, 5);
    }
    // The bar jump shows the bar it names: its first frame is at or after the downbeat.
    EXPECT_GE(tick_at(seek_ticks[3]).report.frame_time_s, bar_4_downbeat);
    EXPECT_LT(tick_at(seek_ticks[3]).report.frame_time_s, bar_4_downbeat + 1.0 / FPS);

    const auto clicks = recorder.taken();
    const auto queued_for = [&](double beat_s) {
        std::vector<double> at;
        for (const auto& [beat, queued] : clicks) {
            if (beat == beat_s) at.push_back(queued);
        }
        return at;
    };
    // The playing jump sounds bar 4's downbeat at once.
    const auto downbeat_4 = queued_for(bar_4_downbeat);
    ASSERT_EQ(downbeat_4.size(), 1u);
    EXPECT_LT(downbeat_4[0] - bar_4_downbeat, 0.1);
    // The paused jump to bar 6 sounds nothing while paused, then its downbeat
    // once playing goes on (the clock leaves the downbeat).
    ASSERT_GT(paused_jump_tick, 0);
    ASSERT_GT(resume_tick, 0);
    EXPECT_EQ(tick_at(paused_jump_tick).read_back, 241);
    const auto downbeat_6 = queued_for(bar_6_downbeat);
    ASSERT_EQ(downbeat_6.size(), 1u);
    EXPECT_GT(downbeat_6[0], bar_6_downbeat);
    EXPECT_LT(downbeat_6[0] - bar_6_downbeat, 0.1);

    // After "stop" the click goes first, before the slower clean-up steps.
    const auto line_index = [&](const std::string& fragment) {
        for (size_t i = 0; i < run.log_lines.size(); ++i) {
            if (run.log_lines[i].find(fragment) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    };
    const int cleanup = line_index("Cleaning up player resources...");
    const int metronome_stopped = line_index("🎧 [Metronome Thread] Stopped.");
    const int texture_cache = line_index("🧹 Cleaning up font texture cache...");
    ASSERT_GE(cleanup, 0);
    EXPECT_GT(metronome_stopped, cleanup);
    EXPECT_LT(metronome_stopped, texture_cache);
}

// A seek far from a key frame decodes many frames before it can show one.
// The clock waits at the target meanwhile, so neither picture nor click
// starts behind it: every tick of the second after each seek is level with
// the clock or one frame ahead.
TEST_F(PlayerDisplayTest, ASlowSeekFarFromAKeyFrameStillStartsLevelWithTheClock) {
    const double targets[] = {14.0, 8.0};  // forward, then back
    PlayerParams params = base_params();
    params.video_path = one_gop_video_;
    const auto commands = params.command_queue;
    size_t pushed = 0;
    std::vector<long long> seek_ticks;
    double next_due_s = 0.5;
    const PlayerRun run = run_player(
        std::move(params),
        [&](const TickSeen& tick) {
            const TickReport& r = tick.report;
            if (seek_ticks.size() < pushed) {
                seek_ticks.push_back(r.tick);
                next_due_s = r.clock_time_s + 1.2;
            }
            if (next_due_s < 0.0 || r.clock_time_s < next_due_s) return;
            if (pushed < std::size(targets)) {
                commands->push(PlayerCommand::seek(targets[pushed++]));
            } else {
                commands->push(PlayerCommand::stop());
            }
            next_due_s = -1.0;
        },
        LONG_BITS, 40 * LONG_BITS);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(seek_ticks.size(), std::size(targets));
    for (size_t i = 0; i < seek_ticks.size(); ++i) {
        SCOPED_TRACE("seek to " + std::to_string(targets[i]));
        const TickSeen& seek_tick = run.ticks.at(seek_ticks[i] - 1);
        EXPECT_EQ(seek_tick.read_back, static_cast<long long>(targets[i] * FPS));
        const double until = seek_tick.report.clock_time_s + 1.0;
        int checked = 0;
        // From the seek's own tick on: a clock that ran on while the decoder
        // worked would put that tick's picture behind it.
        for (size_t n = seek_ticks[i] - 1; n < run.ticks.size(); ++n) {
            const TickSeen& t = run.ticks[n];
            if (t.report.clock_time_s > until) break;
            const long long clock_frame = static_cast<long long>(t.report.clock_time_s * FPS);
            EXPECT_GE(t.read_back - clock_frame, 0) << "tick " << t.report.tick;
            EXPECT_LE(t.read_back - clock_frame, 1) << "tick " << t.report.tick;
            ++checked;
        }
        EXPECT_GT(checked, 5);
    }
}

// A cue that starts after a stretch with no cue: its first beat reaches the
// metronome before the tick that makes the cue active, so it is queued on
// its time like every later beat, and once.
TEST_F(PlayerDisplayTest, TheFirstBeatOfACueAfterAGapIsQueuedOnTimeAndOnce) {
    auto beatmap = std::make_shared<Beatmap>();
    beatmap->frame_rate = FPS;
    Work work;
    work.work_title = "After_A_Gap";
    work.placed = true;
    work.start_time_s = 1.0 + 0.5 / FPS;  // between two ticks
    work.duration_seconds = 1.5;
    Bar bar;
    bar.bar_number = 1;
    for (int beat = 0; beat < 3; ++beat) {
        Beat b;
        b.bar_number = 1;
        b.beat_in_bar = b.display_beat_in_bar = beat + 1;
        b.time_s = work.start_time_s + beat * 0.5;
        bar.beats.push_back(b);
    }
    work.bars.push_back(bar);
    beatmap->works.push_back(work);

    PlayerParams params = base_params();
    params.beatmap_data = beatmap;
    ClickRecorder recorder;
    recorder.attach(params);
    const auto commands = params.command_queue;
    const PlayerRun run = run_player(std::move(params), [&](const TickSeen& tick) {
        if (tick.report.clock_time_s > 2.4) commands->push(PlayerCommand::stop());
    });
    ASSERT_FALSE(run.timed_out);
    const auto clicks = recorder.taken();
    ASSERT_EQ(clicks.size(), 3u);
    for (size_t i = 0; i < clicks.size(); ++i) {
        SCOPED_TRACE("beat " + std::to_string(i + 1));
        EXPECT_DOUBLE_EQ(clicks[i].first, work.bars[0].beats[i].time_s);
        EXPECT_GE(clicks[i].second - clicks[i].first, 0.0);
        EXPECT_LT(clicks[i].second - clicks[i].first, 0.005);
    }
}

}  // namespace
}  // namespace tactline
