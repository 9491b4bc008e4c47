#pragma once
// The time source the metronome scheduler reads. The player's master clock
// implements it; tests and the latency bench step or run their own.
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
};

}  // namespace tactline
