#pragma once
// PortAudio for the whole process: initialised once (at start-up, or on the
// first stream if nothing did it earlier) and terminated at exit. Streams are
// opened and closed per use.
#include <portaudio.h>

#include <mutex>
#include <optional>
#include <string>

namespace tactline {

// Initialises PortAudio the first time; later calls return the outcome of the
// last initialisation. The error text when it could not be initialised.
std::optional<std::string> portaudio_initialise();

// Whether PortAudio has been initialised (and not terminated since).
bool portaudio_is_initialised();

// Lists the devices afresh (an interface plugged in, a sound server started
// since): PortAudio learns them only when it is initialised. Done only while
// no stream is open and the sound server it was initialised with is still
// there (see portaudio_server_gone); returns whether it was done.
bool portaudio_refresh_devices();

// Terminates PortAudio now (the next use initialises it afresh), under the
// same conditions as a refresh; returns whether it was done.
bool portaudio_terminate();

// Whether the JACK server PortAudio was initialised with has gone. PortAudio
// cannot be terminated or initialised again after that within the process:
// streams are then opened through JackOutput on whatever server is there.
bool portaudio_server_gone();

// Every stream is counted while open: the exit leaves PortAudio alone while
// a stream is still open (a thread stuck in a stalled device), rather than
// pull the library from under it.
void portaudio_stream_opened();
void portaudio_stream_closed();

// Held while a stream is opened and started: PortAudio must not be entered
// from two threads at once (the soundtrack's thread opens and closes its
// streams while the player's thread opens the click's). Take it only while
// the server is there (see portaudio_server_gone): after it has gone, a close
// can wait minutes.
std::unique_lock<std::recursive_mutex> lock_portaudio();

// Aborts (nothing queued sounds after it) and closes an open stream, and
// counts it closed.
void portaudio_abort_and_close(PaStream* stream);

// The default output device's own rate (once PortAudio's JACK server has
// gone, the rate of the server there now), or nullopt (with `why` filled, as
// the controller shows it) when there is no output device.
std::optional<int> default_output_rate(std::string* why);

// Why a stream could not be opened at `rate`, in the words the controller shows.
std::string stream_failure_reason(PaError error, int rate);

}  // namespace tactline
