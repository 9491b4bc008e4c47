#pragma once
// Splits raw MIDI bytes (as a file or a serial line carries them) into whole
// messages: running status, system exclusive up to F7, and real-time bytes
// that may arrive in the middle of any other message.
#include <cstddef>
#include <vector>

namespace tactline {

struct MidiByteMessage {
    size_t offset = 0;  // position of its first byte in the stream
    std::vector<unsigned char> bytes;
};

class MidiByteStream {
public:
    // Feeds bytes; every message they complete is appended to `out`.
    void feed(const unsigned char* data, size_t size, std::vector<MidiByteMessage>& out);
    // The end of the stream: an unfinished message is handed out as it is.
    void finish(std::vector<MidiByteMessage>& out);

private:
    void _emit(std::vector<MidiByteMessage>& out);

    size_t position_ = 0;
    MidiByteMessage pending_;
    size_t expected_ = 0;  // bytes the pending message needs in all (0: open-ended)
    unsigned char running_status_ = 0;
    bool in_sysex_ = false;
    bool stray_ = false;  // pending holds data bytes without a status
};

}  // namespace tactline
