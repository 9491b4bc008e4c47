#pragma once
// Turns MIDI messages into clock writes and player actions. Quarter frames set
// the clock only from a complete, consistent sequence of eight pieces: its last
// piece went out a frame and three quarters after the frame it names. Labels
// are converted at the sender's rate, or at the project's 1000/1001 rate when
// the project counts labels there (24 and 30 are also sent for 23.976 and
// 29.97). Each further piece moves the clock by a quarter frame; between pieces
// `poll` carries a running clock on from the arrival of the last one (never
// back, never more than a frame past it).
// Full-frame messages, MIDI Machine Control Locates and Song Position Pointers
// locate at once; MIDI Machine Control Stop and Pause, Play and Deferred Play
// stop and run the transport as MIDI Stop and Start do. A clock moved
// back by more than two frames (or jumped forward as far) makes the picture
// chase it with a seek. The decoder takes whole messages, so it is tested with
// plain byte streams; the reader feeds it from a MIDI port.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "model/time_utils.h"
#include "playback/master_clock.h"
#include "playback/mtc_status.h"
#include "playback/mtc_timecode.h"

namespace tactline {

enum class MidiMessageKind { quarter_frame, full_frame, start, continue_, stop, spp, mmc, other };

// `quarter_frame`, `full_frame`, `start`, `continue`, `stop`, `spp`, `mmc`, `other`.
const char* midi_message_kind_name(MidiMessageKind kind);

// What the decoder asks of the player besides the clock.
class MtcListener {
public:
    virtual ~MtcListener() = default;
    // Show the picture at this video time.
    virtual void seek(double time_s) = 0;
    // The transport started (true) or stopped (false): the soundtrack follows.
    virtual void transport(bool rolling) = 0;
};

class MtcDecoder {
public:
    // Time code that ceased this long while running counts as lost.
    static constexpr double MTC_LOSS_TIMEOUT_S = 0.5;
    // A move of more than this many frames against the last position is a jump.
    static constexpr int CHASE_FRAMES = 2;
    // Song Position Pointer: MIDI clocks per quarter note, and the fixed tempo.
    static constexpr int TICKS_PER_BEAT = 24;
    static constexpr int TEMPO_US_PER_QUARTER = 500000;

    // MIDI Machine Control addressed to every device.
    static constexpr int MMC_ALL_DEVICES = 0x7F;

    // `project` (rate and counting) decides whether labels are pulled down and
    // whether a rate warning is due (none when its rate is 0). Machine Control
    // is obeyed when sent to `mmc_device_id` or to every device.
    MtcDecoder(MasterClock& clock, MtcListener& listener, const TimecodeFormat& project,
               int mmc_device_id = MMC_ALL_DEVICES);

    // One whole message; `now_s` is a steady time (for the loss rule).
    MidiMessageKind handle_message(const unsigned char* data, size_t size, double now_s);
    // Applies the loss rule and carries the clock on between quarter frames;
    // called between messages.
    void poll(double now_s);

    // Real frames per second of time code at `rate` as this project counts it.
    double frames_per_second(MtcRate rate) const;

    // Display time minus video time: time code is display time.
    void set_timecode_offset(double offset_s) { timecode_offset_s_ = offset_s; }

    MtcStatus status() const { return status_; }
    // Whether the clock has been written since construction.
    bool has_time() const { return has_time_; }

private:
    void _quarter_frame(int piece, int value, double now_s);
    void _complete_sequence(int direction, double now_s);
    void _write_position(int64_t quarters, MtcRate rate, double now_s);
    void _full_frame(const unsigned char* data);
    // F0 7F <device> 06 <command> ... F7; false when it is not Machine
    // Control for us or not a command we follow.
    bool _machine_control(const unsigned char* data, size_t size);
    void _locate_timecode(const Timecode& tc, MtcRate rate, const char* what);
    void _song_position(int value);
    void _locate(double time_s);
    void _transport(bool rolling);
    double _video_time(int64_t quarters, MtcRate rate) const;
    void _set_clock(double time_s);

    MasterClock& clock_;
    MtcListener& listener_;
    TimecodeFormat project_;
    int mmc_device_id_ = MMC_ALL_DEVICES;
    double timecode_offset_s_ = 0.0;

    // The sequence being assembled: its nibbles, how many consecutive pieces
    // it holds and in which direction (+1 forward 0..7, -1 reverse 7..0).
    int nibbles_[8] = {};
    int sequence_length_ = 0;
    int sequence_direction_ = 0;
    int last_piece_ = -1;

    // Where the clock stands, in quarter frames at `rate_`, and the furthest
    // point reached since the last seek (the reference for a jump back).
    std::optional<int64_t> position_q_;
    int64_t reference_q_ = 0;
    MtcRate rate_ = MtcRate::fps25;
    std::optional<MtcRate> warned_rate_;

    // The time the last quarter frame stood for, when it arrived, and the
    // latest time written (what extrapolation never goes back from).
    double anchor_s_ = 0.0;
    double anchor_at_ = 0.0;
    bool anchor_forward_ = false;
    double written_s_ = 0.0;

    MtcStatus status_;
    double last_time_code_at_ = 0.0;
    bool has_time_ = false;
};

}  // namespace tactline
