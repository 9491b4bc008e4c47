/*
 * Keeps video time either as a free-running offset from a steady counter or, when externally
 * synced, as the last time code value pushed in through set_time. All state sits under one mutex,
 * and logging happens after it is released. start, pause and seek move the offset, get_time reads
 * it, and counter_at turns a clock time back into a counter reading.
 */
#include "playback/master_clock.h"

#include <chrono>

#include "model/log.h"
#include "model/text_utils.h"

namespace tactline {

double MasterClock::steady_counter() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

MasterClock::MasterClock(bool is_externally_synced, Counter counter)
    : counter_(counter ? counter : &steady_counter), is_externally_synced_(is_externally_synced) {}

void MasterClock::start(double hold_s) {
    if (is_externally_synced_) return;
    double resumed_at = 0.0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!_paused) return;
        _paused = false;
        // The hold pushes the start later; for example, with _paused_at at 10, a hold of 0.5 and
        // the counter at 100, _start_time becomes 90.5. get_time then stays at 10 until the
        // counter passes 100.5.
        _start_time = counter_() + (hold_s > 0.0 ? hold_s : 0.0) - _paused_at;
        resumed_at = _paused_at;
    }
    log(format_text("🕒 Clock started. Resuming from %.2fs", resumed_at));
}

void MasterClock::pause() {
    if (is_externally_synced_) return;
    double paused_at = 0.0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (_paused) return;
        _paused = true;
        const double t = counter_() - _start_time;
        // Pausing during a hold keeps the held position rather than stepping back to a time before
        // it.
        if (t > _paused_at) _paused_at = t;
        paused_at = _paused_at;
    }
    log(format_text("🕒 Clock paused at %.2fs", paused_at));
}

double MasterClock::get_time() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (_paused || is_externally_synced_) return _paused_at;
    // Started with a hold, it stands where it started until the hold ends.
    const double t = counter_() - _start_time;
    return t > _paused_at ? t : _paused_at;
}

void MasterClock::set_time(double time_s) {
    if (!is_externally_synced_) return;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        _paused_at = time_s;
        if (!_running) {
            _running = true;
            first = true;
        }
    }
    if (first) {
        log(format_text("▶️ [MasterClock] MTC signal received. Clock is now running at %.3fs",
                        time_s));
    }
}

void MasterClock::seek(double time_s) {
    // Negative times clamp to 0. While running, the offset is rebased so that get_time continues
    // from the new time at once.
    const double clamped = time_s > 0.0 ? time_s : 0.0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        _paused_at = clamped;
        if (!_paused && !is_externally_synced_) _start_time = counter_() - clamped;
    }
    log(format_text("🕒 Clock seeked to %.2fs", clamped));
}

std::optional<double> MasterClock::counter_at(double clock_time_s) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (_paused || is_externally_synced_) return std::nullopt;
    // Inverts get_time's formula; while paused or synced there is no fixed mapping to return.
    return _start_time + clock_time_s;
}

bool MasterClock::is_advancing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An externally synced clock advances only once time code has marked it running.
    return is_externally_synced_ ? _running : !_paused;
}

bool MasterClock::is_paused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return _paused;
}

bool MasterClock::is_running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return _running;
}

void MasterClock::start_running() {
    std::lock_guard<std::mutex> lock(mutex_);
    _running = true;
}

void MasterClock::stop_running() {
    std::lock_guard<std::mutex> lock(mutex_);
    _running = false;
}

}  // namespace tactline
