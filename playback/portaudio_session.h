#pragma once
// PortAudio for the whole process: initialised once (at start-up, or on the
// first stream if nothing did it earlier) and terminated at exit. Streams are
// opened and closed per use.
#include <optional>
#include <string>

namespace tactline {

// Initialises PortAudio the first time; later calls return the first
// outcome. The error text when it could not be initialised.
std::optional<std::string> portaudio_initialise();

// Every stream is counted while open: the exit leaves PortAudio alone while
// a stream is still open (a thread stuck in a stalled device), rather than
// pull the library from under it.
void portaudio_stream_opened();
void portaudio_stream_closed();

}  // namespace tactline
