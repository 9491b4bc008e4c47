/*
 * Starts and stops the player from the launcher. The SDL window and GL context are created on the
 * GUI thread, and the context is released there so that a PlayerWorker thread can run the Player
 * with them. Each run gets three fresh queues that the player shares with the launcher: settings
 * updates, commands, and time updates. A PlayerLaunch method treats the player as running only
 * while these queues exist. A timer polls SDL events on the GUI thread, turning a close into a
 * stop command and passing each resize through apply_aspect_rule. When the worker's thread ends,
 * on_player_closed tears down the window and the side windows, drops the queues and re-applies the
 * launcher's readiness rule.
 */
#include "app/player_launch.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>

#include "app/launcher.h"
#include "app/user_settings.h"
#include "model/log.h"
#include "model/settings.h"
#include "model/text_utils.h"
#include "windows/measure_navigator.h"
#include "windows/player_controller.h"

namespace tactline {

namespace {

// The window size when no video is set.
constexpr WindowSize NO_VIDEO_WINDOW_SIZE{854, 480};
// The rate passed to the settings' timecode helpers together with the record.
constexpr double FALLBACK_FRAME_RATE = 24.0;

// The default runner: the Player is built on the worker thread, and its run() result becomes the
// worker's result, where non-zero counts as a failure.
int run_real_player(PlayerParams params) {
    Player player(std::move(params));
    return player.run();
}

// A side derived from the other one; SDL refuses a window without area.
int derived_side(double value) { return std::max(1, static_cast<int>(value)); }

}  // namespace

// Example with aspect 16/9 and last size 854x480: a request of 1000x480 changes the width, so the
// height becomes int(1000/1.7778) = 562 and 1000x562 is imposed. A request of 854x600 changes only
// the height, so the width becomes int(600*1.7778) = 1066.
ResizeDecision apply_aspect_rule(WindowSize last, WindowSize requested, double aspect) {
    ResizeDecision decision;
    // A report of the size already remembered changes nothing.
    if (requested == last) {
        decision.ignored = true;
        decision.remembered = last;
        return decision;
    }
    // A video never measured properly has no aspect to keep.
    if (!std::isfinite(aspect) || aspect <= 0.0) {
        // The request is remembered as it stands.
        decision.remembered = requested;
        return decision;
    }
    WindowSize final_size = requested;
    // When both sides changed, the width drives and the height is derived from it.
    const bool only_height = requested.width == last.width;
    if (only_height) {
        final_size.width = derived_side(requested.height * aspect);
    } else {
        final_size.height = derived_side(requested.width / aspect);
    }
    decision.remembered = final_size;
    // Only a size that differs from the request has to be set on the window.
    decision.impose = final_size != requested;
    return decision;
}

// ------------------------------------------------------------ PlayerWorker

PlayerWorker::PlayerWorker(PlayerParams params, Runner runner, QObject* parent)
    : QThread(parent),
      player_params(std::move(params)),
      runner_(runner ? std::move(runner) : Runner(&run_real_player)) {}

void PlayerWorker::run() {
    log("▶️ [PlayerWorker] Instantiating Player inside the worker thread...");
    // Nothing may escape the thread: `finished` must reach the launcher.
    try {
        // Exceptions become result 1, which on_player_closed reports as a failure.
        result_ = runner_(std::move(player_params));
    } catch (const std::exception& e) {
        log(std::string("❌ [PlayerWorker] Player ended with an error: ") + e.what());
        result_ = 1;
    } catch (...) {
        log("❌ [PlayerWorker] Player ended with an unknown error.");
        result_ = 1;
    }
}

// ------------------------------------------------------------ PlayerLaunch

PlayerLaunch::PlayerLaunch(LauncherWindow& launcher)
    : QObject(&launcher), launcher_(launcher), sdl_event_timer_(new QTimer(this)) {
    // The timer only starts once a player thread is running, and it stops itself when that thread
    // has ended.
    sdl_event_timer_->setInterval(SDL_POLL_INTERVAL_MS);
    connect(sdl_event_timer_, &QTimer::timeout, this, &PlayerLaunch::_poll_sdl_events);
}

PlayerLaunch::~PlayerLaunch() {
    // The launcher stops the player at its shut-down; this only guards a
    // launcher torn down some other way from leaving a thread behind.
    if (player_worker_ && player_worker_->isRunning()) {
        // The player ends only after taking "stop", so the wait has no deadline.
        if (command_queue_) command_queue_->push(PlayerCommand::stop());
        player_worker_->wait();
    }
    // The window is destroyed only after the thread that used it has ended.
    if (player_window_) SDL_DestroyWindow(player_window_);
}

void PlayerLaunch::run_and_launch_player() {
    if (is_running()) return;  // one player at a time

    // A null beatmap has already been reported to the user, so nothing is created.
    BeatmapPtr beatmap = launcher_._generate_beatmap_from_sequence();
    if (!beatmap) return;

    // An SDL GL attribute applies to contexts created after it is set, so it must come before
    // SDL_GL_CreateContext.
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    log("▶️ [Launcher] Creating SDL window and GL context on main thread...");

    const auto& video = launcher_.video_path();
    const std::string title =
        video ? reinterpret_cast<const char*>(video->filename().u8string().c_str())
              : std::string("Tactline Player");
    // This size is remembered as the last size, so the first resize is measured against it.
    const WindowSize initial = video ? WindowSize{launcher_.video_width(), launcher_.video_height()}
                                     : NO_VIDEO_WINDOW_SIZE;
    last_player_win_size_ = initial;

    SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, initial.width, initial.height,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE |
                                              SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_ALWAYS_ON_TOP);
    // Nothing has started, so the buttons and the launcher state are left as they were.
    if (!window) {
        QMessageBox::critical(
            &launcher_, "SDL Error",
            QString("Error creating player window: ") + QString::fromUtf8(SDL_GetError()));
        return;
    }

    // Without a context the player ends at once, which restores the launcher.
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        log(std::string("❌ [Launcher] Could not create GL context: ") + SDL_GetError());
    }
    log("✅ [Launcher] Window and context created.");

    log("▶️ [Launcher] Detaching GL context from main thread...");
    // A GL context is current on only one thread at a time. Releasing it here lets the player
    // thread make it current. On failure, everything created so far is freed.
    if (SDL_GL_MakeCurrent(window, nullptr) != 0) {
        log(std::string("❌ Launcher Error: Could not detach GL context from main thread: ") +
            SDL_GetError());
        if (context) SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        return;
    }
    log("✅ [Launcher] GL context detached.");

    _start_player_thread(window, context, std::move(beatmap));
}

void PlayerLaunch::_start_player_thread(SDL_Window* window, SDL_GLContext gl_context,
                                        BeatmapPtr beatmap) {
    player_window_ = window;
    player_gl_context_ = gl_context;
    // This event is set only after the worker thread and the poll timer have started.
    auto context_ready_event = std::make_shared<OneShotEvent>();

    // The queues are fresh for each run. They are reset in on_player_closed, which tells
    // push_settings_update and reload_sequence_and_overlays that no player runs.
    settings_update_queue_ = std::make_shared<SettingsUpdateQueue>();
    command_queue_ = std::make_shared<CommandQueue>();
    time_update_queue_ = std::make_shared<TimeUpdateQueue>();

    // on_player_closed undoes this: check_if_ready re-decides Launch and Export, and Navigate is
    // disabled again.
    launcher_.launch_button()->setEnabled(false);
    launcher_.export_button()->setEnabled(false);
    launcher_.navigate_button()->setEnabled(true);

    PlayerParams params;
    params.window = window;
    params.gl_context = gl_context;
    params.context_ready_event = context_ready_event;
    params.video_path = launcher_.video_path();
    params.audio_cache_path = launcher_.audio_cache_path();
    // This copy is kept before the move, so the controller shows tempo from the same beatmap the
    // player gets.
    const BeatmapPtr tempo_source = beatmap;
    params.beatmap_data = std::move(beatmap);
    // The player's own copies of the maps (and the frame rate when known).
    params.apply_settings_record(launcher_.settings());
    params.settings_update_queue = settings_update_queue_;
    params.command_queue = command_queue_;
    params.time_update_queue = time_update_queue_;
    // "Internal" runs the player's own clock; a chosen MIDI input, its time code.
    params.mtc_port_name = launcher_.sync_port();
    // With a chosen MIDI input, the player follows its time code ("mtc"). Without one it runs
    // standalone, and the controller is told which of the two applies.
    params.sync_mode = params.mtc_port_name ? "mtc" : "standalone";
    const bool mtc_mode = params.mtc_port_name.has_value();
    // The remote settings are read from the user settings file again at every launch.
    params.remote = read_user_remote_settings(launcher_.user_settings_file());

    // An empty runner_ makes the worker run the real Player.
    auto* worker = new PlayerWorker(std::move(params), runner_);
    player_worker_ = worker;
    // finished comes from the worker's thread, so this runs on the launcher's thread. It is
    // connected ahead of deleteLater because on_player_closed reads the worker's result.
    connect(worker, &QThread::finished, this, [this] { on_player_closed(); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);

    // The controller window has no parent; on_player_closed closes it and deletes it later.
    auto* controller = new PlayerControllerWindow(command_queue_, mtc_mode);
    controller_window_ = controller;
    controller->start_updates(time_update_queue_,
                              settings_timecode_format(launcher_.settings(), FALLBACK_FRAME_RATE));
    controller->set_tempo_source(
        tempo_source,
        settings_timecode_origin(launcher_.settings(), FALLBACK_FRAME_RATE).offset_s());
    controller->show();

    // The worker starts first, then the polling, and the context-ready signal comes last.
    worker->start();
    sdl_event_timer_->start();

    log("▶️ [Launcher] Signaling to player thread that context is ready.");
    context_ready_event->set();
}

void PlayerLaunch::_poll_sdl_events() {
    if (!player_worker_ || !player_worker_->isRunning()) {
        sdl_event_timer_->stop();
        return;
    }
    SDL_Event event;
    // SDL events are drained on the GUI thread, where the window was created.
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) {
            log("▶️ [Launcher] SDL_QUIT event detected. Sending stop command.");
            // The window is destroyed later, by on_player_closed, once the thread has ended.
            if (command_queue_) command_queue_->push(PlayerCommand::stop());
        } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_RESIZED) {
            _apply_resize({event.window.data1, event.window.data2});
        }
    }
}

// Example: a drag to 1000x480 at 16/9 sets the window to 1000x562. If SDL reports that size back,
// it equals the remembered size and is ignored.
void PlayerLaunch::_apply_resize(WindowSize requested) {
    const ResizeDecision decision =
        apply_aspect_rule(last_player_win_size_, requested, launcher_.video_aspect_ratio());
    if (decision.ignored) return;
    last_player_win_size_ = decision.remembered;
    if (decision.impose && player_window_) {
        SDL_SetWindowSize(player_window_, decision.remembered.width, decision.remembered.height);
    }
}

void PlayerLaunch::on_player_closed(bool report_failure) {
    log("✅ Player closed. Restoring launcher state.");
    // This is read before player_worker_ is cleared below. It is only a failure when the runner
    // returned non-zero.
    const bool failed = player_worker_ && player_worker_->result() != 0;
    if (player_window_) {
        log("▶️ [Launcher] Destroying player window...");
        SDL_DestroyWindow(player_window_);
        log("✅ [Launcher] Player window destroyed.");
    }
    // The player thread has deleted the context already.
    player_window_ = nullptr;
    player_gl_context_ = nullptr;
    // The timer would otherwise stop on its next tick anyway, because the worker is no longer
    // running.
    sdl_event_timer_->stop();
    if (controller_window_) {
        // Its close sends "stop" to a queue nobody reads any more.
        controller_window_->close();
        controller_window_->deleteLater();
    }
    controller_window_ = nullptr;
    if (navigator_window_) {
        navigator_window_->close();
        navigator_window_->deleteLater();
    }
    navigator_window_ = nullptr;
    // Cleared before the readiness check: the check asks whether a player runs.
    settings_update_queue_.reset();
    command_queue_.reset();
    time_update_queue_.reset();
    player_worker_ = nullptr;
    launcher_.check_if_ready();
    // This comes after check_if_ready, which handles only Launch and Export.
    launcher_.navigate_button()->setEnabled(false);
    // The shut-down path passes false, so no message box appears while the launcher closes.
    if (failed && report_failure) {
        QMessageBox::critical(&launcher_, "Player Error",
                              "The player could not start or stopped with an error: the video "
                              "could not be opened or no OpenGL context was available.\n\nThe "
                              "log has the details.");
    }
}

void PlayerLaunch::open_measure_navigator() {
    if (!player_worker_ || !player_worker_->isRunning()) {
        QMessageBox::information(&launcher_, "Player Not Running",
                                 "The measure navigator can only be used while the player is "
                                 "active.");
        return;
    }
    // Only a visible navigator is reused; any other is replaced below.
    if (navigator_window_ && navigator_window_->isVisible()) {
        navigator_window_->raise();
        navigator_window_->activateWindow();
        return;
    }
    BeatmapPtr beatmap = launcher_._generate_beatmap_from_sequence();
    if (!beatmap) {
        QMessageBox::critical(&launcher_, "Error",
                              "Could not generate beatmap data to open the navigator.");
        return;
    }
    // The navigator's offset is the origin's display time minus its video time, as the log line
    // shows.
    const auto origin = MeasureNavigatorWindow::timecode_origin_from_settings(launcher_.settings());
    log(format_text(
        "   [DEBUG-NAV] Launcher passing offset to Navigator: display(%.4fs) - video(%.4fs) = "
        "%.4fs",
        origin.display_s, origin.video_s, origin.offset_s()));

    // A navigator closed by the user is replaced, not reopened.
    if (navigator_window_) navigator_window_->deleteLater();
    // The navigator gets a beatmap built now, so it matches the current cue list.
    auto* navigator = new MeasureNavigatorWindow(std::move(beatmap), origin.offset_s(), &launcher_);
    navigator_window_ = navigator;
    // Each seek goes to the running player as a jump to a bar.
    connect(navigator, &MeasureNavigatorWindow::seek_requested, this,
            &PlayerLaunch::request_player_seek);
    navigator->show();
}

void PlayerLaunch::request_player_seek(double time_s) {
    // The navigator's seeks are jumps to a bar's downbeat.
    if (command_queue_) command_queue_->push(PlayerCommand::seek_to_bar(time_s));
}

void PlayerLaunch::push_settings_update() {
    // Without a running player, a settings change only stays in the launcher's record.
    if (!settings_update_queue_) return;
    log("🚀 Pushing settings update to player...");
    // The player receives the whole current record, not only the changed keys.
    settings_update_queue_->push(SettingsUpdate::from_record(launcher_.settings()));
}

void PlayerLaunch::reload_sequence_and_overlays() {
    // Without a running player, nothing is generated.
    if (!command_queue_) return;
    log("🚀 [Launcher] Change detected. Generating new beatmap for live reload...");
    BeatmapPtr beatmap = launcher_._generate_beatmap_from_sequence();
    if (!beatmap) return;
    log("   -> Sending 'update_beatmap' command to player.");
    // The controller's tempo source is updated from the same beatmap before it moves into the
    // command.
    if (controller_window_) {
        controller_window_->set_tempo_source(
            beatmap,
            settings_timecode_origin(launcher_.settings(), FALLBACK_FRAME_RATE).offset_s());
    }
    command_queue_->push(PlayerCommand::update_beatmap(std::move(beatmap)));
}

void PlayerLaunch::stop_player_for_shutdown() {
    // Without a worker there is nothing to stop, and the launcher state is left as it is.
    if (!player_worker_) return;
    if (player_worker_->isRunning()) {
        log("Player is running. Sending stop command...");
        if (command_queue_) command_queue_->push(PlayerCommand::stop());
        // The player is given SHUTDOWN_WAIT_MS to take "stop", and is then waited for without a
        // limit.
        if (!player_worker_->wait(QDeadlineTimer(SHUTDOWN_WAIT_MS))) {
            // Shutting SDL down under the player's GL context would crash it;
            // the player takes "stop" on its next tick, so it does end.
            log("⚠️ [Launcher] Player still running after 3 s. Waiting for it to end...");
            player_worker_->wait();
        }
    }
    // The queued `finished` would come after SDL has gone: restore now.
    disconnect(player_worker_, &QThread::finished, this, nullptr);
    // Restores the launcher's state without a failure message box.
    on_player_closed(false);
}

}  // namespace tactline
