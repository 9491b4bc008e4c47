/*
 * Turns incoming MIDI messages into writes on the MasterClock and calls to the MtcListener.
 * Quarter-frame pieces are gathered into eight-piece sequences, forwards or in reverse. A
 * completed sequence gives a position in quarter frames, and each in-order piece between
 * completions moves it by one. _write_position converts quarters to video seconds, decides whether
 * to chase, and keeps written_s_ and the anchor that poll(), using the same now_s time base, needs
 * for carrying the clock and detecting loss. Locates go through _locate, and transport commands go
 * through _transport.
 */
#include "playback/mtc_decoder.h"

#include <algorithm>
#include <cmath>

#include "model/log.h"
#include "model/text_utils.h"

namespace tactline {

namespace {

constexpr double RATE_MATCH_TOLERANCE_FPS = 0.01;

// Pieces carry low nibbles first. Frames 25 arrive as 9 in piece 0 and 1 in piece 1, and 9 | 16 =
// 25. The bits of piece 7 above the hours bit hold the rate code, read separately in
// _complete_sequence.
Timecode timecode_of_pieces(const int (&nibbles)[8]) {
    Timecode tc;
    tc.frames = nibbles[0] | ((nibbles[1] & 0x1) << 4);
    tc.seconds = nibbles[2] | ((nibbles[3] & 0x3) << 4);
    tc.minutes = nibbles[4] | ((nibbles[5] & 0x3) << 4);
    tc.hours = nibbles[6] | ((nibbles[7] & 0x1) << 4);
    return tc;
}

}  // namespace

const char* midi_message_kind_name(MidiMessageKind kind) {
    switch (kind) {
        case MidiMessageKind::quarter_frame:
            return "quarter_frame";
        case MidiMessageKind::full_frame:
            return "full_frame";
        case MidiMessageKind::start:
            return "start";
        case MidiMessageKind::continue_:
            return "continue";
        case MidiMessageKind::stop:
            return "stop";
        case MidiMessageKind::spp:
            return "spp";
        case MidiMessageKind::mmc:
            return "mmc";
        case MidiMessageKind::other:
            return "other";
    }
    return "other";
}

MtcDecoder::MtcDecoder(MasterClock& clock, MtcListener& listener, const TimecodeFormat& project,
                       int mmc_device_id)
    : clock_(clock), listener_(listener), project_(project), mmc_device_id_(mmc_device_id) {}

double MtcDecoder::frames_per_second(MtcRate rate) const {
    // 24 and 30 (and 29.97 drop-frame) labels from a pulled-down sender run
    // at the project's true rate.
    if (project_.pulled_down() && mtc_nominal_fps(rate) == project_.nominal_fps()) {
        return project_.true_fps();
    }
    return mtc_real_fps(rate);
}

MidiMessageKind MtcDecoder::handle_message(const unsigned char* data, size_t size, double now_s) {
    if (size == 0) return MidiMessageKind::other;
    switch (data[0]) {
        case 0xF1:
            if (size < 2) return MidiMessageKind::other;
            // The data byte holds the piece number in bits 4 to 6 and its four-bit value in the
            // low bits.
            _quarter_frame((data[1] >> 4) & 0x7, data[1] & 0xF, now_s);
            return MidiMessageKind::quarter_frame;
        case 0xF0:
            // A system exclusive is tried as machine control first. One that is not, or that names
            // an unhandled command, falls to the full-frame check, which an MMC sub-id of 06
            // fails.
            if (_machine_control(data, size)) return MidiMessageKind::mmc;
            // F0 7F <device> 01 01 hh mm ss ff F7, any device number.
            if (size != 10 || data[1] != 0x7F || data[3] != 0x01 || data[4] != 0x01 ||
                data[9] != 0xF7) {
                return MidiMessageKind::other;
            }
            _full_frame(data);
            return MidiMessageKind::full_frame;
        case 0xF2:
            if (size < 3) return MidiMessageKind::other;
            // Fourteen bits, low seven first: data 10 01 gives 0x10 + (1 << 7) = 144.
            _song_position((data[1] & 0x7F) | ((data[2] & 0x7F) << 7));
            return MidiMessageKind::spp;
        case 0xFA:
            log("   -> ⏯️ [MTC] Recibido comando: START");
            _transport(true);
            return MidiMessageKind::start;
        case 0xFB:
            log("   -> ⏯️ [MTC] Recibido comando: CONTINUE");
            _transport(true);
            return MidiMessageKind::continue_;
        case 0xFC:
            log("   -> ⏹️ [MTC] Recibido comando: STOP");
            _transport(false);
            return MidiMessageKind::stop;
        default:
            return MidiMessageKind::other;
    }
}

void MtcDecoder::poll(double now_s) {
    if (status_.state != MtcSyncState::locked || !clock_.is_running()) return;
    if (now_s - last_time_code_at_ < MTC_LOSS_TIMEOUT_S) {
        if (!anchor_forward_) return;
        const double frame_s = 1.0 / frames_per_second(rate_);
        // Between pieces the clock advances with real time from the last piece, but never more
        // than one frame past it and never back behind what was last written.
        const double carried = anchor_s_ + std::clamp(now_s - anchor_at_, 0.0, frame_s);
        if (carried > written_s_) _set_clock(carried);
        return;
    }
    // last_time_code_at_ is set only by _write_position, so pieces that produce no position do not
    // hold off the loss.
    status_.state = MtcSyncState::lost;
    clock_.stop_running();
    listener_.transport(false);
    log(format_text("⚠️ [MTC Reader] Time code lost: nothing received for %.1f s.",
                    MTC_LOSS_TIMEOUT_S));
}

void MtcDecoder::_quarter_frame(int piece, int value, double now_s) {
    int step = 0;
    // The step is +1 when the piece follows the last one modulo 8 (7 then 0 counts), -1 when it
    // precedes it, and 0 for the first piece after a reset or any other jump.
    if (last_piece_ >= 0) {
        if (piece == (last_piece_ + 1) % 8) step = 1;
        if (piece == (last_piece_ + 7) % 8) step = -1;
    }
    last_piece_ = piece;
    // Only time code running forwards is carried on between pieces.
    anchor_forward_ = step > 0;

    // A sequence runs 0..7 forwards or 7..0 in reverse; anything else breaks it.
    const bool continues = sequence_direction_ != 0 && step == sequence_direction_ &&
                           piece != (sequence_direction_ > 0 ? 0 : 7);
    // A broken sequence restarts only on piece 0 (forwards) or piece 7 (reverse). From any other
    // piece the direction is 0 and nothing is stored until one of those arrives.
    if (!continues) {
        sequence_length_ = 0;
        sequence_direction_ = piece == 0 ? 1 : piece == 7 ? -1 : 0;
    }
    if (sequence_direction_ != 0) {
        nibbles_[piece] = value;
        ++sequence_length_;
    }
    if (sequence_length_ == 8) {
        const int direction = sequence_direction_;
        sequence_length_ = 0;
        sequence_direction_ = 0;
        _complete_sequence(direction, now_s);
        return;
    }
    // Each in-order piece moves a known position by one quarter frame; the eighth piece returns
    // above and writes the full position instead.
    if (position_q_ && step != 0) _write_position(*position_q_ + step, rate_, now_s);
}

void MtcDecoder::_complete_sequence(int direction, double now_s) {
    const Timecode tc = timecode_of_pieces(nibbles_);
    const MtcRate rate = mtc_rate_from_code(nibbles_[7] >> 1);
    if (!is_valid_timecode(tc, rate)) return;
    if (warned_rate_ != rate) {
        warned_rate_ = rate;
        if (project_.frame_rate > 0.0 &&
            std::abs(frames_per_second(rate) - project_.frame_rate) > RATE_MATCH_TOLERANCE_FPS) {
            log(format_text(
                "⚠️ [MTC Reader] Incoming time code runs at %s; the project runs at %.3f fps. "
                "Converting at the sender's rate.",
                mtc_rate_label(rate).c_str(), project_.frame_rate));
        }
    }
    // The sequence names the frame at which its first piece went out; its
    // last piece went out seven quarters later (earlier, in reverse).
    const int64_t quarters = mtc_frame_number(tc, rate) * 4 + 7 * direction;
    _write_position(quarters, rate, now_s);
}

void MtcDecoder::_write_position(int64_t quarters, MtcRate rate, double now_s) {
    const int64_t jump_q = int64_t{CHASE_FRAMES} * 4;
    // A chase happens on the first position, on a rate change, on a drop more than CHASE_FRAMES
    // below reference_q_, or on a jump more than CHASE_FRAMES past the last position.
    const bool chase = !position_q_ || rate != rate_ || quarters < reference_q_ - jump_q ||
                       quarters > *position_q_ + jump_q;
    position_q_ = quarters;
    rate_ = rate;
    // reference_q_ is the highest position since the last chase, so small reverses do not chase,
    // but a drift back is measured from that high point.
    reference_q_ = chase ? quarters : std::max(reference_q_, quarters);

    const double time_s = _video_time(quarters, rate);
    const bool was_running = clock_.is_running();
    anchor_s_ = time_s;
    anchor_at_ = now_s;
    // A piece that arrives a little late must not pull back a clock that
    // was carried on past it; a real jump back is followed.
    const double frame_s = 1.0 / frames_per_second(rate);
    // The clock is left alone only when it is running, not chasing, and the piece is forward and
    // behind written_s_ by at most one frame.
    if (chase || !was_running || !anchor_forward_ || time_s >= written_s_ ||
        written_s_ - time_s > frame_s) {
        _set_clock(time_s);
    }
    has_time_ = true;
    last_time_code_at_ = now_s;
    status_ = MtcStatus{MtcSyncState::locked, rate};
    // The listener is told of rolling when time code arrives with the clock not running, and of a
    // seek on every chase.
    if (!was_running) listener_.transport(true);
    if (chase) listener_.seek(time_s);
}

void MtcDecoder::_full_frame(const unsigned char* data) {
    const MtcRate rate = mtc_rate_from_code(data[5] >> 5);
    const Timecode tc{data[5] & 0x1F, data[6] & 0x3F, data[7] & 0x3F, data[8] & 0x1F};
    _locate_timecode(tc, rate, "[MTC] Full-frame locate");
}

bool MtcDecoder::_machine_control(const unsigned char* data, size_t size) {
    // Accepts universal real-time sysex (7F) with sub-id 06 that ends in F7 and is addressed to
    // MMC_ALL_DEVICES or to this decoder's id.
    if (size < 6 || data[1] != 0x7F || data[3] != 0x06 || data[size - 1] != 0xF7) return false;
    if (data[2] != MMC_ALL_DEVICES && data[2] != mmc_device_id_) return false;
    switch (data[4]) {
        case 0x01:
            log("   -> ⏹️ [MMC] Recibido comando: STOP");
            _transport(false);
            return true;
        case 0x09:
            log("   -> ⏸️ [MMC] Recibido comando: PAUSE");
            _transport(false);
            return true;
        case 0x02:
            log("   -> ⏯️ [MMC] Recibido comando: PLAY");
            _transport(true);
            return true;
        case 0x03:
            log("   -> ⏯️ [MMC] Recibido comando: DEFERRED PLAY");
            _transport(true);
            return true;
        case 0x44: {
            // Locate to a target given in the message: 44 06 01 hr mn sc fr ff.
            if (size != 13 || data[5] != 0x06 || data[6] != 0x01) return false;
            const MtcRate rate = mtc_rate_from_code(data[7] >> 5);
            const Timecode tc{data[7] & 0x1F, data[8] & 0x3F, data[9] & 0x3F, data[10] & 0x1F};
            _locate_timecode(tc, rate, "[MMC] Locate");
            return true;
        }
        default:
            return false;
    }
}

void MtcDecoder::_locate_timecode(const Timecode& tc, MtcRate rate, const char* what) {
    if (!is_valid_timecode(tc, rate)) return;
    const int64_t quarters = mtc_frame_number(tc, rate) * 4;
    const double time_s = _video_time(quarters, rate);
    log(format_text("   -> 📍 %s: %s (%.3fs)", what, timecode_text(tc).c_str(), time_s));
    // The reference is reset here, so pieces near the target continue without a chase. The
    // sequence is cleared too, and anchor_forward_ is off, so poll does not carry the clock until
    // an in-order piece arrives.
    position_q_ = quarters;
    reference_q_ = quarters;
    rate_ = rate;
    anchor_forward_ = false;
    sequence_length_ = 0;
    sequence_direction_ = 0;
    last_piece_ = -1;
    _locate(time_s);
}

void MtcDecoder::_song_position(int value) {
    // Each pointer unit counts six ticks, converted to seconds at the fixed TEMPO_US_PER_QUARTER.
    const double quarter_notes = value * 6.0 / TICKS_PER_BEAT;
    const double time_s = quarter_notes * TEMPO_US_PER_QUARTER / 1'000'000.0;
    log(format_text("   -> 📍 [MTC] Recibido Song Position Pointer: %d (%.3fs)", value, time_s));
    // Musical position, not time code: the next time code locks afresh.
    position_q_.reset();
    anchor_forward_ = false;
    sequence_length_ = 0;
    sequence_direction_ = 0;
    last_piece_ = -1;
    _locate(time_s);
}

void MtcDecoder::_set_clock(double time_s) {
    // set_time moves the clock without a seek or a listener call. written_s_ follows it for the
    // comparisons in poll and _write_position.
    clock_.set_time(time_s);
    written_s_ = time_s;
}

void MtcDecoder::_locate(double time_s) {
    written_s_ = time_s;
    clock_.seek(time_s);
    has_time_ = true;
    listener_.seek(time_s);
}

void MtcDecoder::_transport(bool rolling) {
    if (rolling) {
        clock_.start_running();
        // Start moves a stopped or lost state to waiting; the next written position sets locked,
        // and a locked state stays locked.
        if (status_.state == MtcSyncState::stopped || status_.state == MtcSyncState::lost) {
            status_.state = MtcSyncState::waiting;
        }
    } else {
        clock_.stop_running();
        status_.state = MtcSyncState::stopped;
    }
    listener_.transport(rolling);
}

double MtcDecoder::_video_time(int64_t quarters, MtcRate rate) const {
    // For example, 407 quarters at 25 frames per second give 407 / 100 = 4.07 s, less the
    // time-code offset.
    return static_cast<double>(quarters) / (4.0 * frames_per_second(rate)) - timecode_offset_s_;
}

}  // namespace tactline
