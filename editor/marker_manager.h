#pragma once
// MidiMarkerManager: the marker meta events of one MIDI file as bar/beat
// positions on the file's bar grid, and the one writer of MIDI files, which
// replaces the file's markers and keeps every other byte. Plain C++: the
// marker panel and tactline-cli share it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/atomic_file.h"
#include "model/interprete_midi.h"

namespace tactline {

struct Marker {
    int64_t tick = 0;
    std::string text;
    int bar = 1;
    int beat = 1;

    bool operator==(const Marker&) const = default;
    // "Marker(text='...', bar=.., beat=.., tick=..)"
    std::string to_string() const;
};

class MidiMarkerManager {
public:
    // `inspector` must be analysed; the manager keeps it alive.
    explicit MidiMarkerManager(std::shared_ptr<const MidiInspector> inspector);

    // Appends a marker (after those of the same tick). False with `error`
    // when the position has no tick or the text cannot be stored.
    bool add_marker(int bar, int beat, const std::string& text, std::string* error = nullptr);
    // An index outside the list does nothing.
    void remove_marker(size_t index);
    // Moves (and retexts) one marker in one step; on failure nothing changes.
    bool move_marker(size_t index, int bar, int beat, std::string text,
                     std::string* error = nullptr);
    // Replaces the whole list (undo and redo), re-reading each position.
    void set_markers(const std::vector<MarkerEvent>& markers);
    // The list as (tick, text) pairs.
    std::vector<MarkerEvent> marker_events() const;

    // Index of a marker at that position other than `except`, if any.
    std::optional<size_t> marker_at(int bar, int beat,
                                    std::optional<size_t> except = std::nullopt) const;

    // Bars of the file, without extra bars.
    int get_bar_count() const { return static_cast<int>(bar_start_ticks.size()); }
    // The last bar a marker may take with that many extra end bars.
    int max_bar(long long extra_end_bars) const;

    // Rewrites the file with the current list. Refuses (false, `error`)
    // when the file on disk is no longer the one analysed, so edits made
    // elsewhere are never overwritten; the list keeps its changes.
    bool save(std::string* error = nullptr);

    std::optional<int64_t> _bar_beat_to_tick(int bar, int beat, std::string* error = nullptr) const;
    // Ticks after the file's last bar count on in extra bars of its meter.
    std::optional<std::pair<int, int>> _tick_to_bar_beat(int64_t tick) const;

    std::shared_ptr<const MidiInspector> inspector;
    std::filesystem::path midi_path;
    int64_t ticks_per_beat = 480;
    std::vector<TimeSignatureEvent> time_signature_events;
    std::vector<int64_t> bar_start_ticks;
    std::vector<Marker> markers;

    // What the file on disk holds as far as this manager knows: the analysed
    // bytes, then the bytes of its own last save.
    const ContentFingerprint& disk_fingerprint() const { return disk_fingerprint_; }

private:
    const TimeSignatureEvent& _meter_at(int64_t tick) const;
    void _sort();

    ContentFingerprint disk_fingerprint_;
};

}  // namespace tactline
