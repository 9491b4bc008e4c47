// Feeds arbitrary bytes, as a MIDI input port would deliver them, through the
// byte splitter and the MIDI Time Code decoder, with a steady time that moves
// on between messages, and checks that the clock and every seek stay finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "model/log.h"
#include "playback/master_clock.h"
#include "playback/midi_byte_stream.h"
#include "playback/mtc_decoder.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

double fuzz_now = 0.0;
double fuzz_counter() { return fuzz_now; }

class CheckingListener : public tactline::MtcListener {
public:
    void seek(double time_s) override { check(std::isfinite(time_s)); }
    void transport(bool) override {}
};

// The rates a project may have, the odd ones included.
constexpr double PROJECT_RATES[] = {0.0, 23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        tactline::set_log_sink(nullptr);
        return true;
    }();
    (void)quiet;
    if (size < 2) return 0;
    // The first two bytes choose the project's rate and its timecode offset.
    const double fps = PROJECT_RATES[data[0] % std::size(PROJECT_RATES)];
    const double offset_s = (static_cast<int>(data[1]) - 128) * 37.5;
    data += 2;
    size -= 2;

    fuzz_now = 0.0;
    tactline::MasterClock clock(true, &fuzz_counter);
    CheckingListener listener;
    tactline::MtcDecoder decoder(clock, listener, fps);
    decoder.set_timecode_offset(offset_s);

    tactline::MidiByteStream stream;
    std::vector<tactline::MidiByteMessage> messages;
    // Fed in uneven pieces, as a port's reads split a stream.
    size_t at = 0;
    while (at < size) {
        const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 13);
        stream.feed(data + at, piece, messages);
        at += piece;
    }
    stream.finish(messages);

    for (const tactline::MidiByteMessage& message : messages) {
        // A message under running status carries its status byte again.
        check(!message.bytes.empty());
        check(message.offset < size);
        // Between a quarter frame's time at 30 fps and a stall past the loss time-out.
        fuzz_now += (message.offset % 11 == 0) ? 0.7 : 0.0083;
        decoder.poll(fuzz_now);
        decoder.handle_message(message.bytes.data(), message.bytes.size(), fuzz_now);
        check(std::isfinite(clock.get_time()));
    }
    fuzz_now += 1.0;
    decoder.poll(fuzz_now);
    check(std::isfinite(clock.get_time()));
    return 0;
}
