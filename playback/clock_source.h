#pragma once
// The time source the metronome scheduler reads. The player's master clock
// implements it; tests and the latency bench step or run their own.
#include <optional>

namespace tactline {

class ClockSource {
public:
    virtual ~ClockSource() = default;
    // Seconds of video time where playback stands. Called every few
    // milliseconds (continuously in the last 15 ms before a beat) from the
    // metronome thread, so it must be cheap and safe to call concurrently.
    virtual double get_time() const = 0;
    // Whether the time moves on by itself (playing, or time code arriving).
    // A clock that stands still sounds no click, even one exactly on a beat.
    virtual bool is_advancing() const { return true; }
    // When the steady counter will reach `clock_time_s`, for a clock that
    // runs from it and knows (one started to run a moment from now);
    // otherwise empty and the time is reckoned from the current reading.
    virtual std::optional<double> counter_at(double /*clock_time_s*/) const {
        return std::nullopt;
    }
};

}  // namespace tactline
