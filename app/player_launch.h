#pragma once
// The launcher's side of the player: the SDL window and its GL context are
// made on the GUI thread, the context is released and handed to the player
// thread, and while the player runs the GUI thread pumps SDL events, forwards
// live changes through the three queues and restores the launcher at the end.
#include <SDL.h>

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "model/beatmap.h"
#include "playback/player.h"
#include "playback/player_messages.h"
#include "windows/measure_navigator.h"
#include "windows/player_controller.h"

class QTimer;

namespace tactline {

class LauncherWindow;

// Width and height of the player window in SDL window coordinates.
struct WindowSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// What the aspect rule makes of a window resized to `requested`.
struct ResizeDecision {
    bool ignored = false;   // the echo of a size set by the rule itself
    WindowSize remembered;  // the new `last_player_win_size`
    bool impose = false;    // `remembered` must be set on the window
};

// Keeps the player window at the video's aspect: the dragged side wins (the
// width when both changed), the other side is derived from it and truncated.
// `last` is the size last accepted, `aspect` the video's width / height.
ResizeDecision apply_aspect_rule(WindowSize last, WindowSize requested, double aspect);

// Runs a player on its own thread; the thread's `finished` is its one signal,
// emitted whatever the player's result, also when an error escapes it.
class PlayerWorker : public QThread {
    Q_OBJECT

public:
    // Constructs and runs the player on the worker thread. Tests put a
    // player of their own here, or observe the real one.
    using Runner = std::function<int(PlayerParams)>;

    explicit PlayerWorker(PlayerParams player_params, Runner runner = {},
                          QObject* parent = nullptr);

    PlayerParams player_params;

    // The player's result once the thread has ended: 0 for a normal end,
    // anything else when it could not start or stopped with an error.
    int result() const { return result_; }

protected:
    void run() override;

private:
    Runner runner_;
    std::atomic<int> result_{0};
};

// One running player at a time: its window, context, worker, queues and the
// windows that steer it. A non-null command queue means a player runs.
class PlayerLaunch : public QObject {
    Q_OBJECT

public:
    static constexpr int SDL_POLL_INTERVAL_MS = 16;
    static constexpr int SHUTDOWN_WAIT_MS = 3000;

    explicit PlayerLaunch(LauncherWindow& launcher);
    ~PlayerLaunch() override;

    // "Launch Player": beatmap, window and context, then the hand-over.
    void run_and_launch_player();
    // The hand-over once window and context exist (both may be null: the
    // player then ends at once and the launcher is restored).
    void _start_player_thread(SDL_Window* window, SDL_GLContext gl_context, BeatmapPtr beatmap);
    void _poll_sdl_events();
    // `report_failure`: a player that failed is reported in a message box
    // (not while the launcher shuts down).
    void on_player_closed(bool report_failure = true);
    void open_measure_navigator();
    void request_player_seek(double time_s);
    void push_settings_update();
    void reload_sequence_and_overlays();
    // Closing the launcher: "stop", up to 3 s for the player, and if it is
    // still busy the wait goes on (SDL must outlive its thread); then the
    // launcher is restored as after any end of the player.
    void stop_player_for_shutdown();

    bool is_running() const { return command_queue_ != nullptr; }
    void set_player_runner(PlayerWorker::Runner runner) { runner_ = std::move(runner); }

    SDL_Window* player_window() const { return player_window_; }
    WindowSize last_player_win_size() const { return last_player_win_size_; }
    PlayerWorker* player_worker() const { return player_worker_; }
    PlayerControllerWindow* controller_window() const { return controller_window_; }
    MeasureNavigatorWindow* navigator_window() const { return navigator_window_; }
    QTimer* sdl_event_timer() const { return sdl_event_timer_; }
    const std::shared_ptr<CommandQueue>& command_queue() const { return command_queue_; }
    const std::shared_ptr<SettingsUpdateQueue>& settings_update_queue() const {
        return settings_update_queue_;
    }
    const std::shared_ptr<TimeUpdateQueue>& time_update_queue() const { return time_update_queue_; }

private:
    void _apply_resize(WindowSize requested);

    LauncherWindow& launcher_;
    PlayerWorker::Runner runner_;

    SDL_Window* player_window_ = nullptr;
    SDL_GLContext player_gl_context_ = nullptr;
    QPointer<PlayerWorker> player_worker_;
    std::shared_ptr<SettingsUpdateQueue> settings_update_queue_;
    std::shared_ptr<CommandQueue> command_queue_;
    std::shared_ptr<TimeUpdateQueue> time_update_queue_;
    WindowSize last_player_win_size_;
    QTimer* sdl_event_timer_ = nullptr;
    QPointer<PlayerControllerWindow> controller_window_;
    QPointer<MeasureNavigatorWindow> navigator_window_;
};

}  // namespace tactline
