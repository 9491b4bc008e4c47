#pragma once
// MIDI Time Code rates and frame counting. Time code travels as
// hours:minutes:seconds:frames at one of four rates; 29.97 drop-frame skips
// frame numbers 0 and 1 at the start of every minute not divisible by ten, so
// its labels stay close to clock time. Frames are counted from 00:00:00:00.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tactline {

// The rate code carried in bits 1-2 of quarter-frame piece 7 and bits 5-6 of a
// full-frame message's hours byte.
enum class MtcRate : uint8_t { fps24 = 0, fps25 = 1, fps2997_drop = 2, fps30 = 3 };

MtcRate mtc_rate_from_code(int code);  // the two low bits of `code`
int mtc_rate_code(MtcRate rate);
// Frames labelled per second (30 for drop-frame).
int mtc_nominal_fps(MtcRate rate);
// Frames per second of real time (30000/1001 for drop-frame).
double mtc_real_fps(MtcRate rate);
// "24 fps", "25 fps", "29.97 fps drop-frame", "30 fps".
std::string mtc_rate_label(MtcRate rate);
// "24", "25", "29.97" (drop-frame) or "30"; nullopt for anything else.
std::optional<MtcRate> parse_mtc_rate(const std::string& text);

// What a sender is asked to send: the rate code on the wire and whether its
// frames run 1000/1001 slower than they are labelled (23.976 sends code 24,
// 29.97 non-drop code 30; MTC cannot name those rates).
struct MtcSendRate {
    MtcRate rate = MtcRate::fps25;
    bool pulled_down = false;
};
// "24", "23.976", "25", "29.97df" (drop-frame), "29.97" (non-drop, sent as
// 30) or "30"; nullopt for anything else.
std::optional<MtcSendRate> parse_mtc_send_rate(const std::string& text);
// Real frames per second the sender paces its quarter frames at.
double mtc_send_fps(const MtcSendRate& rate);
// "23.976 fps (sent as 24 fps)", "29.97 fps drop-frame", ...
std::string mtc_send_rate_label(const MtcSendRate& rate);

struct Timecode {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    friend bool operator==(const Timecode&, const Timecode&) = default;
};

// False for fields out of range and for the labels drop-frame skips.
bool is_valid_timecode(const Timecode& tc, MtcRate rate);
// Frames since 00:00:00:00; the time code must be valid.
int64_t mtc_frame_number(const Timecode& tc, MtcRate rate);
// The label of a frame number (wrapping after 24 hours).
Timecode mtc_timecode_of_frame(int64_t frame, MtcRate rate);
// Seconds of real time at a count of quarter frames.
double mtc_quarter_frames_to_seconds(int64_t quarters, MtcRate rate);

// "HH:MM:SS:FF" (also with ';' before the frames); nullopt for other text or
// a label the rate does not have.
std::optional<Timecode> parse_timecode(const std::string& text, MtcRate rate);
std::string timecode_text(const Timecode& tc);

// The messages a sender puts on the wire.
// Piece `piece` (0-7) of the sequence that describes `tc`.
std::vector<unsigned char> mtc_quarter_frame(const Timecode& tc, MtcRate rate, int piece);
// F0 7F 7F 01 01 hh mm ss ff F7: locate at once.
std::vector<unsigned char> mtc_full_frame(const Timecode& tc, MtcRate rate);

}  // namespace tactline
