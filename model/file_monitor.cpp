/*
 * Watches one directory with inotify on a thread of its own and turns the kernel's notifications
 * into created, deleted and modified events for MIDI files and the cues file. _run waits on the
 * inotify descriptor and on an eventfd that stop() writes to, and hands each record to
 * _ChangeHandler. The handler keeps the names present in the directory, the new files still
 * waiting for their writer to close them, and the time of the last accepted event per path and
 * kind. start() seeds the handler's names before the thread starts, and stop() wakes the thread,
 * joins it and closes the eventfd.
 */
#include "model/file_monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "model/cue_manager.h"
#include "model/log.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

// IN_OPEN lets a new file wait for its writer's IN_CLOSE_WRITE, the two move bits pair up renames,
// and IN_ONLYDIR makes the watch fail on a path that is not a directory.
constexpr uint32_t WATCH_MASK =
    IN_CREATE | IN_OPEN | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// Only the extension is lowered, so "Take.MID" matches; a name without an extension gives an empty
// string and fails.
bool is_midi_name(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".mid";
}

std::string name_of(const fs::path& path) { return path.filename().string(); }

}  // namespace

// The key holds the kind, so a "created" never hides a "modified" of the same path. A dropped
// event does not refresh the time: with events at 0, 0.3 and 0.6 s, only the middle one is
// dropped.
bool _ChangeHandler::_is_duplicate(const fs::path& path, const std::string& kind,
                                   Clock::time_point now) {
    const auto key = std::make_pair(path, kind);
    auto it = _last_event_time.find(key);
    if (it != _last_event_time.end() && now - it->second < DUPLICATE_WINDOW) return true;
    _last_event_time[key] = now;
    return false;
}

// A new cues file replaces the project data, so it is reported as "modified" and shares that
// duplicate window.
void _ChangeHandler::_report_finished_creation(const fs::path& path, Clock::time_point now) {
    if (name_of(path) == CUES_FILENAME) {
        // An editor that renames the old file away and writes a new one.
        if (_is_duplicate(path, "modified", now)) return;
        log("📝 [Monitor] Fichero modificado detectado: " + name_of(path));
        event_queue_({"modified", path});
        return;
    }
    if (!is_midi_name(path) || _is_duplicate(path, "created", now)) return;
    log("✨ [Monitor] Fichero MIDI creado detectado: " + name_of(path));
    event_queue_({"created", path});
}

void _ChangeHandler::on_modified(const fs::path& path, bool is_directory, Clock::time_point now) {
    if (is_directory) return;
    // erase returns how many entries went, so one call both tests and clears the pending creation;
    // its first close-write is reported as "created", not "modified".
    if (created_pending_.erase(path) > 0) {
        _report_finished_creation(path, now);
        return;
    }
    if (name_of(path) != CUES_FILENAME && !is_midi_name(path)) return;
    if (_is_duplicate(path, "modified", now)) return;
    log("📝 [Monitor] Fichero modificado detectado: " + name_of(path));
    event_queue_({"modified", path});
}

void _ChangeHandler::on_created(const fs::path& path, bool is_directory, Clock::time_point) {
    if (is_directory) return;
    // Every name is recorded, MIDI or not, so that a later move over it counts as a modification.
    names_.insert(name_of(path));
    if (name_of(path) != CUES_FILENAME && !is_midi_name(path)) return;
    // false means the creator has not opened it yet; flush_created reports it if it stays so.
    created_pending_[path] = false;
}

void _ChangeHandler::on_opened(const fs::path& path) {
    auto it = created_pending_.find(path);
    // Opening a file that is not pending, such as one that already existed, changes nothing.
    if (it != created_pending_.end()) it->second = true;
}

void _ChangeHandler::flush_created(Clock::time_point now) {
    for (auto it = created_pending_.begin(); it != created_pending_.end();) {
        // An opened file waits for its close-write in on_modified.
        if (it->second) {
            ++it;
            continue;
        }
        const fs::path path = it->first;
        // erase returns the next iterator, so the loop keeps going over the remaining entries.
        it = created_pending_.erase(it);
        _report_finished_creation(path, now);
    }
}

void _ChangeHandler::on_deleted(const fs::path& path, bool is_directory, Clock::time_point now) {
    if (is_directory) return;
    // Clearing both the name and any pending creation lets a file written again later start
    // afresh. Deleting the cues file gives no event.
    names_.erase(name_of(path));
    created_pending_.erase(path);
    if (!is_midi_name(path) || _is_duplicate(path, "deleted", now)) return;
    log("🗑️ [Monitor] Fichero MIDI eliminado detectado: " + name_of(path));
    event_queue_({"deleted", path});
}

void _ChangeHandler::on_moved_from(const fs::path& path) {
    // No event here; a matching moved_to under a new name counts as a new file, since the name is
    // gone.
    names_.erase(name_of(path));
    created_pending_.erase(path);
}

void _ChangeHandler::on_moved_to(const fs::path& path, bool is_directory, Clock::time_point now) {
    if (is_directory) return;
    // A file moved over an existing one (how most programs, this one
    // included, save atomically) replaced its content: a modification.
    // So does a project file renamed into place after the old one was moved
    // away.
    if (!names_.insert(name_of(path)).second || name_of(path) == CUES_FILENAME) {
        // names_.insert returning false means the name was already there.
        on_modified(path, false, now);
        return;
    }
    // A renamed file arrives complete, so it is reported at once and without the duplicate window.
    if (!is_midi_name(path)) return;
    log("🚚 [Monitor] Fichero MIDI movido/renombrado detectado: " + name_of(path));
    event_queue_({"created", path});
}

MidiFileMonitor::MidiFileMonitor(fs::path directory, ProjectEventSink event_queue)
    : directory_path_(std::move(directory)), handler_(std::move(event_queue)) {}

MidiFileMonitor::~MidiFileMonitor() { stop(); }

void MidiFileMonitor::start() {
    // A second start() is a no-op; each failure below logs, closes what it opened and leaves the
    // monitor stopped.
    if (is_running_) return;
    std::error_code ec;
    if (!fs::is_directory(directory_path_, ec)) {
        log("❌ [Monitor] El directorio no existe: " + directory_path_.string());
        return;
    }
    const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0 ||
        ::inotify_add_watch(inotify_fd, directory_path_.c_str(), WATCH_MASK) < 0) {
        log("❌ [Monitor] No se pudo vigilar el directorio " + directory_path_.string() + ": " +
            std::strerror(errno));
        if (inotify_fd >= 0) ::close(inotify_fd);
        return;
    }
    // Written by stop() to wake the poll in _run.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        log("❌ [Monitor] No se pudo vigilar el directorio " + directory_path_.string() + ": " +
            std::strerror(errno));
        ::close(inotify_fd);
        return;
    }
    // Taken after the watch exists, so no file falls between the two.
    std::set<std::string> names;
    // Errors from the listing go to `ec`, so a failed listing gives an empty set rather than an
    // exception.
    for (const auto& entry : fs::directory_iterator(directory_path_, ec)) {
        names.insert(entry.path().filename().string());
    }
    handler_.set_existing_names(std::move(names));
    {
        // Reset before the thread exists, so is_alive() and join() never see a stale "ended".
        std::lock_guard<std::mutex> lock(mutex_);
        thread_ended_ = false;
    }
    // The thread owns the inotify descriptor and closes it; wake_fd_ stays with the monitor.
    thread_ = std::thread(&MidiFileMonitor::_run, this, inotify_fd, wake_fd_);
    is_running_ = true;
    log("👁️ [Monitor] Iniciada la vigilancia del directorio: " + directory_path_.string());
}

void MidiFileMonitor::stop() {
    if (!is_running_) return;
    const uint64_t one = 1;
    // The retry covers a write interrupted by a signal; the value 1 makes the eventfd readable.
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    ::close(wake_fd_);
    wake_fd_ = -1;
    is_running_ = false;
    log("🛑 [Monitor] Vigilancia detenida.");
}

bool MidiFileMonitor::is_alive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Turns false when the thread ended on its own after a poll error, although is_running_ stays
    // true.
    return is_running_ && !thread_ended_;
}

bool MidiFileMonitor::join(double timeout_s) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool ended = ended_cv_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                                          [this] { return thread_ended_; });
    lock.unlock();
    // Joining only an ended thread keeps this call within `timeout_s`; a later stop() then finds
    // it no longer joinable.
    if (ended && thread_.joinable()) thread_.join();
    return ended;
}

void MidiFileMonitor::_run(int inotify_fd, int wake_fd) {
    // Aligned for the inotify_event records read into it.
    alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
    std::array<pollfd, 2> fds{pollfd{inotify_fd, POLLIN, 0}, pollfd{wake_fd, POLLIN, 0}};
    while (true) {
        // An infinite timeout: the thread sleeps until the directory changes or stop() writes to
        // the eventfd.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            log(std::string("❌ [Monitor] Error del vigilante: ") + std::strerror(errno));
            break;
        }
        // The wake is checked before reading, so changes still queued when stop() is called are
        // never reported.
        if (fds[1].revents != 0) break;
        const ssize_t n = ::read(inotify_fd, buffer.data(), buffer.size());
        // The descriptor is non-blocking, so a read with nothing to give fails here and the loop
        // waits again.
        if (n <= 0) continue;
        // One time for the whole batch, so all its events share a duplicate window.
        const auto now = _ChangeHandler::Clock::now();
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            // Each record is the header plus `len` bytes of name, padded with NULs.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                log("⚠️ [Monitor] Demasiados cambios a la vez; algunos se han perdido.");
                continue;
            }
            // A record without a name concerns the watched directory itself.
            if (event->len == 0) continue;
            const fs::path path = directory_path_ / event->name;
            const bool is_dir = (event->mask & IN_ISDIR) != 0;
            // One record can carry several bits; this order puts a creation before its open and
            // its close-write.
            if (event->mask & IN_CREATE) handler_.on_created(path, is_dir, now);
            if (event->mask & IN_OPEN) handler_.on_opened(path);
            if (event->mask & IN_CLOSE_WRITE) handler_.on_modified(path, is_dir, now);
            if (event->mask & IN_DELETE) handler_.on_deleted(path, is_dir, now);
            if (event->mask & IN_MOVED_FROM) handler_.on_moved_from(path);
            if (event->mask & IN_MOVED_TO) handler_.on_moved_to(path, is_dir, now);
        }
        handler_.flush_created(now);
    }
    ::close(inotify_fd);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex and then notified, so a waiting join() sees it.
        thread_ended_ = true;
    }
    ended_cv_.notify_all();
}

}  // namespace tactline
