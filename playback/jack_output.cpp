/*
 * Runs a JACK client of its own whose process callback pulls interleaved frames from the caller's
 * fill function and splits them across one output port per channel. open must come before the
 * server starts calling process, which reads ports_, fill_ and user_ without a lock. The server's
 * shutdown callback only raises gone_, which close and latency_s then respect.
 * reachable_jack_server_rate is a separate one-shot probe that leaves no client behind.
 */
#include "playback/jack_output.h"

#include <algorithm>
#include <cstring>

namespace tactline {
namespace {

// Blocks larger than this (servers run 16 to 8192) play silence rather than
// allocate on the audio thread.
constexpr size_t MAX_BLOCK_FRAMES = 16384;

}  // namespace

JackOutput::~JackOutput() { close(); }

std::optional<std::string> JackOutput::open(const std::string& client_name, int channels, Fill fill,
                                            void* user) {
    // Any client still open is closed first, so calling open twice never leaks a client.
    close();
    jack_status_t status{};
    jack_client_t* client = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
    if (!client) return std::string("the JACK server went away; waiting for it to come back");
    channels_ = std::max(channels, 1);
    fill_ = fill;
    user_ = user;
    gone_ = false;
    // Sized once here for the largest block, so process never allocates; channels_ is at least 1.
    interleaved_.assign(MAX_BLOCK_FRAMES * static_cast<size_t>(channels_), 0.0f);
    ports_.clear();
    for (int c = 0; c < channels_; ++c) {
        const std::string name = "out_" + std::to_string(c + 1);
        jack_port_t* port =
            jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!port) {
            // client_ is not yet set at this point, so the client is closed directly rather than
            // through close().
            jack_client_close(client);
            ports_.clear();
            return std::string("the JACK server refused an output port");
        }
        ports_.push_back(port);
    }
    jack_set_process_callback(client, &JackOutput::process, this);
    jack_on_shutdown(client, &JackOutput::shutdown, this);
    rate_ = static_cast<int>(jack_get_sample_rate(client));
    client_ = client;
    if (jack_activate(client) != 0) {
        // client_ is set by now, so close() deactivates and frees the half-started client.
        close();
        return std::string("the JACK server would not start our client");
    }
    const char** playback = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsInput);
    size_t count = 0;
    while (playback && playback[count]) ++count;
    // Ports are connected round-robin: with two outputs and one physical playback port, both go to
    // it. With no physical ports nothing is connected, yet open still succeeds.
    for (size_t c = 0; c < ports_.size() && count > 0; ++c) {
        jack_connect(client, jack_port_name(ports_[c]), playback[c % count]);
    }
    if (playback) jack_free(playback);
    return std::nullopt;
}

void JackOutput::close() {
    if (!client_) return;
    // A client whose server has gone is freed by the library itself when the
    // next client opens; closing it as well would free it twice.
    if (!gone_.load()) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    client_ = nullptr;
    ports_.clear();
}

double JackOutput::latency_s() const {
    if (!client_ || ports_.empty() || rate_ <= 0 || gone_.load()) return 0.0;
    jack_latency_range_t range{};
    jack_port_get_latency_range(ports_.front(), JackPlaybackLatency, &range);
    // The worst-case playback latency in frames, turned into seconds; for example, 1024 frames at
    // 48000 Hz is about 0.021 s.
    return static_cast<double>(range.max) / rate_;
}

int JackOutput::process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackOutput*>(arg);
    const size_t channels = self->ports_.size();
    // A block too large for interleaved_ skips fill entirely, so the caller's source does not
    // advance for it.
    const bool fits = frames <= MAX_BLOCK_FRAMES;
    if (fits) self->fill_(self->interleaved_.data(), frames, self->user_);
    for (size_t c = 0; c < channels; ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(self->ports_[c], frames));
        if (!fits) {
            std::memset(out, 0, frames * sizeof(float));
            continue;
        }
        const float* from = self->interleaved_.data() + c;
        // Takes every channels-th sample from the interleaved block, starting at this port's
        // channel.
        for (jack_nframes_t i = 0; i < frames; ++i) out[i] = from[i * channels];
    }
    return 0;
}

void JackOutput::shutdown(void* arg) { static_cast<JackOutput*>(arg)->gone_ = true; }

std::optional<int> reachable_jack_server_rate() {
    // JackNoStartServer means the probe only finds a server that is already running and never
    // launches one.
    jack_client_t* probe = jack_client_open("tactline-probe", JackNoStartServer, nullptr);
    if (!probe) return std::nullopt;
    const int rate = static_cast<int>(jack_get_sample_rate(probe));
    jack_client_close(probe);
    return rate > 0 ? std::optional<int>(rate) : std::nullopt;
}

}  // namespace tactline
