#pragma once
// MIDI ports by name, on every back end RtMidi was built with (ALSA and JACK
// here): listing for the launcher's choice and the CLI, opening for the MTC
// reader and the sender.
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RtMidiIn;
class RtMidiOut;

namespace tactline {

// Names of the ports one can read from (input) or write to (output), in the
// order of the back ends, without duplicates. A back end that cannot start
// (no ALSA sequencer, no JACK server) adds nothing.
std::vector<std::string> list_midi_input_ports();
std::vector<std::string> list_midi_output_ports();

// Whether a listed port is the one remembered as `wanted`. ALSA appends the
// client and port numbers, which change between sessions; they are ignored
// when the names differ only there.
bool is_same_midi_port(const std::string& listed, const std::string& wanted);

// Opens the input port named `name` (time code, sysex and clock included,
// active sensing ignored) on the first back end that lists it; null with
// `error` filled when none does or the port fails to open.
std::unique_ptr<RtMidiIn> open_midi_input(const std::string& name, const std::string& client,
                                          std::string* error);

// Whether the back end of the open `port` still lists an input named `name`
// (a sender that ended takes its port with it).
bool midi_input_listed(RtMidiIn& port, const std::string& name);

// Opens the output port named `name`, or when no back end lists one, makes a
// port of that name for others to read from (on the first back end that can).
std::unique_ptr<RtMidiOut> open_or_create_midi_output(const std::string& name,
                                                      const std::string& client,
                                                      std::string* error);

}  // namespace tactline
