#pragma once
// The one source of playback time: a pausable, seekable stopwatch in seconds of
// video time. Standalone it runs from a steady counter; externally synced it
// reports the last time written into it (MIDI Time Code).
#include <mutex>

#include "playback/transport.h"

namespace tactline {

class MasterClock : public TransportClock {
public:
    // Seconds of a steady, monotonic counter. Replaceable so that tests can
    // drive time by hand; the default never jumps with wall-clock changes.
    using Counter = double (*)();
    static double steady_counter();

    explicit MasterClock(bool is_externally_synced = false, Counter counter = &steady_counter);

    // Standalone: runs from where it stands, `hold_s` from now.
    void start(double hold_s = 0.0) override;
    void pause() override;
    double get_time() const override;
    // Standalone: not paused; externally synced: running.
    bool is_advancing() const override;
    // Standalone and running: when the counter reaches `clock_time_s`.
    std::optional<double> counter_at(double clock_time_s) const override;
    void set_time(double time_s);
    void seek(double time_s) override;
    bool is_paused() const override;
    bool is_running() const;
    void start_running();
    void stop_running();

    bool is_externally_synced() const override { return is_externally_synced_; }

private:
    mutable std::mutex mutex_;
    const Counter counter_;
    const bool is_externally_synced_;
    bool _paused = true;
    double _paused_at = 0.0;
    double _start_time = 0.0;
    bool _running = false;
};

}  // namespace tactline
