#include "playback/portaudio_session.h"

#include <portaudio.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace tactline {
namespace {

std::atomic<int> open_streams{0};
std::mutex session_mutex;
bool initialised = false;
bool exit_hook = false;
std::optional<std::string> outcome;

void terminate_at_exit() {
    std::lock_guard<std::mutex> lock(session_mutex);
    if (initialised && open_streams.load() == 0) Pa_Terminate();
}

std::optional<std::string> initialise_locked() {
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
        outcome = Pa_GetErrorText(err);
        return outcome;
    }
    initialised = true;
    outcome.reset();
    if (!exit_hook) {
        std::atexit(&terminate_at_exit);
        exit_hook = true;
    }
    return outcome;
}

}  // namespace

std::optional<std::string> portaudio_initialise() {
    std::lock_guard<std::mutex> lock(session_mutex);
    if (initialised) return std::nullopt;
    return initialise_locked();
}

bool portaudio_is_initialised() {
    std::lock_guard<std::mutex> lock(session_mutex);
    return initialised;
}

bool portaudio_refresh_devices() {
    std::lock_guard<std::mutex> lock(session_mutex);
    if (open_streams.load() != 0) return false;
    if (initialised) {
        Pa_Terminate();
        initialised = false;
    }
    return !initialise_locked();
}

void portaudio_stream_opened() { ++open_streams; }

void portaudio_stream_closed() { --open_streams; }

std::optional<int> default_output_rate(std::string* why) {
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
