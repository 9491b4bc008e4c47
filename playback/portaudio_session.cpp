#include "playback/portaudio_session.h"

#include <jack/jack.h>
#include <portaudio.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "playback/jack_output.h"

namespace tactline {
namespace {

std::atomic<int> open_streams{0};
// PortAudio may not be entered from two threads at once, and its JACK host
// API keeps lists of streams that an open and a close on different threads
// corrupt: initialisation, termination, device queries and every stream's
// open, start and close hold this. Recursive: a failed open closes its stream.
std::recursive_mutex session_mutex;
bool initialised = false;
bool exit_hook = false;
std::optional<std::string> outcome;

// PortAudio's JACK host API keeps one client of the server that ran when it
// was initialised. Once that server has gone, terminating PortAudio fails an
// assertion inside the host API and ends the program, so from then on the
// audio system is left as it is. A client of our own hears the server go.
jack_client_t* jack_watch = nullptr;
std::atomic<bool> jack_gone{false};

void on_jack_shutdown(void* /*arg*/) { jack_gone = true; }

void watch_jack_locked() {
    if (Pa_HostApiTypeIdToHostApiIndex(paJACK) < 0) return;
    jack_watch = jack_client_open("tactline-watch", JackNoStartServer, nullptr);
    if (!jack_watch) return;
    jack_on_shutdown(jack_watch, &on_jack_shutdown, nullptr);
    jack_activate(jack_watch);
}

// Whether PortAudio may be terminated; false (and nothing done) once its
// JACK server has gone.
bool terminate_locked() {
    if (!initialised) return true;
    if (jack_gone.load()) return false;
    Pa_Terminate();
    initialised = false;
    if (jack_watch) {
        jack_client_close(jack_watch);
        jack_watch = nullptr;
    }
    return true;
}

void terminate_at_exit() {
    // A thread stuck in a stalled device may hold the lock: the exit does not
    // wait for it, and leaves PortAudio alone as it does with a stream open.
    std::unique_lock<std::recursive_mutex> lock(session_mutex, std::try_to_lock);
    if (lock.owns_lock() && open_streams.load() == 0) terminate_locked();
}

std::optional<std::string> initialise_locked() {
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
        outcome = Pa_GetErrorText(err);
        return outcome;
    }
    initialised = true;
    outcome.reset();
    watch_jack_locked();
    if (!exit_hook) {
        std::atexit(&terminate_at_exit);
        exit_hook = true;
    }
    return outcome;
}

}  // namespace

std::optional<std::string> portaudio_initialise() {
    std::lock_guard<std::recursive_mutex> lock(session_mutex);
    if (initialised) return std::nullopt;
    return initialise_locked();
}

bool portaudio_is_initialised() {
    std::lock_guard<std::recursive_mutex> lock(session_mutex);
    return initialised;
}

bool portaudio_refresh_devices() {
    std::lock_guard<std::recursive_mutex> lock(session_mutex);
    if (open_streams.load() != 0 || !terminate_locked()) return false;
    return !initialise_locked();
}

bool portaudio_terminate() {
    std::lock_guard<std::recursive_mutex> lock(session_mutex);
    return open_streams.load() == 0 && terminate_locked();
}

bool portaudio_server_gone() { return jack_gone.load(); }

std::unique_lock<std::recursive_mutex> lock_portaudio() {
    return std::unique_lock<std::recursive_mutex>(session_mutex);
}

void portaudio_stream_opened() { ++open_streams; }

void portaudio_stream_closed() { --open_streams; }

void portaudio_abort_and_close(PaStream* stream) {
    // After its JACK server has gone, PortAudio's JACK streams wait minutes
    // for a process cycle that never comes when stopped or closed. Their
    // callbacks can no longer run either: they are let go, still counted.
    if (jack_gone.load()) return;
    std::lock_guard<std::recursive_mutex> lock(session_mutex);
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    portaudio_stream_closed();
}

std::optional<int> default_output_rate(std::string* why) {
    if (jack_gone.load()) {
        // Streams go through clients of our own from now on (see JackOutput).
        if (auto rate = reachable_jack_server_rate()) return rate;
        if (why) *why = "the JACK server went away; waiting for it to come back";
        return std::nullopt;
    }
    std::lock_guard<std::recursive_mutex> lock(session_mutex);
    if (auto error = portaudio_initialise()) {
        if (why) *why = "no audio system (" + *error + ")";
        return std::nullopt;
    }
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (!info || info->maxOutputChannels < 1) {
        if (why) *why = "no output device";
        return std::nullopt;
    }
    const int rate = static_cast<int>(std::lround(info->defaultSampleRate));
    return rate > 0 ? rate : 44100;
}

std::string stream_failure_reason(PaError error, int rate) {
    if (error == paInvalidSampleRate) {
        return "the output device refused " + std::to_string(rate) + " Hz";
    }
    if (error == paDeviceUnavailable || error == paInvalidDevice) return "no output device";
    return std::string("the output device failed (") + Pa_GetErrorText(error) + ")";
}

}  // namespace tactline
