#pragma once
// PortAudio for the whole process: initialised once (at start-up, or on the
// first stream if nothing did it earlier) and terminated at exit. Streams are
// opened and closed per use.
#include <portaudio.h>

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
// no stream is open; returns whether it was done.
bool portaudio_refresh_devices();

// Every stream is counted while open: the exit leaves PortAudio alone while
// a stream is still open (a thread stuck in a stalled device), rather than
// pull the library from under it.
void portaudio_stream_opened();
void portaudio_stream_closed();

// The default output device's own rate, or nullopt (with `why` filled, as
// the controller shows it) when there is no output device.
std::optional<int> default_output_rate(std::string* why);

// Why a stream could not be opened at `rate`, in the words the controller shows.
std::string stream_failure_reason(PaError error, int rate);

}  // namespace tactline
