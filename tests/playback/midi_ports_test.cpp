// Which listed MIDI port is the one the user chose: ALSA's client and port
// numbers change between sessions, the rest of the name does not.
#include "playback/midi_ports.h"

#include <gtest/gtest.h>

namespace tactline {
namespace {

TEST(MidiPorts, ARememberedPortIsFoundDespiteNewAlsaNumbers) {
    struct Case {
        const char* listed;
        const char* wanted;
        bool same;
    };
    const Case cases[] = {
        {"tactline-mtc-send:mtc", "tactline-mtc-send:mtc", true},
        {"Interface:Interface MIDI 1 24:0", "Interface:Interface MIDI 1 20:0", true},
        {"Interface:Interface MIDI 1 24:0", "Interface:Interface MIDI 2 24:0", false},
        {"DAW:mtc out", "DAW:mtc", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_same_midi_port(c.listed, c.wanted), c.same) << c.listed << " / " << c.wanted;
    }
}

}  // namespace
}  // namespace tactline
