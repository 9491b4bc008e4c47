#pragma once
// The beatmap record: every work of the cue list placed on the video timeline,
// each with its bars, beats, markers and tempo changes. Plain data, passed whole.
#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/time_utils.h"

namespace tactline {

using ojson = nlohmann::ordered_json;
using TimeSignature = std::array<int, 2>;  // [numerator, denominator]

struct MarkerEntry {
    std::string text;
    double time_s = 0.0;
    int beat_in_bar = 1;
};

struct TempoChange {
    double bpm = 0.0;
    double time_s = 0.0;  // work-relative, also inside a beatmap
    int beat_in_bar = 1;
    int64_t tick = 0;
};

struct Beat {
    int beat_in_bar = 1;
    double time_s = 0.0;
    bool is_main_beat = true;
    int display_beat_in_bar = 1;
    bool is_subdivision_beat = false;
    int bar_number = 1;
    int64_t tick = 0;
};

struct Bar {
    int bar_number = 1;
    TimeSignature time_signature{4, 4};
    std::vector<Beat> beats;
    std::vector<MarkerEntry> markers;        // written only when not empty
    std::vector<TempoChange> tempo_changes;  // written only when not empty
};

// Whether a passage's beats are heard, flashed, both or neither; a cue sets
// it at its start and `Click:` markers change it from their beat on.
enum class ClickMode { audio, visual, both, tacet };

// One work. Work data (from generar_work_data) fills the first four fields with
// work-relative times; the sequence processor adds the placement and moves the
// beat and marker times to video time.
struct Work {
    std::string work_title;
    TimeSignature time_signature{4, 4};
    double duration_seconds = 0.0;
    std::vector<Bar> bars;

    bool placed = false;  // the placement keys below are present
    double start_time_s = 0.0;
    int count_in_bars = 2;
    bool enable_subdivisions = false;
    ojson click_patterns = ojson::object();
    ClickMode click_mode = ClickMode::audio;
    bool is_overlapped = false;

    double end_time_s() const { return start_time_s + duration_seconds; }
};

struct Beatmap {
    double frame_rate = 24.0;
    // How the project counts timecode: what its display times are shown as.
    TimecodeCounting timecode_counting = TimecodeCounting::real_time;
    bool drop_frame = false;
    std::vector<Work> works;
};

// The record's timecode counting at `frame_rate` (its own when 0).
TimecodeFormat beatmap_timecode_format(const Beatmap& beatmap, double frame_rate = 0.0);

using BeatmapPtr = std::shared_ptr<const Beatmap>;

// The bar in force at `elapsed_time`: the last bar (with beats) whose first beat
// is at or before it; null before the first bar. After the work's end: the last bar.
const Bar* find_current_bar(double elapsed_time, const std::vector<Bar>& bars);

// The beat of `bar` in force at `elapsed_time`, or null before its first beat.
const Beat* find_current_beat(double elapsed_time, const Bar* bar);

// Every beat of the work in order (empty for a null work).
std::vector<Beat> get_flat_beat_list(const Work* work);

// The work's last beat (null for a null work or one with no beat).
const Beat* last_beat(const Work* work);

// JSON forms with the record's key names and order.
ojson to_json(const MarkerEntry& m);
ojson to_json(const TempoChange& t);
ojson to_json(const Beat& b);
ojson to_json(const Bar& b);
ojson to_json(const Work& w);
ojson to_json(const Beatmap& bm);

// Reads the JSON forms back; nullopt when a required key is missing or mistyped.
std::optional<Work> work_from_json(const ojson& j);
std::optional<Beatmap> beatmap_from_json(const ojson& j);

}  // namespace tactline
