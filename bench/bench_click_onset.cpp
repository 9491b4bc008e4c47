// Where each click really starts: the metronome on a real PortAudio stream
// (JACK's dummy device, clock-paced), its output recorded by a JACK client of
// our own, each click's onset measured against its beat. Run it through
// bench/click_onset_jack.sh, which starts and ends a private JACK server.
//
// usage: bench_click_onset [--seconds N] [--asap] [--list]
//   --seconds  length of the beat list (default 180)
//   --asap     queue every click at its beat time and let it start with the
//              next block, as before clicks were placed on the audio clock
//   --list     print every click heard more than 0.5 ms from its beat
//
// How the onsets are timed is told in bench/jack_recorder.h.
#include <jack/jack.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/jack_recorder.h"
#include "model/log.h"
#include "playback/audio_metronome.h"
#include "playback/master_clock.h"
#include "playback/metronome_thread.h"
#include "playback/portaudio_session.h"

namespace {

using namespace tactline;

using bench::OnsetRecorder;
using bench::percentile;
using bench::steady_seconds;

// Queues every click at once, as before clicks were placed in time.
class AsapOutput : public ClickOutput {
public:
    explicit AsapOutput(AudioMetronome& metronome) : metronome_(metronome) {}
    void play_tone(ClickTone tone) override { metronome_.play_tone(tone); }

private:
    AudioMetronome& metronome_;
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 180.0;
    bool asap = false;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
        if (std::strcmp(argv[i], "--asap") == 0) asap = true;
        if (std::strcmp(argv[i], "--list") == 0) list = true;
    }
    if (setpriority(PRIO_PROCESS, 0, -10) != 0) {
        std::printf("could not raise the priority (nice -10): %s\n", std::strerror(errno));
    }
    tactline::set_log_sink([](const std::string&) {});

    OnsetRecorder recorder;
    if (!recorder.open("onset-recorder", seconds)) {
        std::fprintf(stderr, "no JACK server (start one: see bench/click_onset_jack.sh)\n");
        return 2;
    }
    const double rate = recorder.rate;

    if (auto error = portaudio_initialise()) {
        std::fprintf(stderr, "PortAudio: %s\n", error->c_str());
        return 2;
    }
    MasterClock clock;
    AudioMetronome metronome;
    metronome.set_clock(&clock);
    metronome.start();
    if (!metronome.is_running()) {
        std::fprintf(stderr, "the click's stream did not open on the JACK device\n");
        return 2;
    }
    metronome.set_volume(1.0);

    // PortAudio's output port is the one output that is neither ours nor the system's.
    if (!recorder.connect()) {
        std::fprintf(stderr, "could not connect the click's output to the recorder\n");
        return 2;
    }

    // A beat every 0.25 s from 1 s on, downbeats every fourth.
    std::vector<Beat> beats;
    for (int i = 0; 1.0 + i * 0.25 < seconds; ++i) {
        Beat b;
        b.time_s = 1.0 + i * 0.25;
        b.is_main_beat = true;
        b.display_beat_in_bar = i % 4 + 1;
        b.bar_number = i / 4 + 1;
        b.beat_in_bar = b.display_beat_in_bar;
        beats.push_back(b);
    }
    AsapOutput asap_output(metronome);
    ClickOutput& output = asap ? static_cast<ClickOutput&>(asap_output) : metronome;
    MetronomeThread thread(clock, output);
    thread.set_beats(beats, false);

    // The clock's zero on the steady counter.
    while (!recorder.started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock.start();
    const double clock_zero_steady = steady_seconds() - clock.get_time();
    thread.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 0.5));
    thread.stop();
    thread.join();
    const double lead_s = metronome.placement_lead_s();
    const double latency_s = metronome.output_latency_s();
    metronome.close();
    recorder.close();

    const std::vector<double> arrivals = recorder.arrivals();
    const std::vector<double> scheduled = recorder.scheduled_starts();
    const size_t onset_count = recorder.onset_count.load();

    std::printf("mode: %s | JACK %.0f Hz | beats %zu | onsets %zu | xruns %d\n",
                asap ? "queued at the beat, next block (before)" : "placed on the audio clock",
                rate, beats.size(), onset_count, recorder.xruns.load());
    std::printf("reported output latency %.2f ms | lead %.2f ms\n", latency_s * 1e3, lead_s * 1e3);
    std::vector<double> arrival_delay_ms;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        arrival_delay_ms.push_back((arrivals[i] - scheduled[i]) * 1e3);
    }
    std::printf(
        "cycles reached the recorder after their scheduled start, ms: p50 %.3f p99 %.3f max %.3f\n",
        percentile(arrival_delay_ms, 0.5), percentile(arrival_delay_ms, 0.99),
        percentile(arrival_delay_ms, 1.0));
    const std::pair<const char*, const std::vector<double>*> timings[] = {
        {"on arrival", &arrivals}, {"on the device's schedule", &scheduled}};
    for (const auto& [name, starts] : timings) {
        const std::vector<double> heard_s = recorder.heard_s(*starts, latency_s);
        // Each beat's nearest onset; none within half a beat is a missed
        // click, an onset no beat claims is an extra one.
        std::vector<double> errors_ms;
        int missed = 0;
        for (const Beat& b : beats) {
            const double due = clock_zero_steady + b.time_s;
            double best = 1e9;
            for (const double onset : heard_s) {
                if (std::fabs(onset - due) < std::fabs(best)) best = onset - due;
            }
            if (std::fabs(best) > 0.125) {
                ++missed;
                continue;
            }
            errors_ms.push_back(best * 1e3);
            if (list && std::fabs(best) > 0.0005) {
                std::printf("  %s: beat at %.3f s heard %+.3f ms\n", name, b.time_s, best * 1e3);
            }
        }
        const long extra = static_cast<long>(heard_s.size()) - static_cast<long>(errors_ms.size());
        std::vector<double> magnitudes, spread;
        const double median = percentile(errors_ms, 0.5);
        for (double e : errors_ms) {
            magnitudes.push_back(std::fabs(e));
            spread.push_back(std::fabs(e - median));
        }
        std::printf("cycle start %s: missed %d | extra %ld\n", name, missed, extra);
        std::printf("  heard minus beat, ms: median %.3f | |error| p50 %.3f p99 %.3f max %.3f\n",
                    median, percentile(magnitudes, 0.5), percentile(magnitudes, 0.99),
                    percentile(magnitudes, 1.0));
        std::printf("  spread around the median, ms: p50 %.3f p99 %.3f max %.3f\n",
                    percentile(spread, 0.5), percentile(spread, 0.99), percentile(spread, 1.0));
    }
    return 0;
}
