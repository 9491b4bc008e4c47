#pragma once
// SMPTE timecode text "HH:MM:SS:FF.ss" (80 subframes per frame) and seconds:
// the one conversion every part of the program uses. The frame rate is
// always a parameter: there is no global rate.
//
// Two countings. `real_time` derives the fields from the frame count and the
// real rate (at 29.97 the seconds field advances every 29.97 frames). `label`
// counts as workstations, window burns and MIDI Time Code do: N frame numbers
// per labelled second (N = 24 at 23.976, 30 at 29.97, 60 at 59.94), the
// picture running 1000/1001 slower; at 29.97 and 59.94 drop-frame skips two
// (four) numbers at the start of every minute except every tenth. At whole
// rates both countings agree.
#include <optional>
#include <string>

#include "model/json_io.h"

namespace tactline {

constexpr int subframes_per_frame = 80;

enum class TimecodeCounting { real_time, label };

// "label" or "real_time"; nullopt for anything else.
std::optional<TimecodeCounting> parse_timecode_counting(const std::string& text);
const char* timecode_counting_name(TimecodeCounting counting);

struct TimecodeFormat {
    TimecodeFormat() = default;
    // A bare rate is real-time counting, as every conversion read it before.
    TimecodeFormat(double rate, TimecodeCounting how = TimecodeCounting::real_time,
                   bool drop = false)
        : frame_rate(rate), counting(how), drop_frame(drop) {}

    double frame_rate = 24.0;
    TimecodeCounting counting = TimecodeCounting::real_time;
    bool drop_frame = false;  // used at 29.97 and 59.94 in label counting

    // Label counting at a 1000/1001 rate (the only case that differs).
    bool pulled_down() const;
    // Frame numbers per labelled second (the rate itself when not pulled down).
    int nominal_fps() const;
    // 24000/1001, 30000/1001, 60000/1001, or the frame rate.
    double true_fps() const;
    // Whether drop-frame labels are written (pulled down at 29.97 or 59.94).
    bool drops() const;
    // "24 fps", "23.976 fps", "29.97 fps drop-frame", ...
    std::string describe() const;
};

// The real-time counting at a rate: what the plain-rate conversions use.
inline TimecodeFormat real_time_format(double frame_rate) { return TimecodeFormat(frame_rate); }

// A rate within 0.01 of 23.976, 29.97 or 59.94: its nominal rate (24, 30, 60).
std::optional<int> pulled_down_nominal(double frame_rate);

// Never fails: a rate of 0 or less (or NaN) gives "00:00:00:00.00". Drop-frame
// labels are written with ';' before the frames field.
std::string seconds_to_smpte(double seconds, const TimecodeFormat& format);
std::string seconds_to_smpte(double seconds, double frame_rate);

// Never fails: unreadable text or a rate of 0 or less gives 0.0. Fields are
// not range-checked (hand-edited files are read as they stand). In label
// counting ';' is read as ':' and marks the text as drop-frame.
double smpte_to_seconds(const std::string& smpte, const TimecodeFormat& format);
double smpte_to_seconds(const std::string& smpte, double frame_rate);

// "HH:MM:SS:FF" without subframes.
std::string smpte_whole_frames(double seconds, const TimecodeFormat& format);

// Why a typed timecode is refused, naming the field: the form (two digits
// per field, optionally "." and one or two subframe digits 00-79), a frames
// field at or above the frames per labelled second, seconds or minutes at 60
// or more, a drop-frame number that does not exist. nullopt when it is fine.
std::optional<std::string> timecode_text_error(const std::string& text,
                                               const TimecodeFormat& format,
                                               const std::string& field_name);
// The same rules for a stored text, but leniently formed (blanks, one-digit
// hours): nullopt when the fields are in range or the text cannot be read.
std::optional<std::string> timecode_range_error(const std::string& text,
                                                const TimecodeFormat& format);

// A timecode origin as every part reads it: the text as `smpte_to_seconds`
// reads it (one-digit hours and subframes included).
double timecode_origin_seconds(const std::string& text, const TimecodeFormat& format);
double timecode_origin_seconds(const std::string& text, double frame_rate);
// Kept for the fields that check a typed origin's form.
bool is_timecode_origin_text(const std::string& text);

// The time at which a frame that starts at `frame_time_s` is compared with
// beat, cue and marker times: a billionth of a frame later, so that an event
// that lands on the frame through floating-point error shows on it.
inline constexpr double FRAME_TOLERANCE = 1e-9;
double frame_comparison_time(double frame_time_s, double fps);

// The project's counting from a settings record or project file: its
// `timecode_counting` ("real_time" when absent, as every project stored before
// the key existed) and `drop_frame`, at `frame_rate`.
TimecodeFormat timecode_format_of(const ojson& record, double frame_rate);

}  // namespace tactline
