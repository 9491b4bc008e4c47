// The real player launched from a real LauncherWindow under Xvfb (Qt on the
// offscreen platform, SDL on the X display), on a generated video whose
// frames spell their own index in eight binary stripes.
#include <SDL.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "app/launcher.h"
#include "app/player_launch.h"
#include "model/log.h"
#include "support/player_thread.h"
#include "support/qt_app.h"
#include "support/test_support.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// The generated video is 320x240, and the player window is expected to open at exactly this size.
constexpr int VIDEO_W = 320;
constexpr int VIDEO_H = 240;

// Registered with gtest during static initialisation, so the environment is set up before any test
// in this file runs.
const auto* const temporary_home =
    ::testing::AddGlobalTestEnvironment(new test::TemporaryHome(/*software_gl=*/true));

// The real player, with the overlays off so the stripes stay readable.
struct ObservedPlayer {
    // One drawn frame: the index the player reported, and the index decoded from the window's
    // pixels, or -1 when reading is off.
    struct Drawn {
        long long frame_index;
        long long read_back;
    };
    std::mutex mutex;
    std::vector<Drawn> drawn;
    std::atomic<int> result{-1};
    std::atomic<bool> read_pixels{true};

    // Returns a runner that changes the params before building the Player: every overlay off, and
    // a frame callback that records each drawn frame. The player's return value is both stored in
    // result and returned.
    PlayerWorker::Runner runner() {
        return [this](PlayerParams p) {
            for (auto& on : p.overlay_states) on = false;
            // Runs on the player's thread, hence the mutex around drawn. The pixel read happens
            // before the lock is taken.
            p.on_frame_drawn = [this](const TickReport& report) {
                const long long seen =
                    read_pixels ? test::read_frame_index({VIDEO_W, VIDEO_H}) : -1;
                std::lock_guard<std::mutex> lock(mutex);
                drawn.push_back({report.frame_index, seen});
            };
            Player player(std::move(p));
            result = player.run();
            return result.load();
        };
    }
    // Copies under the lock so the test can inspect the frames while the player keeps appending.
    std::vector<Drawn> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return drawn;
    }
};

class LaunchTest : public ::testing::Test {
protected:
    // Builds the shared video once for the suite. Without DISPLAY it does nothing, and each test
    // skips in SetUp.
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        media_ = new TempDir;
        // Each of the eight 40-pixel columns is white when the matching bit of the frame number N
        // is set; frame 5 lights columns 0-39 and 80-119. The video runs 4 s at 24 fps with a sine
        // tone and a keyframe every 12 frames.
        const auto r =
            test::run_command({"ffmpeg",
                               "-v",
                               "error",
                               "-y",
                               "-f",
                               "lavfi",
                               "-i",
                               "color=c=black:s=320x240:r=24:d=4,format=gray,"
                               "geq=lum='if(gt(bitand(N\\,pow(2\\,floor(X/40)))\\,0)\\,255\\,0)'",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=440:duration=4",
                               "-c:v",
                               "libx264",
                               "-g",
                               "12",
                               "-pix_fmt",
                               "yuv420p",
                               "-c:a",
                               "aac",
                               "-shortest",
                               (*media_ / "take one.mp4").string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }

    // A launcher with an analysed two-bar project and a prepared video in `dir`.
    static std::unique_ptr<LauncherWindow> ready_launcher(const fs::path& dir) {
        const fs::path project = dir / "project";
        fs::create_directories(project);
        // One track at 480 ticks per quarter, in 4/4 at 500000 microseconds per quarter (120 bpm),
        // ending after two bars of 480 x 4 ticks.
        test::write_midi(
            project / "a.mid", 480,
            {test::track_at({test::ts_at(0, 4, 4), test::tempo_at(0, 500000)}, 480 * 4 * 2)});
        fs::copy_file(*media_ / "take one.mp4", dir / "take one.mp4");
        auto w = std::make_unique<LauncherWindow>(dir / "user");
        QCoreApplication::processEvents();
        w->_initialize_project(project);
        w->_set_video_file(QString::fromStdString((dir / "take one.mp4").string()));
        // Waits for the launcher to report it can launch. The window is returned even if the wait
        // failed, so the EXPECT records the failure.
        EXPECT_TRUE(test::qt_wait_until([&] { return w->is_ready_to_launch(); }));
        return w;
    }

    static TempDir* media_;
};
TempDir* LaunchTest::media_ = nullptr;

TEST_F(LaunchTest, LaunchedPlayerDrawsFramesAndStopRestoresTheLauncher) {
    enum class StopBy { controller_escape, player_window_closed };
    // The same launch is checked twice: once ended with Escape in the controller window, once with
    // an SDL_QUIT.
    for (StopBy stop : {StopBy::controller_escape, StopBy::player_window_closed}) {
        SCOPED_TRACE(stop == StopBy::controller_escape ? "Escape" : "window closed");
        TempDir dir;
        auto w = ready_launcher(dir.path());
        ASSERT_TRUE(w->launch_button()->isEnabled());
        PlayerLaunch& launch = *w->player_launch();
        ObservedPlayer player;
        launch.set_player_runner(player.runner());
        test::LogCapture log;

        w->launch_button()->click();
        SDL_Window* window = launch.player_window();
        ASSERT_NE(window, nullptr);
        const Uint32 window_id = SDL_GetWindowID(window);
        EXPECT_STREQ(SDL_GetWindowTitle(window), "take one.mp4");
        const Uint32 wanted = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                              SDL_WINDOW_ALWAYS_ON_TOP;
        // Masks the flags so only the four wanted bits are compared; other flags may also be set.
        EXPECT_EQ(SDL_GetWindowFlags(window) & wanted, wanted);
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        EXPECT_EQ(width, VIDEO_W);
        EXPECT_EQ(height, VIDEO_H);
        EXPECT_FALSE(w->launch_button()->isEnabled());
        EXPECT_TRUE(w->navigate_button()->isEnabled());

        // Frames are drawn, each one the frame the player says is on screen.
        ASSERT_TRUE(test::qt_wait_until([&] { return player.snapshot().size() >= 8; }));
        player.read_pixels = false;
        const auto drawn = player.snapshot();
        // Every recorded frame must decode to the index the player reported, so a wrong or stale
        // picture fails here.
        for (const auto& d : drawn) EXPECT_EQ(d.read_back, d.frame_index);
        // The index must advance between the first and last recorded frame, which shows that
        // playback moved.
        EXPECT_GT(drawn.back().frame_index, drawn.front().frame_index);

        if (stop == StopBy::controller_escape) {
            // A resize off the aspect: the width wins, the height follows.
            SDL_Event resized{};
            resized.type = SDL_WINDOWEVENT;
            resized.window.windowID = window_id;
            resized.window.event = SDL_WINDOWEVENT_RESIZED;
            // A 400x400 request against the 4:3 video: keeping the width gives 400 x 3 / 4 = 300
            // for the height.
            resized.window.data1 = 400;
            resized.window.data2 = 400;
            SDL_PushEvent(&resized);
            EXPECT_TRUE(test::qt_wait_until([&] {
                SDL_GetWindowSize(window, &width, &height);
                return width == 400 && height == 300;
            }));
            // The launcher must record the adjusted size, not the requested one.
            EXPECT_EQ(launch.last_player_win_size(), (WindowSize{400, 300}));
            QTest::keyClick(launch.controller_window(), Qt::Key_Escape);
        } else {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }

        // Both stop paths must end with the launcher reporting no running player. processEvents
        // then handles queued events before the teardown checks.
        ASSERT_TRUE(test::qt_wait_until([&] { return !w->is_player_running(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(player.result, 0);
        EXPECT_TRUE(log.contains("🛑 Stop command received. Shutting down player."));
        // The SDL_QUIT message must appear only when the window was closed, never on the Escape
        // path.
        EXPECT_EQ(stop == StopBy::player_window_closed,
                  log.contains("▶️ [Launcher] SDL_QUIT event detected. Sending stop command."));
        EXPECT_TRUE(log.contains("✅ [Launcher] Player window destroyed."));
        // Nothing left: window, thread, timer, queues, controller.
        EXPECT_EQ(SDL_GetWindowFromID(window_id), nullptr);
        EXPECT_EQ(launch.player_window(), nullptr);
        EXPECT_EQ(launch.player_worker(), nullptr);
        EXPECT_FALSE(launch.sdl_event_timer()->isActive());
        EXPECT_EQ(launch.command_queue(), nullptr);
        EXPECT_EQ(launch.controller_window(), nullptr);
        // After the stop, launch is enabled again and navigation disabled, the reverse of the
        // running state checked earlier.
        EXPECT_TRUE(w->launch_button()->isEnabled());
        EXPECT_FALSE(w->navigate_button()->isEnabled());
    }
}

}  // namespace
}  // namespace tactline
