#pragma once
// A JACK client of the benches' own that hears an output port and keeps, for
// every click, the frame at which it starts, and for every cycle when it
// reached the recorder on the steady clock (the master clock's counter).
// Nothing grows while it records: a long soak measures the player's memory,
// not ours.
//
// A recorded sample is written in the cycle the device plays it, and heard
// the reported output latency after that cycle began. When a cycle began is
// measured two ways:
// - on arrival: when the cycle reached the recorder. The recorder runs after
//   the click's client in each cycle, so this carries both clients' wake-ups.
// - on the device's schedule: the dummy driver starts cycle N at its anchor
//   plus N periods, and re-anchors after an overrun. Within each stretch
//   between re-anchors (a jump in JACK's frame time, or an overrun reported),
//   the earliest arrival over the second around a cycle is its start. JACK's
//   own cycle times are a filtered estimate that rings for seconds after an
//   overrun, so they are not used.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace tactline::bench {

inline double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct OnsetRecorder {
    struct Cycle {
        size_t first = 0;       // frame index (from the first cycle) of its first sample
        double steady_s = 0.0;  // when it reached the recorder, on the steady clock
        jack_nframes_t frame = 0;
    };
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    double rate = 0.0;
    std::vector<Cycle> cycles;
    std::atomic<size_t> cycle_count{0};
    // A click starts at the first sample above the floor after a stretch of
    // silence (20 ms unless open() is told otherwise); the tone's sample 0 is
    // 0, so one sample earlier.
    std::vector<size_t> onsets;
    std::atomic<size_t> onset_count{0};
    std::vector<double> xrun_s = std::vector<double>(4096);
    std::atomic<int> xruns{0};
    std::atomic<jack_nframes_t> first_frame{0};
    std::atomic<bool> started{false};
    size_t quiet_ = 0;
    size_t quiet_needed_ = 0;
    size_t next_index_ = 0;

    // Opens the client with room for `seconds` of cycles and onsets; false
    // without a JACK server. A click is heard as a new one after `quiet_s` of
    // silence: between clicks the output is exactly silent, so a short stretch
    // tells two clicks apart that follow each other closely (a jump that lands
    // on a beat just after one sounded).
    bool open(const char* name, double seconds, double quiet_s = 0.02) {
        client = jack_client_open(name, JackNoStartServer, nullptr);
        if (!client) return false;
        rate = jack_get_sample_rate(client);
        const auto frames = static_cast<size_t>((seconds + 10.0) * rate);
        cycles.assign(frames / 16 + 1, Cycle{});
        onsets.assign(static_cast<size_t>(seconds + 10.0) * 50, 0);
        quiet_needed_ = static_cast<size_t>(quiet_s * rate);
        quiet_ = quiet_needed_;
        port = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &OnsetRecorder::process, this);
        jack_set_xrun_callback(client, &OnsetRecorder::xrun, this);
        return port != nullptr;
    }

    // Activates and connects to `source`, a port name, or when empty to the
    // first output port that is neither ours nor the system's.
    bool connect(std::string source = {}) {
        jack_activate(client);
        if (source.empty()) {
            const char** outputs =
                jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            const std::string ours = std::string(jack_get_client_name(client)) + ":";
            for (size_t i = 0; outputs && outputs[i]; ++i) {
                const std::string name = outputs[i];
                if (name.rfind("system:", 0) != 0 && name.rfind(ours, 0) != 0) {
                    source = name;
                    break;
                }
            }
            if (outputs) jack_free(outputs);
        }
        return !source.empty() && jack_connect(client, source.c_str(), jack_port_name(port)) == 0;
    }

    void close() {
        if (!client) return;
        jack_deactivate(client);
        jack_client_close(client);
        client = nullptr;
    }

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<OnsetRecorder*>(arg);
        const double steady_s = steady_seconds();
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->port, frames));
        const jack_nframes_t now = jack_last_frame_time(self->client);
        if (!self->started.load()) {
            self->first_frame = now;
            self->started = true;
        }
        // A cycle the server skipped leaves a gap (silence) instead of
        // shifting what follows.
        const size_t at = now - self->first_frame.load();
        if (at > self->next_index_) self->quiet_ += at - self->next_index_;
        for (jack_nframes_t i = 0; i < frames; ++i) {
            if (std::fabs(in[i]) > 1e-6f) {
                const size_t k = self->onset_count.load();
                if (self->quiet_ >= self->quiet_needed_ && k < self->onsets.size()) {
                    self->onsets[k] = at + i - 1;
                    self->onset_count = k + 1;
                }
                self->quiet_ = 0;
            } else {
                ++self->quiet_;
            }
        }
        self->next_index_ = at + frames;
        const size_t c = self->cycle_count.load();
        if (c < self->cycles.size()) {
            self->cycles[c] = Cycle{at, steady_s, now};
            self->cycle_count = c + 1;
        }
        return 0;
    }
    static int xrun(void* arg) {
        auto* self = static_cast<OnsetRecorder*>(arg);
        const int k = self->xruns.load();
        if (static_cast<size_t>(k) < self->xrun_s.size()) self->xrun_s[k] = steady_seconds();
        self->xruns = k + 1;
        return 0;
    }

    std::vector<double> arrivals() const {
        std::vector<double> out(cycle_count.load());
        for (size_t i = 0; i < out.size(); ++i) out[i] = cycles[i].steady_s;
        return out;
    }

    // Each cycle's start on the device's schedule (see the top of this file).
    std::vector<double> scheduled_starts() const {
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
    double sample_time_s(size_t index, const std::vector<double>& starts) const {
        const size_t count = cycle_count.load();
        auto it = std::upper_bound(cycles.begin(), cycles.begin() + static_cast<long>(count), index,
                                   [](size_t i, const Cycle& c) { return i < c.first; });
        if (it == cycles.begin()) return 0.0;
        --it;
        return starts[static_cast<size_t>(it - cycles.begin())] +
               static_cast<double>(index - it->first) / rate;
    }

    // When each onset was heard: written at its sample time, heard `latency_s` later.
    std::vector<double> heard_s(const std::vector<double>& starts, double latency_s) const {
        std::vector<double> out;
        for (size_t k = 0; k < onset_count.load(); ++k) {
            out.push_back(sample_time_s(onsets[k], starts) + latency_s);
        }
        return out;
    }
};

inline double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(std::llround(q * static_cast<double>(values.size() - 1)))];
}

}  // namespace tactline::bench
