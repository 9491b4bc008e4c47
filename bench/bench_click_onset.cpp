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
// A recorded sample is written in the cycle the device plays it, and heard
// the reported output latency after that cycle began. When a cycle began is
// measured two ways, both on the steady clock (the master clock's counter),
// with no constant removed:
// - on arrival: when the cycle reached the recorder. The recorder runs after
//   the click's client in each cycle, so this carries both clients' wake-ups.
// - on the device's schedule: the dummy driver starts cycle N at its anchor
//   plus N periods, and re-anchors after an overrun. Within each stretch
//   between re-anchors (a jump in JACK's frame time, or an overrun reported),
//   the earliest arrival over the second around a cycle is its start. JACK's
//   own cycle times are a filtered estimate that rings for seconds after an
//   overrun, so they are not used.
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

#include "model/log.h"
#include "playback/audio_metronome.h"
#include "playback/master_clock.h"
#include "playback/metronome_thread.h"
#include "playback/portaudio_session.h"

namespace {

using namespace tactline;

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The recorder: one input port, every sample kept at its JACK frame time (a
// cycle the server skipped leaves a gap instead of shifting what follows),
// when each cycle reached it, and when the server reported an overrun.
struct Recorder {
    struct Cycle {
        size_t first = 0;       // index of its first sample
        double steady_s = 0.0;  // when it reached the recorder, on the steady clock
        jack_nframes_t frame = 0;
    };
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<float> samples;
    std::vector<Cycle> cycles;
    std::atomic<size_t> written{0};
    std::atomic<size_t> cycle_count{0};
    std::vector<double> xrun_s = std::vector<double>(4096);
    std::atomic<int> xruns{0};
    std::atomic<jack_nframes_t> first_frame{0};
    std::atomic<bool> started{false};

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Recorder*>(arg);
        const double steady_s = steady_seconds();
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->port, frames));
        const jack_nframes_t now = jack_last_frame_time(self->client);
        if (!self->started.load()) {
            self->first_frame = now;
            self->started = true;
        }
        const size_t at = std::min<size_t>(now - self->first_frame.load(), self->samples.size());
        const size_t n = std::min<size_t>(frames, self->samples.size() - at);
        std::memcpy(self->samples.data() + at, in, n * sizeof(float));
        self->written = at + n;
        const size_t c = self->cycle_count.load();
        if (c < self->cycles.size()) {
            self->cycles[c] = Cycle{at, steady_s, now};
            self->cycle_count = c + 1;
        }
        return 0;
    }
    static int xrun(void* arg) {
        auto* self = static_cast<Recorder*>(arg);
        const int k = self->xruns.load();
        if (static_cast<size_t>(k) < self->xrun_s.size()) self->xrun_s[k] = steady_seconds();
        self->xruns = k + 1;
        return 0;
    }

    // Each cycle's start on the device's schedule: the earliest arrival, less
    // its frame time, over the second around it within its stretch between
    // re-anchors (see the top of this file).
    std::vector<double> scheduled_starts(double rate) const {
        const size_t count = cycle_count.load();
        if (count == 0) return {};
        const size_t period = count > 1 ? cycles[1].frame - cycles[0].frame : 0;
        const auto window = static_cast<size_t>(rate / std::max<size_t>(period, 1));
        std::vector<double> offset(count);
        for (size_t i = 0; i < count; ++i) {
            offset[i] = cycles[i].steady_s - (cycles[i].frame - cycles[0].frame) / rate;
        }
        std::vector<size_t> bounds{0, count};
        for (size_t i = 1; i < count; ++i) {
            if (cycles[i].frame - cycles[i - 1].frame != period) bounds.push_back(i);
        }
        const int reported = std::min<int>(xruns.load(), static_cast<int>(xrun_s.size()));
        for (int k = 0; k < reported; ++k) {
            const auto it = std::lower_bound(
                cycles.begin(), cycles.begin() + static_cast<long>(count), xrun_s[k],
                [](const Cycle& c, double t) { return c.steady_s < t; });
            bounds.push_back(static_cast<size_t>(it - cycles.begin()));
        }
        std::sort(bounds.begin(), bounds.end());
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
        std::vector<double> starts(count);
        for (size_t b = 0; b + 1 < bounds.size(); ++b) {
            for (size_t i = bounds[b]; i < bounds[b + 1]; ++i) {
                const size_t from = std::max(bounds[b], i > window ? i - window : 0);
                const size_t to = std::min(bounds[b + 1], i + window + 1);
                const double earliest = *std::min_element(offset.begin() + static_cast<long>(from),
                                                          offset.begin() + static_cast<long>(to));
                starts[i] = earliest + (cycles[i].frame - cycles[0].frame) / rate;
            }
        }
        return starts;
    }

    // When the sample at `index` was written, from each cycle's start as given.
    double sample_time_s(size_t index, double rate, const std::vector<double>& starts) const {
        const size_t count = cycle_count.load();
        auto it = std::upper_bound(cycles.begin(), cycles.begin() + static_cast<long>(count), index,
                                   [](size_t i, const Cycle& c) { return i < c.first; });
        if (it == cycles.begin()) return 0.0;
        --it;
        return starts[static_cast<size_t>(it - cycles.begin())] +
               static_cast<double>(index - it->first) / rate;
    }
};

// Queues every click at once, as before clicks were placed in time.
class AsapOutput : public ClickOutput {
public:
    explicit AsapOutput(AudioMetronome& metronome) : metronome_(metronome) {}
    void play_tone(ClickTone tone) override { metronome_.play_tone(tone); }

private:
    AudioMetronome& metronome_;
};

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(std::llround(q * static_cast<double>(values.size() - 1)))];
}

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

    Recorder recorder;
    recorder.client = jack_client_open("onset-recorder", JackNoStartServer, nullptr);
    if (!recorder.client) {
        std::fprintf(stderr, "no JACK server (start one: see bench/click_onset_jack.sh)\n");
        return 2;
    }
    const double rate = jack_get_sample_rate(recorder.client);
    recorder.samples.assign(static_cast<size_t>((seconds + 10.0) * rate), 0.0f);
    recorder.cycles.resize(recorder.samples.size() / 16 + 1);
    recorder.port =
        jack_port_register(recorder.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(recorder.client, &Recorder::process, &recorder);
    jack_set_xrun_callback(recorder.client, &Recorder::xrun, &recorder);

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
    jack_activate(recorder.client);
    const char** outputs =
        jack_get_ports(recorder.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    std::string source;
    for (size_t i = 0; outputs && outputs[i]; ++i) {
        const std::string name = outputs[i];
        if (name.rfind("system:", 0) != 0 && name.rfind("onset-recorder:", 0) != 0) {
            source = name;
            break;
        }
    }
    if (outputs) jack_free(outputs);
    if (source.empty() ||
        jack_connect(recorder.client, source.c_str(), jack_port_name(recorder.port)) != 0) {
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
    jack_deactivate(recorder.client);

    // Onsets: the first sample above the floor after 20 ms of silence; the
    // tone's sample 0 is 0, so the click began one sample earlier.
    const size_t n = recorder.written.load();
    const size_t quiet_needed = static_cast<size_t>(0.02 * rate);
    std::vector<size_t> onsets;
    size_t quiet = quiet_needed;
    for (size_t i = 1; i < n; ++i) {
        if (std::fabs(recorder.samples[i]) > 1e-6f) {
            if (quiet >= quiet_needed) onsets.push_back(i - 1);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    jack_client_close(recorder.client);

    std::vector<double> arrivals(recorder.cycle_count.load());
    for (size_t i = 0; i < arrivals.size(); ++i) arrivals[i] = recorder.cycles[i].steady_s;
    const std::vector<double> scheduled = recorder.scheduled_starts(rate);

    std::printf("mode: %s | JACK %.0f Hz | beats %zu | onsets %zu | xruns %d\n",
                asap ? "queued at the beat, next block (before)" : "placed on the audio clock",
                rate, beats.size(), onsets.size(), recorder.xruns.load());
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
        std::vector<double> heard_s;
        for (size_t i : onsets)
            heard_s.push_back(recorder.sample_time_s(i, rate, *starts) + latency_s);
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
