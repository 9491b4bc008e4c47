#pragma once
// The settings record: the maps `overlay_states`, `animation_params`,
// `audio_params` and, once known, `frame_rate`, held as ordered JSON so that
// unknown keys and key order survive. Read it through the accessors below,
// which give the caller's fallback for a missing key or a value of the wrong
// type (hand-edited files).
#include <filesystem>
#include <optional>
#include <string>

#include "model/json_io.h"
#include "model/time_utils.h"

namespace tactline {

// Every key with its default, in the order the project file stores them; no
// `frame_rate`.
ojson default_settings();

bool overlay_state(const ojson& settings, const char* key, bool fallback = true);
double anim_param(const ojson& settings, const char* key, double fallback);
std::string anim_param_text(const ojson& settings, const char* key, const std::string& fallback);
bool anim_param_bool(const ojson& settings, const char* key, bool fallback);
double audio_param(const ojson& settings, const char* key, double fallback);

// How far every click is moved, in seconds (later when positive): the
// `click_offset_ms` of an `audio_params` map, 0 when absent or not a number,
// held to -250..+250 ms.
inline constexpr double CLICK_OFFSET_LIMIT_MS = 250.0;
double click_offset_s(const ojson& audio_params);

// How far ahead the running picture is drawn, in seconds, for a display that
// lags: the `video_offset_ms` of an `audio_params` map, 0 when absent or not a
// number, held to -500..+500 ms. A paused picture and the export ignore it.
inline constexpr double VIDEO_OFFSET_LIMIT_MS = 500.0;
double video_offset_s(const ojson& audio_params);

// The record's frame rate when it holds a positive number.
std::optional<double> settings_frame_rate(const ojson& settings);

// The record's timecode counting at its frame rate (`fallback_rate` when it
// has none): `timecode_counting` and `drop_frame`, real time when absent.
TimecodeFormat settings_timecode_format(const ojson& settings, double fallback_rate = 24.0);

// The timecode origin of the record's `animation_params` under its counting,
// read as every conversion reads a timecode (one-digit hours included).
struct TimecodeOrigin {
    double display_s = 0.0;
    double video_s = 0.0;
    double offset_s() const { return display_s - video_s; }
};
TimecodeOrigin settings_timecode_origin(const ojson& settings, double fallback_rate = 24.0);
// The same origin read under a given rate and counting.
TimecodeOrigin timecode_origin_of(const ojson& settings, const TimecodeFormat& format);

// A video that starts at the label `video_timecode` ("HH:MM:SS:FF", ';' before
// the frames for drop-frame): the record's origin shows its first frame as
// that label, counted as labels (drop-frame as the label says).
void take_video_start_timecode(ojson& settings, const std::string& video_timecode);
// The line offering the video's timecode when the record's origin shows the
// video's first frame as another label: "This video starts at 01:00:00:00;
// the project's origin shows 00:00:00:00 there"; nullopt when they agree.
std::optional<std::string> video_timecode_offer(const ojson& settings,
                                                const std::string& video_timecode);

// Replaces `record` by `defaults` merged with the settings stored in the
// project's file; a file lacking any of the three maps is upgraded by writing
// the record into it.
void _load_project_settings(ojson& record, const ojson& defaults,
                            const std::filesystem::path& project_dir);

// The record `_load_project_settings` makes from a project file's parsed
// content, without logging or writing anything: when the file holds all three
// maps their keys are merged into the defaults, otherwise (the file would be
// upgraded) the defaults hold for all three; a positive `frame_rate` is taken.
ojson merged_project_settings(const ojson& defaults, const ojson& project_file);

// Writes the record's maps (and frame rate, when it has one) into the open
// project's file, keeping the rest of the file as it is on disk. Does nothing
// without a project. Returns whether the file was written.
bool _save_project_settings(const ojson& record,
                            const std::optional<std::filesystem::path>& project_dir);

}  // namespace tactline
