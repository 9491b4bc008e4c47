#pragma once
// MidiFileMonitor: watches one project directory (not its subdirectories) on
// a thread of its own and reports the MIDI files created, deleted, modified
// or moved into it, and every modification of `cues.json`, as one event per
// change. A newly created file is reported once its writer has closed it, so
// nobody reads it half-written. The operating system often reports one change
// several times: a second event of the same kind for a path within 0.5 s of
// the last accepted one is dropped (a creation never hides the write that
// finishes it, nor a deletion the file written again after it).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tactline {

// ("created" | "deleted" | "modified", full path of the file).
struct ProjectEvent {
    std::string kind;
    std::filesystem::path path;
    bool operator==(const ProjectEvent&) const = default;
};

// Where the events go; called on the watcher's thread, so it must be
// thread-safe (the launcher pushes onto its `SafeQueue`).
using ProjectEventSink = std::function<void(ProjectEvent)>;

// Turns reported changes into events: names, the duplicate window, and moves.
// Used on the watcher's thread only.
class _ChangeHandler {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds DUPLICATE_WINDOW{500};

    explicit _ChangeHandler(ProjectEventSink event_queue) : event_queue_(std::move(event_queue)) {}

    // Names already in the directory, so that a file moved over one of them
    // (an atomic save) counts as its modification rather than a new file.
    void set_existing_names(std::set<std::string> names) { names_ = std::move(names); }

    // A finished write (the writer closed the file).
    void on_modified(const std::filesystem::path& path, bool is_directory, Clock::time_point now);
    // A new name; reported when its first writer closes it (see on_opened).
    void on_created(const std::filesystem::path& path, bool is_directory, Clock::time_point now);
    // The file was opened; a new file opened by its creator is being written.
    void on_opened(const std::filesystem::path& path);
    void on_deleted(const std::filesystem::path& path, bool is_directory, Clock::time_point now);
    void on_moved_from(const std::filesystem::path& path);
    void on_moved_to(const std::filesystem::path& path, bool is_directory, Clock::time_point now);

    // After each batch of reported changes: a new file that nobody opened (a
    // hard link) is complete now and is reported.
    void flush_created(Clock::time_point now);

    // True when an event of `kind` for `path` was accepted less than 0.5 s
    // before `now`; otherwise `now` is recorded for it.
    bool _is_duplicate(const std::filesystem::path& path, const std::string& kind,
                       Clock::time_point now);

private:
    void _report_finished_creation(const std::filesystem::path& path, Clock::time_point now);

    ProjectEventSink event_queue_;
    std::map<std::pair<std::filesystem::path, std::string>, Clock::time_point> _last_event_time;
    std::set<std::string> names_;
    // New files not reported yet, and whether their creator has them open.
    std::map<std::filesystem::path, bool> created_pending_;
};

class MidiFileMonitor {
public:
    MidiFileMonitor(std::filesystem::path directory, ProjectEventSink event_queue);
    ~MidiFileMonitor();
    MidiFileMonitor(const MidiFileMonitor&) = delete;
    MidiFileMonitor& operator=(const MidiFileMonitor&) = delete;

    // Starts watching; a directory that does not exist (or cannot be
    // watched) is reported and nothing is watched.
    void start();
    // Stops watching and waits for the watcher's thread to end.
    void stop();
    bool is_alive() const;
    // Waits up to `timeout_s` for the watcher's thread to end; true when it has.
    bool join(double timeout_s);

    const std::filesystem::path& directory_path() const { return directory_path_; }
    bool is_running() const { return is_running_; }

private:
    void _run(int inotify_fd, int wake_fd);

    std::filesystem::path directory_path_;
    _ChangeHandler handler_;
    std::thread thread_;
    int wake_fd_ = -1;
    std::atomic<bool> is_running_{false};
    mutable std::mutex mutex_;
    std::condition_variable ended_cv_;
    bool thread_ended_ = true;
};

}  // namespace tactline
