// How late the metronome thread queues each click: MetronomeThread against the
// steady clock on a three-minute beat list, with a stand-in output that notes
// the clock time of every queued click. Prints the distribution of
// (queue time - beat time) and the beats missed or sounded twice.
//
// usage: bench_metronome_latency [--seconds N] [--fifo]
//   --seconds  length of the beat list (default 180)
//   --fifo     run the metronome thread under SCHED_FIFO (priority 10) instead
//              of only the player's nice -10, for comparison
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/log.h"
#include "playback/metronome_thread.h"

namespace {

using namespace tactline;

// Like the player's clock while playing: a steady counter read under a mutex.
class RunningClock : public ClockSource {
public:
    double get_time() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
    }

private:
    mutable std::mutex mutex_;
    const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

class StampingOutput : public ClickOutput {
public:
    StampingOutput(const ClockSource& clock, size_t expected) : clock_(clock) {
        stamps_.reserve(expected * 2 + 16);
    }
    void play_tone(ClickTone) override {
        const double now = clock_.get_time();
        std::lock_guard<std::mutex> lock(mutex_);
        stamps_.push_back(now);
    }
    std::vector<double> stamps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stamps_;
    }

private:
    const ClockSource& clock_;
    mutable std::mutex mutex_;
    std::vector<double> stamps_;
};

Beat pulse(double time_s, int bar, int pulse_in_bar, bool main, int display) {
    Beat b;
    b.time_s = time_s;
    b.bar_number = bar;
    b.beat_in_bar = pulse_in_bar;
    b.is_main_beat = main;
    b.is_subdivision_beat = !main;
    b.display_beat_in_bar = display;
    return b;
}

// Three sections of a third each: 4/4 in eighths at quarter = 120, 7/8
// (2+2+3) at quarter = 150, 3/4 at quarter = 100. Subdivisions click, so
// every pulse is a click.
std::vector<Beat> beat_list(double first, double seconds) {
    struct Section {
        int pulses;                // pulses per bar
        double pulse_s;            // pulse length
        std::vector<int> display;  // display beat per pulse, 0 marks a subdivision
    };
    const Section sections[] = {
        {8, 0.25, {1, 0, 2, 0, 3, 0, 4, 0}},
        {7, 0.2, {1, 0, 2, 0, 3, 0, 0}},
        {3, 0.6, {1, 2, 3}},
    };
    std::vector<Beat> beats;
    double t = first;
    int bar = 1;
    for (size_t s = 0; s < 3; ++s) {
        const Section& sec = sections[s];
        const double end = first + seconds * static_cast<double>(s + 1) / 3.0;
        while (t < end) {
            for (int p = 0; p < sec.pulses; ++p) {
                const int d = sec.display[static_cast<size_t>(p)];
                beats.push_back(pulse(t + p * sec.pulse_s, bar, p + 1, d != 0, d ? d : 1));
            }
            t += sec.pulses * sec.pulse_s;
            ++bar;
        }
    }
    return beats;
}

double percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0.0;
    const double rank = q * static_cast<double>(sorted.size() - 1);
    return sorted[static_cast<size_t>(std::llround(rank))];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 180.0;
    bool fifo = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
        if (std::strcmp(argv[i], "--fifo") == 0) fifo = true;
    }
    // The player raises the whole process to nice -10 before it starts the
    // metronome thread; do the same (it needs the privilege to do so).
    if (setpriority(PRIO_PROCESS, 0, -10) != 0) {
        std::printf("could not raise the priority (nice -10): %s\n", std::strerror(errno));
    }
    // A thread started from here inherits this thread's policy.
    if (fifo) {
        sched_param param{};
        param.sched_priority = 10;
        const int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        std::printf("scheduling: %s\n", err ? std::strerror(err) : "SCHED_FIFO 10");
    } else {
        std::printf("scheduling: nice -10 (as the player)\n");
    }
    // The thread logs every beat; keep the cost of formatting, drop the text.
    tactline::set_log_sink([](const std::string&) {});

    const std::vector<Beat> beats = beat_list(1.0, seconds);
    RunningClock clock;
    StampingOutput output(clock, beats.size());
    {
        MetronomeThread thread(clock, output);
        thread.start();
        thread.set_beats(beats, true);
        const double end = beats.back().time_s + 0.5;
        while (clock.get_time() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        thread.stop();
        thread.join();
    }

    // Each stamp belongs to the last beat at or before it.
    std::vector<int> count(beats.size(), 0);
    std::vector<double> lateness_ms;
    size_t before_any = 0;
    for (double stamp : output.stamps()) {
        auto it = std::upper_bound(beats.begin(), beats.end(), stamp,
                                   [](double t, const Beat& b) { return t < b.time_s; });
        if (it == beats.begin()) {
            ++before_any;
            continue;
        }
        const size_t index = static_cast<size_t>(it - beats.begin()) - 1;
        if (count[index]++ == 0) lateness_ms.push_back((stamp - beats[index].time_s) * 1000.0);
    }
    const size_t missed = static_cast<size_t>(std::count(count.begin(), count.end(), 0));
    const size_t doubled =
        static_cast<size_t>(std::count_if(count.begin(), count.end(), [](int c) { return c > 1; }));
    std::sort(lateness_ms.begin(), lateness_ms.end());

    std::printf("beats: %zu over %.1f s, clicks queued: %zu\n", beats.size(),
                beats.back().time_s - beats.front().time_s, output.stamps().size());
    std::printf(
        "queue time - beat time (ms): min %.3f  p50 %.3f  p90 %.3f  p99 %.3f  "
        "p99.9 %.3f  max %.3f\n",
        lateness_ms.empty() ? 0.0 : lateness_ms.front(), percentile(lateness_ms, 0.5),
        percentile(lateness_ms, 0.9), percentile(lateness_ms, 0.99), percentile(lateness_ms, 0.999),
        lateness_ms.empty() ? 0.0 : lateness_ms.back());
    const double edges[] = {0.01, 0.05, 0.1, 0.25, 0.5, 1.0, 2.0, 5.0};
    size_t from = 0;
    std::printf("histogram:\n");
    for (double edge : edges) {
        const size_t to = static_cast<size_t>(
            std::lower_bound(lateness_ms.begin(), lateness_ms.end(), edge) - lateness_ms.begin());
        std::printf("  < %5.2f ms: %zu\n", edge, to - from);
        from = to;
    }
    std::printf("  >= 5.00 ms: %zu\n", lateness_ms.size() - from);
    std::printf("missed: %zu  doubled: %zu  queued before the first beat: %zu\n", missed, doubled,
                before_any);
    const bool met =
        percentile(lateness_ms, 0.99) <= 1.0 && missed == 0 && doubled == 0 && before_any == 0;
    std::printf("target (p99 <= 1 ms, none missed or doubled): %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
