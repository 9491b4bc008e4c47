#pragma once
// MidiInspector: the analysis of one Standard MIDI File (tempo map, meters,
// markers, bar table) and its tick/second/bar-beat conversions.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/atomic_file.h"
#include "model/beatmap.h"

namespace tactline {

struct TempoEntry {
    int64_t tick = 0;
    int64_t tempo = 500000;  // microseconds per quarter
};

struct TimeSignatureEvent {
    int64_t tick = 0;
    int numerator = 4;
    int denominator = 4;
};

struct MarkerEvent {
    int64_t tick = 0;
    std::string text;  // Latin-1 bytes of the file, held as UTF-8
};

class MidiInspector {
public:
    explicit MidiInspector(std::filesystem::path path);

    // Reads and analyses the file; false (with the read-error line) when it cannot.
    bool analyze();
    // The same analysis of a file's bytes already in memory.
    bool analyze_bytes(const uint8_t* data, size_t size);

    // A hostile file can claim billions of ticks; the bar table stops here.
    static constexpr size_t MAX_BARS = 1000000;

    double _tick_to_seconds(int64_t tick) const;
    // (bar, beat) from 1, or (nullopt, nullopt).
    std::pair<std::optional<int>, std::optional<int>> _tick_to_bar_beat(int64_t tick) const;
    int64_t _bar_beat_to_tick(int bar, int beat) const;
    const TimeSignatureEvent& _get_active_time_signature(int64_t tick) const;
    static std::string _get_meter_type(int numerator, int denominator);
    double get_last_bar_duration_s() const;
    static std::string _seconds_to_smpte(double seconds, double frame_rate);

    // The work record of one file (times relative to the work's time zero).
    Work generar_work_data(const std::string& work_title, const ojson* click_patterns = nullptr,
                           bool truncate_at_start_marker = true, bool truncate_at_end_marker = true,
                           int64_t extra_end_bars = 0) const;

    // Beat unit and bar length of a meter, in whole ticks (0 for a zero denominator).
    int64_t beat_unit(int denominator) const;
    int64_t bar_length(int numerator, int denominator) const;

    // The analysis as the CLI prints it (null where a field is null).
    ojson to_json() const;

    std::filesystem::path ruta_archivo;
    int64_t ticks_per_beat = 480;
    int64_t final_music_tick = 0;
    double duration_seconds = 0.0;
    std::vector<TempoEntry> tempo_map;
    std::vector<TimeSignatureEvent> time_signature_events;
    std::vector<MarkerEvent> marker_events;
    std::optional<int64_t> start_marker_tick;
    std::optional<std::string> start_marker_text;
    std::optional<int64_t> end_marker_tick;
    std::vector<int64_t> bar_start_ticks;
    // The bytes analysed, so a writer can tell whether the file changed since.
    ContentFingerprint source_fingerprint;
};

}  // namespace tactline
