#include "playback/portaudio_session.h"

#include <portaudio.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tactline {
namespace {

std::atomic<int> open_streams{0};

void terminate_at_exit() {
    if (open_streams.load() == 0) Pa_Terminate();
}

}  // namespace

std::optional<std::string> portaudio_initialise() {
    static std::once_flag once;
    static std::optional<std::string> outcome;
    std::call_once(once, [] {
        const PaError err = Pa_Initialize();
        if (err != paNoError) {
            outcome = Pa_GetErrorText(err);
            return;
        }
        std::atexit(&terminate_at_exit);
    });
    return outcome;
}

void portaudio_stream_opened() { ++open_streams; }

void portaudio_stream_closed() { --open_streams; }

}  // namespace tactline
