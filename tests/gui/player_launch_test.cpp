// The launcher's side of the player without a player window: the aspect rule
// of the window, and the queues, buttons and windows around a running player,
// with a stand-in player on the worker thread that records what it is sent.
#include "app/player_launch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/launcher.h"
#include "app/sync_choice.h"
#include "editor/sequence_editor.h"
#include "model/log.h"
#include "model/settings.h"
#include "support/qt_app.h"
#include "support/test_support.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Registered at static initialisation, so gtest sets up the temporary home before any test in this
// binary runs; the returned pointer is not used further.
const auto* const temporary_home = ::testing::AddGlobalTestEnvironment(new test::TemporaryHome);

// ----------------------------------------------------------- aspect rule

TEST(AspectRuleTest, DraggedSideWinsAndTheOtherFollowsTheVideoAspect) {
    constexpr double HD = 1.7777777777777777;  // 1920 x 1080
    // One row of the rule: the size last remembered, the size the window system asks for and the
    // video aspect as width over height, then the expected decision: whether the request is
    // ignored, the size to remember, and whether that size must be pushed back onto the window.
    struct Case {
        const char* name;
        WindowSize last;
        WindowSize requested;
        double aspect;
        bool ignored;
        WindowSize remembered;
        bool impose;
    };
    // Worked rows: a width drag to 1600 gives 1600 / 1.777… = 900. A height drag to 800 gives 800
    // × 1.777… = 1422.2, kept as 1422. When both sides change the width wins, and 1000 gives
    // 562.5, expected as 562, so the half is not rounded up. At 4:3 a height of 600 gives a width
    // of 800. A width of 1 gives 0.56, yet the expected height is 1. An aspect of 0 leaves the
    // request as it is.
    const Case cases[] = {
        {"width dragged", {1920, 1080}, {1600, 1080}, HD, false, {1600, 900}, true},
        {"height dragged", {1920, 1080}, {1920, 800}, HD, false, {1422, 800}, true},
        {"both changed: width wins", {1920, 1080}, {1000, 700}, HD, false, {1000, 562}, true},
        {"echo of an imposed size", {1600, 900}, {1600, 900}, HD, true, {1600, 900}, false},
        {"already at the aspect", {1920, 1080}, {1280, 720}, HD, false, {1280, 720}, false},
        {"height drag already at the aspect",
         {1280, 1080},
         {1280, 720},
         HD,
         false,
         {1280, 720},
         false},
        {"4:3 video, height dragged", {640, 480}, {640, 600}, 4.0 / 3.0, false, {800, 600}, true},
        {"width too small for a height", {1920, 1080}, {1, 1080}, HD, false, {1, 1}, true},
        {"no aspect known", {854, 480}, {500, 500}, 0.0, false, {500, 500}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rule is called fresh for each row, so rows share no state, and a failure carries the
        // row name from the trace.
        const ResizeDecision d = apply_aspect_rule(c.last, c.requested, c.aspect);
        EXPECT_EQ(d.ignored, c.ignored);
        EXPECT_EQ(d.remembered.width, c.remembered.width);
        EXPECT_EQ(d.remembered.height, c.remembered.height);
        EXPECT_EQ(d.impose, c.impose);
    }
}

// ------------------------------------------------------ stand-in player

// Records everything the launcher sends until "stop".
struct StandInPlayer {
    // Guards the three records below, because the runner writes them on the player worker thread
    // while the test thread reads them.
    std::mutex mutex;
    // Empty until the runner has passed the context-ready wait, so tests poll it to know that the
    // player is up.
    std::optional<PlayerParams> params;
    std::vector<PlayerCommand> commands;
    std::vector<SettingsUpdate> settings_updates;

    PlayerWorker::Runner runner() {
        return [this](PlayerParams p) {
            // Blocks until the launcher signals the context as ready, so params become visible
            // only after that signal.
            p.context_ready_event->wait();
            // The queue handles are copied out before p is moved into params, because the loop
            // still needs them after the move.
            const auto commands_in = p.command_queue;
            const auto settings_in = p.settings_update_queue;
            {
                std::lock_guard<std::mutex> lock(mutex);
                params = std::move(p);
            }
            // Polls both queues every 2 ms, taking at most one item from each per pass, settings
            // first; a stop command is recorded and then returns 0, and that return ends the
            // player for the launcher.
            for (;;) {
                if (auto s = settings_in->try_pop()) {
                    std::lock_guard<std::mutex> lock(mutex);
                    settings_updates.push_back(*s);
                }
                if (auto c = commands_in->try_pop()) {
                    std::lock_guard<std::mutex> lock(mutex);
                    commands.push_back(*c);
                    if (c->kind == PlayerCommand::Kind::stop) return 0;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        };
    }
    // Copies the command kinds under the lock, so callers can compare the result without holding
    // the mutex.
    std::vector<PlayerCommand::Kind> kinds() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<PlayerCommand::Kind> out;
        for (const auto& c : commands) out.push_back(c.kind);
        return out;
    }
};

// Accepts the next modal message box and reports its title and text.
void answer_next_message_box(QString* title, QString* text) {
    // A zero-delay single shot runs on the next event-loop pass, which is the modal box's nested
    // loop when the click that opens it blocks, so it must be armed before that click. It fires
    // once, and if no message box is modal then it leaves title and text unchanged.
    QTimer::singleShot(0, [title, text] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *title = box->windowTitle();
            *text = box->text();
            box->accept();
        }
    });
}

class PlayerLaunchTest : public ::testing::Test {
protected:
    // Builds one clip for the whole suite with ffmpeg: one second of a 320×240 test pattern at 25
    // fps with a 440 Hz sine track, encoded as H.264 and AAC. Its 25 fps is the rate later
    // expected in the params and the controller. ffmpeg must be on the path.
    static void SetUpTestSuite() {
        media_ = new TempDir;
        const auto r = test::run_command(
            {"ffmpeg", "-v",      "error",     "-y",
             "-f",     "lavfi",   "-i",        "testsrc2=size=320x240:rate=25:duration=1",
             "-f",     "lavfi",   "-i",        "sine=frequency=440:duration=1",
             "-c:v",   "libx264", "-pix_fmt",  "yuv420p",
             "-c:a",   "aac",     "-shortest", (*media_ / "clip.mp4").string()});
        // A failed encode stops the suite here and prints ffmpeg's error output.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Deletes the shared media directory once all tests of the suite have run.
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    // A launcher with an analysed two-bar project and a prepared video.
    std::unique_ptr<LauncherWindow> ready_launcher() {
        const fs::path project = dir_ / "project";
        fs::create_directories(project);
        // 480 ticks per quarter with 4/4 and tempo 500000 at tick 0, and a track length of 480 × 4
        // × 2 = 3840 ticks, which is two bars of 4/4.
        test::write_midi(
            project / "a.mid", 480,
            {test::track_at({test::ts_at(0, 4, 4), test::tempo_at(0, 500000)}, 480 * 4 * 2)});
        // Each test works on its own copy of the clip, while the encode happens only once per
        // suite.
        fs::copy_file(*media_ / "clip.mp4", dir_ / "clip.mp4");
        auto w = std::make_unique<LauncherWindow>(dir_ / "user");
        // Handles events queued during construction before the project is set.
        QCoreApplication::processEvents();
        w->_initialize_project(project);
        w->_set_video_file(QString::fromStdString((dir_ / "clip.mp4").string()));
        // Analysis and video preparation finish asynchronously, so the launcher is returned only
        // once it reports ready; a timeout is reported through EXPECT and the window is still
        // returned.
        EXPECT_TRUE(test::qt_wait_until([&] { return w->is_ready_to_launch(); }));
        return w;
    }

    // Shared by every test of the suite; it is owned through a raw pointer from SetUpTestSuite to
    // TearDownTestSuite.
    static TempDir* media_;
    // A fresh temporary directory for each test, holding the project, the copied clip and the user
    // folder.
    TempDir dir_;
};
TempDir* PlayerLaunchTest::media_ = nullptr;

TEST_F(PlayerLaunchTest, QueuesCarryLiveChangesUntilEscapeEndsThePlayer) {
    StandInPlayer player;  // outlives the launcher, which stops it
    auto w = ready_launcher();
    ASSERT_TRUE(w->launch_button()->isEnabled());
    PlayerLaunch& launch = *w->player_launch();
    launch.set_player_runner(player.runner());
    test::LogCapture log;

    launch._start_player_thread(nullptr, nullptr, w->_generate_beatmap_from_sequence());
    ASSERT_TRUE(test::qt_wait_until([&] {
        std::lock_guard<std::mutex> lock(player.mutex);
        return player.params.has_value();
    }));

    // Running: one player only, and the navigator may open.
    EXPECT_TRUE(w->is_player_running());
    // check_if_ready re-evaluates the buttons; launch and export must stay disabled while a player
    // runs, so a second player cannot be started.
    w->check_if_ready();  // e.g. after a re-analysis by the watcher
    EXPECT_FALSE(w->launch_button()->isEnabled());
    EXPECT_FALSE(w->export_button()->isEnabled());
    EXPECT_TRUE(w->navigate_button()->isEnabled());
    ASSERT_NE(launch.controller_window(), nullptr);
    EXPECT_TRUE(launch.controller_window()->isVisible());
    EXPECT_EQ(launch.controller_window()->fps(), 25.0);

    {
        // With no port chosen the player runs standalone. The params carry the launcher's paths,
        // the three settings sections, a beatmap with one work and the same queue objects the
        // launch exposes, so later pushes reach this runner.
        std::lock_guard<std::mutex> lock(player.mutex);
        const PlayerParams& p = *player.params;
        EXPECT_EQ(p.sync_mode, "standalone");
        EXPECT_FALSE(p.mtc_port_name);
        EXPECT_EQ(p.video_path, w->video_path());
        EXPECT_EQ(p.audio_cache_path, w->audio_cache_path());
        EXPECT_EQ(p.frame_rate, 25.0);
        EXPECT_EQ(p.overlay_states, w->settings()["overlay_states"]);
        EXPECT_EQ(p.animation_params, w->settings()["animation_params"]);
        EXPECT_EQ(p.audio_params, w->settings()["audio_params"]);
        ASSERT_TRUE(p.beatmap_data);
        EXPECT_EQ(p.beatmap_data->works.size(), 1u);
        EXPECT_EQ(p.command_queue, launch.command_queue());
        EXPECT_EQ(p.settings_update_queue, launch.settings_update_queue());
        EXPECT_EQ(p.time_update_queue, launch.time_update_queue());
    }

    // Live changes: a navigator seek, a saved cue list, a preferences change.
    launch.request_player_seek(1.5);
    // Per the expected list below, the saved cue list sends a beatmap update, and the preferences
    // change sends one settings update and a second beatmap update.
    w->on_sequence_data_saved();
    ojson changed = w->settings();
    changed["audio_params"]["video_volume"] = 0.25;
    w->on_settings_updated_from_dialog(changed);
    EXPECT_EQ(w->settings()["audio_params"]["video_volume"], 0.25);
    // The change must be logged as detected before the settings push; index_of compares where the
    // two lines fall in the log.
    EXPECT_LT(log.index_of("🚀 [Launcher] Change detected."),
              log.index_of("🚀 Pushing settings update to player..."));

    // The navigator opens once; pressing again only raises it; a bar seeks.
    w->navigate_button()->click();
    // The first press creates the navigator, and the second press returns the same window instead
    // of a new one.
    MeasureNavigatorWindow* navigator = launch.navigator_window();
    ASSERT_NE(navigator, nullptr);
    w->navigate_button()->click();
    EXPECT_EQ(launch.navigator_window(), navigator);
    // Emitting the navigator's signal directly stands for a click on a bar; it should arrive as
    // the seek to 0.5 s at index 3.
    emit navigator->seek_requested(0.5);

    // Escape on the controller sends stop, and the runner's return ends the worker; the wait polls
    // until the launcher sees that end.
    QTest::keyClick(launch.controller_window(), Qt::Key_Escape);
    ASSERT_TRUE(test::qt_wait_until([&] { return !w->is_player_running(); }));
    {
        using K = PlayerCommand::Kind;
        // Kinds in push order: navigator seek, two beatmap updates, the bar seek, then stop.
        const std::vector<K> expected{K::seek, K::update_beatmap, K::update_beatmap, K::seek,
                                      K::stop};
        EXPECT_EQ(player.kinds(), expected);
        std::lock_guard<std::mutex> lock(player.mutex);
        // Indices 0 and 3 are the two seeks, with their times.
        EXPECT_EQ(player.commands[0].time_s, 1.5);
        EXPECT_EQ(player.commands[3].time_s, 0.5);
        // Exactly one settings update reached the player, and it carries the new video volume.
        ASSERT_EQ(player.settings_updates.size(), 1u);
        EXPECT_EQ((*player.settings_updates[0].audio_params)["video_volume"], 0.25);
    }

    // Restored: buttons, no queues, no windows; later requests go nowhere.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->launch_button()->isEnabled());
    EXPECT_FALSE(w->navigate_button()->isEnabled());
    EXPECT_EQ(launch.command_queue(), nullptr);
    EXPECT_EQ(launch.settings_update_queue(), nullptr);
    EXPECT_EQ(launch.time_update_queue(), nullptr);
    EXPECT_EQ(launch.controller_window(), nullptr);
    EXPECT_EQ(launch.navigator_window(), nullptr);
    EXPECT_FALSE(launch.sdl_event_timer()->isActive());
    // Once restored, requests find no queue, so the number of recorded commands stays the same.
    const size_t sent = player.kinds().size();
    launch.request_player_seek(2.0);
    w->on_sequence_data_saved();
    EXPECT_EQ(player.kinds().size(), sent);

    QString title, text;
    // Armed before the click, because the click opens the box modally and returns only after it is
    // answered.
    answer_next_message_box(&title, &text);
    // Re-enabling the button by hand reproduces a press that arrives after the player has ended.
    w->navigate_button()->setEnabled(true);  // a press that raced the end
    w->navigate_button()->click();
    EXPECT_EQ(title, "Player Not Running");
    EXPECT_EQ(text, "The measure navigator can only be used while the player is active.");
    EXPECT_EQ(launch.navigator_window(), nullptr);
}

TEST_F(PlayerLaunchTest, TheSyncChoiceStartsThePlayerFollowingThatPort) {
    auto w = ready_launcher();
    PlayerLaunch& launch = *w->player_launch();
    // Guards modes, which the runner fills on the worker thread.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::optional<std::string>>> modes;
    // This runner records the sync mode and port and returns at once, so each player ends right
    // after it starts.
    launch.set_player_runner([&](PlayerParams params) {
        std::lock_guard<std::mutex> lock(mutex);
        modes.emplace_back(params.sync_mode, params.mtc_port_name);
        return 0;
    });
    // First a named port, then none; each pass waits for its player to end before the next start.
    for (const std::optional<std::string>& port :
         {std::optional<std::string>("DAW:mtc out"), std::optional<std::string>()}) {
        w->sync_choice()->set_selected_port(port);
        launch._start_player_thread(nullptr, nullptr, w->_generate_beatmap_from_sequence());
        ASSERT_NE(launch.controller_window(), nullptr);
        // Checked right after the start call: the controller's MTC mode follows whether a port was
        // chosen.
        EXPECT_EQ(launch.controller_window()->is_mtc_mode(), port.has_value());
        ASSERT_TRUE(test::qt_wait_until([&] { return !w->is_player_running(); }));
    }
    std::lock_guard<std::mutex> lock(mutex);
    // The first start follows the named port in mtc mode, and the second runs standalone with no
    // port.
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].first, "mtc");
    EXPECT_EQ(modes[0].second, "DAW:mtc out");
    EXPECT_EQ(modes[1].first, "standalone");
    EXPECT_EQ(modes[1].second, std::nullopt);
}

TEST_F(PlayerLaunchTest, PlayerThatCannotStartRestoresTheLauncher) {
    // The real player without window and context ends at once.
    auto w = ready_launcher();
    test::LogCapture log;
    QString title;
    // The error box appears from the worker's end at an unknown moment, so a repeating 5 ms timer
    // accepts whichever message box is modal and records its title.
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            box->accept();
        }
    });
    answer.start();
    // No runner is set, so the real player runs on the worker.
    w->player_launch()->_start_player_thread(nullptr, nullptr,
                                             w->_generate_beatmap_from_sequence());
    // The wait needs both the end of the player and an answered box.
    ASSERT_TRUE(test::qt_wait_until([&] { return !w->is_player_running() && !title.isEmpty(); }));
    EXPECT_EQ(title, "Player Error");  // the user started it: a box, not only a log line
    // The log shows that the real worker ran and the launcher restored itself, while no player
    // window was destroyed.
    EXPECT_TRUE(
        log.contains("▶️ [PlayerWorker] Instantiating Player inside the worker thread..."));
    EXPECT_TRUE(log.contains("✅ Player closed. Restoring launcher state."));
    EXPECT_FALSE(log.contains("▶️ [Launcher] Destroying player window..."));
    EXPECT_TRUE(w->launch_button()->isEnabled());
    EXPECT_FALSE(w->navigate_button()->isEnabled());
}

TEST_F(PlayerLaunchTest, ClosingTheLauncherStopsThePlayerFirst) {
    StandInPlayer player;  // outlives the launcher, which stops it
    auto w = ready_launcher();
    w->player_launch()->set_player_runner(player.runner());
    test::LogCapture log;
    w->player_launch()->_start_player_thread(nullptr, nullptr,
                                             w->_generate_beatmap_from_sequence());
    ASSERT_TRUE(w->is_player_running());
    w->close();
    EXPECT_FALSE(w->is_player_running());
    EXPECT_EQ(player.kinds(), std::vector<PlayerCommand::Kind>{PlayerCommand::Kind::stop});
    // Log order: stop sent, then the restore, then the shutdown; the restore line appears only
    // once.
    EXPECT_LT(log.index_of("Player is running. Sending stop command..."),
              log.index_of("✅ Player closed. Restoring launcher state."));
    EXPECT_LT(log.index_of("✅ Player closed. Restoring launcher state."),
              log.index_of("👋 Shutting down Tactline..."));
    EXPECT_EQ(log.count("✅ Player closed. Restoring launcher state."), 1);
}

TEST_F(PlayerLaunchTest, AMarkerSavedInTheEditorReachesTheRunningPlayer) {
    StandInPlayer player;  // outlives the launcher, which stops it
    auto w = ready_launcher();
    w->player_launch()->set_player_runner(player.runner());
    w->player_launch()->_start_player_thread(nullptr, nullptr,
                                             w->_generate_beatmap_from_sequence());
    ASSERT_TRUE(w->is_player_running());
    // Captured after the start, so only lines from the edit onward are seen.
    test::LogCapture log;

    SequenceEditorWindow* editor = w->sequence_editor();
    ASSERT_EQ(editor->current_file_name(), "a.mid");
    // Creates a Standard Punch marker at bar 2 through the editor's own widgets, found by their
    // object names.
    editor->findChild<QSpinBox*>("marker_bar_spin")->setValue(2);
    editor->findChild<QComboBox*>("marker_type_combo")->setCurrentText("Standard Punch");
    editor->findChild<QPushButton*>("create_marker_button")->click();

    // The editor's auto-save comes before the launcher reloads the file, and the cache then holds
    // one marker for it.
    EXPECT_LT(log.index_of("💾 Auto-saved markers for a.mid"),
              log.index_of("🔥 [Launcher] MIDI file updated: a.mid. Invalidating cache and "
                           "reloading."));
    EXPECT_TRUE(log.contains("   -> Forcing full UI refresh in Sequence Editor."));
    EXPECT_EQ(w->midi_inspectors_cache().at("a.mid")->marker_events.size(), 1u);
    auto sent_marker = [&] {
        std::lock_guard<std::mutex> lock(player.mutex);
        for (const PlayerCommand& c : player.commands) {
            if (c.kind != PlayerCommand::Kind::update_beatmap || !c.beatmap) continue;
            const auto& bars = c.beatmap->works.at(0).bars;
            if (bars.size() > 1 && !bars[1].markers.empty() &&
                bars[1].markers[0].text == "StandardPunch")
                return true;
        }
        return false;
    };
    // Polled, since the update reaches the player through the worker thread.
    EXPECT_TRUE(test::qt_wait_until(sent_marker))
        << "no beatmap with the new marker reached the player";
    // The editor still shows the cue, with the new marker.
    EXPECT_EQ(editor->current_file_name(), "a.mid");
    EXPECT_EQ(editor->findChild<QTableWidget*>("marker_table")->rowCount(), 1);
    w->close();
}

TEST_F(PlayerLaunchTest, RunningPlayerKeepsSpaceAndAsksBeforeAnotherProject) {
    StandInPlayer player;  // outlives the launcher, which stops it
    auto w = ready_launcher();
    w->player_launch()->set_player_runner(player.runner());
    w->player_launch()->_start_player_thread(nullptr, nullptr,
                                             w->_generate_beatmap_from_sequence());
    ASSERT_TRUE(test::qt_wait_until([&] {
        std::lock_guard<std::mutex> lock(player.mutex);
        return player.params.has_value();
    }));

    // Space on a switch left focused in the launcher pauses the player; the cue stays.
    auto* subdivisions = w->sequence_editor()->findChild<QCheckBox*>("subdivision_check");
    ASSERT_NE(subdivisions, nullptr);
    ASSERT_TRUE(subdivisions->isEnabled());
    const bool before = subdivisions->isChecked();
    QTest::keyClick(subdivisions, Qt::Key_Space);
    EXPECT_EQ(subdivisions->isChecked(), before);
    ASSERT_TRUE(test::qt_wait_until([&] { return !player.kinds().empty(); }));
    EXPECT_EQ(player.kinds(), std::vector<PlayerCommand::Kind>{PlayerCommand::Kind::toggle_pause});

    // Another project: "No" keeps everything, "Yes" stops the player first.
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    // One bar of 4/4 at 480 ticks per quarter, 1920 ticks.
    test::write_midi(other / "x.mid", 480, {test::track_at({test::ts_at(0, 4, 4)}, 1920)});
    const fs::path project = *w->midi_directory();
    // Each pass answers the Player Running question with one button: No keeps the project and the
    // player, while Yes switches the project after a stop.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        QString title;
        // _initialize_project asks modally and returns only once answered, so this 5 ms timer
        // answers from inside the box's loop and is stopped right after.
        QTimer answering;
        answering.setInterval(5);
        QObject::connect(&answering, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                box->button(answer)->click();
            }
        });
        answering.start();
        w->_initialize_project(other);
        answering.stop();
        EXPECT_EQ(title, "Player Running");
        if (answer == QMessageBox::No) {
            EXPECT_EQ(*w->midi_directory(), project);
            EXPECT_TRUE(w->is_player_running());
        } else {
            EXPECT_EQ(*w->midi_directory(), other);
            EXPECT_FALSE(w->is_player_running());
            EXPECT_EQ(player.kinds().back(), PlayerCommand::Kind::stop);
        }
    }
}

}  // namespace
}  // namespace tactline
