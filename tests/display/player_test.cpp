// The real player in an SDL window under Xvfb with Mesa's software GL, on a
// generated video whose frames spell their own index in eight binary stripes.
#include "playback/player.h"

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "playback/audio_manager.h"
#include "support/test_support.h"

namespace tactline {
namespace {

constexpr int VIDEO_W = 320;
constexpr int VIDEO_H = 240;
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

// Reads the middle row of the back buffer: stripe b (40 px) white means bit b.
long long read_frame_index() {
    std::vector<unsigned char> row(VIDEO_W * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, VIDEO_H / 2, VIDEO_W, 1, GL_RGB, GL_UNSIGNED_BYTE, row.data());
    long long index = 0;
    for (int b = 0; b < 8; ++b) {
        if (row[(40 * b + 20) * 3 + 1] >= 128) index |= 1LL << b;
    }
    return index;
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
        video_ = (*dir_ / "index.mp4").string();
        const auto made =
            test::run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "color=c=black:s=320x240:r=24:d=3,format=gray,"
                               "geq=lum='if(gt(bitand(N\\,pow(2\\,floor(X/40)))\\,0)\\,255\\,0)'",
                               "-c:v", "libx264", "-g", "12", "-pix_fmt", "yuv420p", video_});
        ASSERT_EQ(made.status, 0) << made.err;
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

    // Runs the player on its own thread as the launcher does: window and
    // context made here, released, handed over with the ready event. `each_tick`
    // runs on the player thread after every drawn tick (it may queue commands).
    static PlayerRun run_player(PlayerParams params,
                                std::function<void(const TickSeen&)> each_tick = {}) {
        PlayerRun run;
        SDL_Window* window =
            SDL_CreateWindow("player test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, VIDEO_W,
                             VIDEO_H, SDL_WINDOW_OPENGL);
        EXPECT_NE(window, nullptr) << SDL_GetError();
        if (!window) return run;
        SDL_GLContext context = SDL_GL_CreateContext(window);
        EXPECT_NE(context, nullptr) << SDL_GetError();
        EXPECT_EQ(SDL_GL_MakeCurrent(window, nullptr), 0) << SDL_GetError();

        params.window = window;
        params.gl_context = context;
        params.context_ready_event = std::make_shared<OneShotEvent>();
        const auto ready = params.context_ready_event;
        const auto commands = params.command_queue;
        const auto updates = params.time_update_queue;
        long long pending_read_back = -1;
        params.on_frame_drawn = [&](const TickReport&) { pending_read_back = read_frame_index(); };
        params.on_tick = [&, updates](const TickReport& report) {
            TickSeen seen{report, pending_read_back, {}};
            while (auto u = updates->try_pop()) seen.updates.push_back(*u);
            run.ticks.push_back(seen);
            if (each_tick) each_tick(run.ticks.back());
        };

        std::atomic<bool> finished{false};
        {
            test::LogCapture capture;
            std::thread player_thread([&] {
                Player player(std::move(params));
                run.result = player.run();
                finished = true;
            });
            ready->set();
            // A player that never ends is a failure, not a hang of the suite.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!finished) {
                SDL_Event event;
                while (SDL_PollEvent(&event)) {
                }
                if (std::chrono::steady_clock::now() > give_up && !run.timed_out) {
                    run.timed_out = true;
                    commands->push(PlayerCommand::stop());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
            player_thread.join();
            run.log_lines = capture.lines();
        }
        SDL_DestroyWindow(window);
        return run;
    }

    static test::TempDir* dir_;
    static std::string video_;
};

test::TempDir* PlayerDisplayTest::dir_ = nullptr;
std::string PlayerDisplayTest::video_;

TEST_F(PlayerDisplayTest, CommandsApplyOnePerTickInOrderAndSeeksShowFrameTruncTimesFps) {
    struct SeekCase {
        double target_s;
        long long frame;
    };
    const SeekCase cases[] = {
        {0.5, 12}, {1.0, 24}, {1.99, 47}, {1.0 / 3.0, 8}, {100.0, 69}, {-3.0, 0}, {2.5, 60},
    };
    PlayerParams params = base_params();
    // Queued all at once: a pause, every seek, then stop.
    params.command_queue->push(PlayerCommand::toggle_pause());
    for (const auto& c : cases) params.command_queue->push(PlayerCommand::seek(c.target_s));
    params.command_queue->push(PlayerCommand::stop());

    const PlayerRun run = run_player(std::move(params));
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

}  // namespace
}  // namespace tactline
