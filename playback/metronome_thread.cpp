#include "playback/metronome_thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "click/count_in_grouping.h"
#include "model/click_modes.h"
#include "model/log.h"
#include "model/text_utils.h"

namespace tactline {
namespace {

constexpr double LATE_LIMIT_S = 0.1;     // later than this, a beat is skipped silently
constexpr double POLL_WINDOW_S = 0.015;  // closer than this, the clock is polled closely
constexpr auto IDLE_SLEEP = std::chrono::milliseconds(10);
constexpr auto WAIT_SLEEP = std::chrono::milliseconds(5);
static_assert(std::chrono::duration<double>(IDLE_SLEEP).count() <= MetronomeThread::LONGEST_NAP_S &&
              std::chrono::duration<double>(WAIT_SLEEP).count() <= MetronomeThread::LONGEST_NAP_S);
// Inside the poll window the thread naps between reads until the beat is this
// close, then spins; a clock that stands still (paused) is never spun on.
constexpr double SPIN_WINDOW_S = 0.002;
constexpr auto POLL_NAP = std::chrono::microseconds(100);
// Real-time priority for the click, where the system grants it (root or an
// rtprio limit); elsewhere the thread keeps the player's raised priority.
constexpr int REALTIME_PRIORITY = 10;

void try_realtime_scheduling() {
    sched_param param{};
    param.sched_priority = REALTIME_PRIORITY;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

MetronomeThread::MetronomeThread(const ClockSource& master_clock, ClickOutput& audio_metronome)
    : master_clock_(master_clock), audio_metronome_(audio_metronome) {}

MetronomeThread::~MetronomeThread() {
    stop();
    join();
}

void MetronomeThread::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "MetronomeThread");
        run();
    });
}

void MetronomeThread::set_beats(std::vector<Beat> beats, bool subdivisions_enabled,
                                std::optional<double> from_s) {
    const bool flag = !beats.empty() && subdivisions_enabled;
    log(std::string("   [MetronomeThread] set_beats called. Subdivisions are ") +
        (flag ? "ENABLED" : "DISABLED") + " for this set.");
    beat_queue_.push({std::move(beats), flag, from_s});
}

void MetronomeThread::stop() { stop_event_ = true; }

void MetronomeThread::cancel_placed() {
    std::lock_guard<std::mutex> lock(pass_mutex_);
    audio_metronome_.cancel_placed();
}

void MetronomeThread::join() {
    if (thread_.joinable()) thread_.join();
    drain_log();
}

void MetronomeThread::drain_log() {
    while (std::optional<std::string> line = log_lines_.try_pop()) log(*line);
}

void MetronomeThread::run() {
    log("🎧 [Metronome Thread] Started.");
    try_realtime_scheduling();
    while (!stop_event_) {
        Pass pass;
        {
            std::lock_guard<std::mutex> lock(pass_mutex_);
            pass = _schedule_pass();
        }
        switch (pass) {
            case Pass::idle:
                std::this_thread::sleep_for(IDLE_SLEEP);
                break;
            case Pass::waiting:
                std::this_thread::sleep_for(WAIT_SLEEP);
                break;
            case Pass::polling:
                if (poll_ahead_s_ > SPIN_WINDOW_S || clock_stood_still_) {
                    std::this_thread::sleep_for(POLL_NAP);
                }
                break;
            default:
                break;
        }
    }
    log("🎧 [Metronome Thread] Stopped.");
}

MetronomeThread::Pass MetronomeThread::_schedule_pass() {
    const auto first_at_or_after = [this](double t) {
        auto it = std::lower_bound(active_beats_.begin(), active_beats_.end(), t,
                                   [](const Beat& b, double x) { return b.time_s < x; });
        return static_cast<size_t>(it - active_beats_.begin());
    };
    if (auto set = beat_queue_.try_pop()) {
        log_lines_.push("   [Metronome Thread] Received " + std::to_string(set->beats.size()) +
                        " new beats to schedule.");
        active_beats_ = std::move(set->beats);
        std::stable_sort(active_beats_.begin(), active_beats_.end(),
                         [](const Beat& a, const Beat& b) { return a.time_s < b.time_s; });
        subdivisions_enabled_ = set->subdivisions_enabled;
        beat_index_ = set->from_s ? first_at_or_after(*set->from_s) : 0;
    }
    // A paused clock may stand exactly on a beat: nothing sounds until it
    // moves, nor does a click placed ahead just before the pause (or before
    // time code stopped).
    const bool advancing = master_clock_.is_advancing();
    if (!advancing && was_advancing_) audio_metronome_.cancel_placed();
    was_advancing_ = advancing;
    if (beat_index_ >= active_beats_.size()) return Pass::idle;
    if (!advancing) return Pass::waiting;

    const double now = master_clock_.get_time();
    const Beat& beat = active_beats_[beat_index_];
    const double offset = click_offset_s_;
    if (now > beat.time_s + offset + LATE_LIMIT_S) {
        // After a seek or a new set: every beat before now passes silently.
        beat_index_ = first_at_or_after(now - offset);
        return Pass::skipped_late;
    }
    // An output that places clicks in time takes them early by its lead.
    const double ahead = beat.time_s + offset - audio_metronome_.placement_lead_s() - now;
    if (ahead > POLL_WINDOW_S) return Pass::waiting;
    if (ahead > 0.0) {
        clock_stood_still_ = now == poll_clock_s_;
        poll_clock_s_ = now;
        poll_ahead_s_ = ahead;
        return Pass::polling;
    }
    _sound_beat(beat, now);
    ++beat_index_;
    return Pass::sounded;
}

void MetronomeThread::_sound_beat(const Beat& beat, double now) {
    const bool subdivision =
        !beat.is_main_beat && subdivisions_enabled_ && beat.is_subdivision_beat;
    if (beat.is_main_beat) {
        audio_metronome_.play_tone_at(tone_for_strength(beat.display_beat_in_bar == 1 ? 3 : 1),
                                      _click_time(beat));
    } else if (subdivision) {
        audio_metronome_.play_tone_at(ClickTone::subdivision, _click_time(beat));
    }
    if (on_click_ && (beat.is_main_beat || subdivision)) on_click_(beat.time_s, now);
    // The click is queued; the lines follow through the hand-off.
    if (subdivision) {
        log_lines_.push(std::string("   [Metronome] Playing SUBDIVISION click (subs enabled: ") +
                        (subdivisions_enabled_ ? "True" : "False") + ")");
    }
    log_lines_.push(
        format_text("   [Metronome] Beat Played. Detection Time: %.4fs | Theoretical: %.4fs | "
                    "Bar: %d | Beat: %d",
                    now, beat.time_s, beat.bar_number, beat.beat_in_bar));
}

void CountInClicker::_handle_preroll_audio(double clock_time, const Work* next_work,
                                           ClickOutput* output, double click_offset_s) {
    if (!next_work || !output) {
        _last_preroll_beat_index = -1;
        return;
    }
    const Work& work = *next_work;
    const double start = work.start_time_s;
    if (progress_work_start_s_ != start) {
        _last_preroll_beat_index = -1;
        progress_work_start_s_ = start;
    }
    // A work that starts Visual or Tacet shows its count-in without sounding it.
    if (!click_is_heard(count_in_click_mode(work))) return;
    const int num = work.time_signature[0];
    const int den = work.time_signature[1];
    const int bars = work.count_in_bars;
    const CountInGrouping grouping =
        count_in_grouping(num, den, click_pattern_for(work.click_patterns, num, den));

    const std::optional<double> unit = first_beat_gap(work);
    if (!unit || *unit <= 0.0) return;
    const double count_in_start = start - bars * num * *unit;
    // An output that places clicks in time gets each unit ahead of the tick
    // that would reach it, by one tick's span and the output's lead.
    const double lead = output->placement_lead_s();
    const double horizon = lead > 0.0 ? lead + COUNT_IN_LOOKAHEAD_S : 0.0;
    if (!(clock_time + horizon >= count_in_start && clock_time < start)) {
        _last_preroll_beat_index = -1;
        return;
    }
    const auto unit_at = [&](double t) {
        return static_cast<long long>(std::floor((t - count_in_start) / *unit));
    };
    const long long units = static_cast<long long>(bars) * num;
    // A unit that has begun sounds at once; those a stall skipped stay silent.
    const long long first = std::max(_last_preroll_beat_index + 1, unit_at(clock_time));
    const long long last = std::min(unit_at(clock_time + horizon), units - 1);
    for (long long k = std::max(first, 0LL); k <= last; ++k) {
        _last_preroll_beat_index = k;
        _sound_unit(k, work, grouping,
                    count_in_start + static_cast<double>(k) * *unit + click_offset_s, clock_time,
                    *output);
    }
}

void CountInClicker::resume_at(double clock_time, const Work* next_work) {
    _last_preroll_beat_index = -1;
    progress_work_start_s_.reset();
    if (!next_work) return;
    const std::optional<double> unit = first_beat_gap(*next_work);
    if (!unit || *unit <= 0.0) return;
    const double count_in_start =
        next_work->start_time_s - next_work->count_in_bars * next_work->time_signature[0] * *unit;
    // Units that began before the clock have sounded (or were meant to, before
    // the pause); the one starting exactly at it has not.
    const double begun = std::ceil((clock_time - count_in_start) / *unit - 1e-9);
    _last_preroll_beat_index = static_cast<long long>(std::max(0.0, begun)) - 1;
    progress_work_start_s_ = next_work->start_time_s;
}

void CountInClicker::_sound_unit(long long k, const Work& work, const CountInGrouping& grouping,
                                 double at_clock_s, double clock_time, ClickOutput& output) {
    const int num = work.time_signature[0];
    const long long position = k % num;
    const char* type = nullptr;
    if (const std::optional<int> index = grouping.main_beat_index(static_cast<int>(position))) {
        const long long total =
            static_cast<long long>(work.count_in_bars) * grouping.main_beats_per_bar;
        const long long done = (k / num) * grouping.main_beats_per_bar + *index;
        const long long to_go = total - done;
        if (to_go > 0) {
            output.play_tone_at(to_go == 1    ? ClickTone::final_count_in
                                : *index == 0 ? ClickTone::pre_roll_downbeat
                                              : ClickTone::count_in,
                                at_clock_s);
            type = "Pre-roll Main Beat";
        }
    } else if (work.enable_subdivisions) {
        output.play_tone_at(ClickTone::subdivision, at_clock_s);
        type = "Pre-roll Subdivision";
    }
    if (type) {
        log(format_text(
            "   [Metronome] Pre-roll Click Played. Type: %s | Time: %.4fs | "
            "Next Work: %s",
            type, clock_time, work.work_title.empty() ? "N/A" : work.work_title.c_str()));
    }
}

}  // namespace tactline
