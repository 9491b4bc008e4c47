#pragma once
// When a click sounds and which tone it uses: the thread that sounds the
// active work's beats from the clock, and the count-in handler that the
// player's frame tick calls for the next work.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "click/count_in_grouping.h"
#include "model/beatmap.h"
#include "playback/click_output.h"
#include "playback/clock_source.h"
#include "playback/safe_queue.h"

namespace tactline {

class MetronomeThread {
public:
    // What one pass of the scheduling loop did; run() sleeps after `idle`
    // (10 ms) and `waiting` (5 ms) and goes straight on after the others.
    enum class Pass { idle, skipped_late, waiting, polling, sounded };
    // The longest the thread naps between passes: a clock that starts from
    // standing still must stand this much longer than the output's lead for
    // a beat on its starting time to be placed in time.
    static constexpr double LONGEST_NAP_S = 0.010;

    // Both must outlive the thread.
    MetronomeThread(const ClockSource& master_clock, ClickOutput& audio_metronome);
    ~MetronomeThread();  // stops and joins
    MetronomeThread(const MetronomeThread&) = delete;
    MetronomeThread& operator=(const MetronomeThread&) = delete;

    // Starts the thread running run().
    void start();
    // Hands a new beat set to the thread (the active work's flat beat list and
    // its work's `enable_subdivisions`). Never blocks. With `from_s` (a seek
    // target) the set starts at the first beat at or after it, so a beat on
    // the target still sounds however late the thread picks the set up;
    // without it the set starts at its first beat.
    void set_beats(std::vector<Beat> beats, bool subdivisions_enabled,
                   std::optional<double> from_s = std::nullopt);
    // Moves every click by `seconds` (later when positive).
    void set_click_offset(double seconds) { click_offset_s_ = seconds; }
    // Called on the metronome thread for every click queued, with the beat's
    // time and the clock time it was queued at; set before start().
    void set_click_observer(std::function<void(double beat_s, double queued_s)> observer) {
        on_click_ = std::move(observer);
    }
    // Drops the clicks placed ahead, once any pass under way has placed its
    // click: a pass that read the clock just before a pause or a seek would
    // otherwise place a click for the old position after the drop.
    void cancel_placed();
    // Asks the thread to end; join() waits for it and writes its last lines.
    void stop();
    void join();
    // Writes the log lines the thread has handed over. The thread never
    // writes them itself: the log sink may block, a click must not.
    void drain_log();

    void run();
    // One pass of the loop: take a new set if one is queued, then skip,
    // wait for, poll for or sound the next beat.
    Pass _schedule_pass();

private:
    struct BeatSet {
        std::vector<Beat> beats;
        bool subdivisions_enabled = false;
        std::optional<double> from_s;
    };
    void _sound_beat(const Beat& beat, double now);
    double _click_time(const Beat& beat) const { return beat.time_s + click_offset_s_; }

    const ClockSource& master_clock_;
    ClickOutput& audio_metronome_;
    SafeQueue<BeatSet> beat_queue_;
    SafeQueue<std::string> log_lines_;
    std::atomic<bool> stop_event_{false};
    std::atomic<double> click_offset_s_{0.0};
    std::function<void(double, double)> on_click_;
    std::thread thread_;
    std::mutex pass_mutex_;  // held for a pass, and by cancel_placed()

    std::vector<Beat> active_beats_;
    bool subdivisions_enabled_ = false;
    size_t beat_index_ = 0;
    // What the last polling pass saw, so the loop can nap instead of spin.
    double poll_ahead_s_ = 0.0;
    double poll_clock_s_ = -1.0;
    bool clock_stood_still_ = false;
    bool was_advancing_ = false;
};

// The count-in before the next work, decided once per frame tick. Keeps which
// count-in unit has already sounded.
class CountInClicker {
public:
    // How far past a tick its count-in units are queued, for an output that
    // places clicks in time: more than one tick's span at the rates we play.
    static constexpr double COUNT_IN_LOOKAHEAD_S = 0.1;

    // `clock_time` is the master time of the tick less the click offset;
    // `next_work` the first work starting after it (or null); `output` the
    // click output (or null); `click_offset_s` moves the placed clicks back
    // onto the master clock.
    void _handle_preroll_audio(double clock_time, const Work* next_work, ClickOutput* output,
                               double click_offset_s = 0.0);
    // After a seek the current unit sounds again at the next tick.
    void reset() { _last_preroll_beat_index = -1; }
    // After a pause: the units of `next_work` that begin at or after
    // `clock_time` (less the click offset) sound again, once; those begun
    // before it do not.
    void resume_at(double clock_time, const Work* next_work);
    long long last_preroll_beat_index() const { return _last_preroll_beat_index; }

private:
    void _sound_unit(long long k, const Work& work, const CountInGrouping& grouping,
                     double at_clock_s, double clock_time, ClickOutput& output);

    long long _last_preroll_beat_index = -1;
    // The work the progress counts for, by its start: the count-in of another
    // work starts afresh.
    std::optional<double> progress_work_start_s_;
};

}  // namespace tactline
