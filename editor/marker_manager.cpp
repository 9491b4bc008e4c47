/*
 * Keeps the markers of one analysed MIDI file as a list sorted by tick, with each marker's bar and
 * beat, and writes that list back into the file. Positions convert between bar/beat and ticks
 * using the inspector's bar starts and meters. marker_events gives the plain (tick, text) list the
 * panel keeps for undo, and set_markers reads such a list back, recomputing each position. save
 * first checks the file's bytes against the fingerprint taken at analysis or at the manager's own
 * last save, and only then replaces them.
 */
#include "editor/marker_manager.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "model/smf.h"
#include "model/text_utils.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

// A null error pointer means the caller wants no message.
void set_error(std::string* error, const std::string& what) {
    if (error) *error = what;
}

std::string beat_out_of_range(const TimeSignatureEvent& ts) {
    return format_text("Número de pulso fuera de rango para un compás de %d/%d.", ts.numerator,
                       ts.denominator);
}

// Saturates instead of wrapping, so an oversized bar or beat count becomes INT_MAX.
int clamp_to_int(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// A symbolic link stays a link: the file it names is the one replaced.
fs::path write_target(const fs::path& path) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    // Any failure to resolve, such as a missing file, falls back to the path as given.
    return ec ? path : resolved;
}

}  // namespace

std::string Marker::to_string() const {
    return "Marker(text='" + text + "', bar=" + std::to_string(bar) +
           ", beat=" + std::to_string(beat) + ", tick=" + std::to_string(tick) + ")";
}

// Members initialise in declaration order and `inspector` is declared first, so the copies below
// may read it. bar_start_ticks is filled before set_markers turns ticks into positions.
MidiMarkerManager::MidiMarkerManager(std::shared_ptr<const MidiInspector> analysed)
    : inspector(std::move(analysed)),
      midi_path(inspector->ruta_archivo),
      ticks_per_beat(inspector->ticks_per_beat),
      time_signature_events(inspector->time_signature_events),
      bar_start_ticks(inspector->bar_start_ticks),
      disk_fingerprint_(inspector->source_fingerprint) {
    set_markers(inspector->marker_events);
}

// Returns the last meter in list order whose tick is at or before `tick`. A tick before all of
// them gets the first meter, and a file with no meter gets a default-constructed event.
const TimeSignatureEvent& MidiMarkerManager::_meter_at(int64_t tick) const {
    static const TimeSignatureEvent four_four{};
    if (time_signature_events.empty()) return four_four;
    const TimeSignatureEvent* active = &time_signature_events.front();
    for (const TimeSignatureEvent& ts : time_signature_events) {
        if (ts.tick <= tick) active = &ts;
    }
    return *active;
}

// Negative extra bars count as zero, and the sum saturates: 40 bars with 4 extra gives 44.
int MidiMarkerManager::max_bar(long long extra_end_bars) const {
    return clamp_to_int(int64_t{get_bar_count()} + std::max(0LL, extra_end_bars));
}

std::optional<int64_t> MidiMarkerManager::_bar_beat_to_tick(int bar, int beat,
                                                            std::string* error) const {
    if (bar < 1) {
        set_error(error, format_text("Número de compás fuera de rango: %d.", bar));
        return std::nullopt;
    }
    const auto bars = static_cast<size_t>(get_bar_count());
    if (static_cast<size_t>(bar) <= bars) {
        const int64_t start = bar_start_ticks[static_cast<size_t>(bar) - 1];
        const TimeSignatureEvent& ts = _meter_at(start);
        if (beat < 1 || beat > ts.numerator) {
            set_error(error, beat_out_of_range(ts));
            return std::nullopt;
        }
        // Within the file, the beat must lie in 1..numerator of the bar's meter. For example, if a
        // 3/4 bar starts at tick 1920 and beat_unit(4) is 480, beat 3 is 1920 + 2 * 480 = 2880.
        return start + (int64_t{beat} - 1) * inspector->beat_unit(ts.denominator);
    }
    if (bars == 0) {
        set_error(error, "No se pueden añadir marcadores a compases extra si el MIDI está vacío.");
        return std::nullopt;
    }
    // Extra bars repeat the meter and the length of the file's last bar.
    const int64_t last_start = bar_start_ticks.back();
    const TimeSignatureEvent& ts = _meter_at(last_start);
    if (beat < 1) {
        set_error(error, beat_out_of_range(ts));
        return std::nullopt;
    }
    const int64_t length = inspector->bar_length(ts.numerator, ts.denominator);
    // Bars past the file are counted on from the end of the last bar. With 10 bars, the last
    // starting at 17280 and 1920 ticks long, bar 12 gives k = 1 and a start of 17280 + 1920 + 1920
    // = 21120.
    const int64_t k = int64_t{bar} - static_cast<int64_t>(bars) - 1;
    const int64_t start = last_start + length + k * length;
    return start + (int64_t{beat} - 1) * inspector->beat_unit(ts.denominator);
}

std::optional<std::pair<int, int>> MidiMarkerManager::_tick_to_bar_beat(int64_t tick) const {
    // Ticks before the first bar have no position, and set_markers leaves their markers out.
    if (bar_start_ticks.empty() || tick < bar_start_ticks.front()) return std::nullopt;
    // upper_bound finds the first bar starting after the tick, so the bar just before it holds the
    // tick.
    const auto after = std::upper_bound(bar_start_ticks.begin(), bar_start_ticks.end(), tick);
    const size_t index = static_cast<size_t>(after - bar_start_ticks.begin()) - 1;
    int64_t bar = static_cast<int64_t>(index) + 1;
    int64_t start = bar_start_ticks[index];
    const TimeSignatureEvent& ts = _meter_at(start);
    const int64_t length = inspector->bar_length(ts.numerator, ts.denominator);
    // A marker at or after the end of the last bar (one placed in an extra
    // bar) reads back at the position it was written to.
    if (after == bar_start_ticks.end() && length > 0 && tick >= start + length) {
        // Inverse of the extra-bar sum in _bar_beat_to_tick. With the numbers there, tick 21600
        // gives k = (21600 - 17280 - 1920) / 1920 = 1, so bar 12 starting at 21120, beat 1 + 480 /
        // unit.
        const int64_t k = (tick - start - length) / length;
        bar += 1 + k;
        start += length + k * length;
    }
    const int64_t unit = inspector->beat_unit(ts.denominator);
    // A tick between beats rounds down to the beat it falls in, and a zero unit reads every tick
    // as beat 1.
    const int64_t beat = unit == 0 ? 1 : 1 + (tick - start) / unit;
    return std::make_pair(clamp_to_int(bar), clamp_to_int(beat));
}

void MidiMarkerManager::_sort() {
    // Stable, so markers on the same tick keep their insertion order and a newly added one goes
    // after them.
    std::stable_sort(markers.begin(), markers.end(),
                     [](const Marker& a, const Marker& b) { return a.tick < b.tick; });
}

bool MidiMarkerManager::add_marker(int bar, int beat, const std::string& text, std::string* error) {
    // The file stores Latin-1; anything else would come back changed.
    if (latin1_to_utf8(utf8_to_latin1(text)) != text) {
        set_error(error, "Marker text can only hold Latin-1 characters: '" + text + "'.");
        return false;
    }
    const auto tick = _bar_beat_to_tick(bar, beat, error);
    if (!tick) return false;
    // Bar and beat are stored as requested, not read back from the tick.
    markers.push_back({*tick, text, bar, beat});
    _sort();
    return true;
}

void MidiMarkerManager::remove_marker(size_t index) {
    if (index < markers.size()) markers.erase(markers.begin() + static_cast<ptrdiff_t>(index));
}

// `text` is taken by value: it may be the text of the marker being moved.
bool MidiMarkerManager::move_marker(size_t index, int bar, int beat, std::string text,
                                    std::string* error) {
    if (index >= markers.size()) {
        set_error(error, "No marker at index " + std::to_string(index) + ".");
        return false;
    }
    // Copied before erasing, since remove_marker destroys the element. A failed add puts the copy
    // back at its old index, which restores the sorted list exactly.
    const Marker old = markers[index];
    remove_marker(index);
    if (add_marker(bar, beat, text, error)) return true;
    markers.insert(markers.begin() + static_cast<ptrdiff_t>(index), old);
    return false;
}

void MidiMarkerManager::set_markers(const std::vector<MarkerEvent>& events) {
    markers.clear();
    for (const MarkerEvent& event : events) {
        const auto position = _tick_to_bar_beat(event.tick);
        // Events before the first bar, or in a file with no bars, are dropped from the list.
        if (!position) continue;
        markers.push_back({event.tick, event.text, position->first, position->second});
    }
    _sort();
}

std::vector<MarkerEvent> MidiMarkerManager::marker_events() const {
    std::vector<MarkerEvent> events;
    events.reserve(markers.size());
    // Bar and beat are left out here; set_markers recomputes them from the tick.
    for (const Marker& m : markers) events.push_back({m.tick, m.text});
    return events;
}

std::optional<size_t> MidiMarkerManager::marker_at(int bar, int beat,
                                                   std::optional<size_t> except) const {
    for (size_t i = 0; i < markers.size(); ++i) {
        if (except && *except == i) continue;
        // Compares the stored bar and beat, so two markers on different ticks within one beat also
        // match.
        if (markers[i].bar == bar && markers[i].beat == beat) return i;
    }
    return std::nullopt;
}

bool MidiMarkerManager::save(std::string* error) {
    const std::string name = midi_path.filename().string();
    std::string bytes;
    if (!read_file(midi_path, bytes, error)) return false;
    // disk_fingerprint_ holds the analysed content or the content of this manager's last
    // successful save, so two saves in a row both pass this check.
    if (fingerprint_of(bytes) != disk_fingerprint_) {
        set_error(error, "'" + name +
                             "' was changed on disk after it was analysed. Reload it "
                             "before editing its markers; the file was left as it is.");
        return false;
    }
    std::vector<MarkerToWrite> to_write;
    to_write.reserve(markers.size());
    // Text is held as UTF-8 in memory and turned back into Latin-1 bytes for the file.
    for (const Marker& m : markers) to_write.push_back({m.tick, utf8_to_latin1(m.text)});
    std::string rewrite_error;
    // Works on the bytes just read and checked, not on the analysed copy.
    const auto rewritten = rewrite_markers(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size(), to_write, &rewrite_error);
    if (!rewritten) {
        set_error(error, "'" + name + "': " + rewrite_error);
        return false;
    }
    const std::string_view content(reinterpret_cast<const char*>(rewritten->data()),
                                   rewritten->size());
    std::string write_error;
    if (!write_file_atomic(write_target(midi_path), content, &write_error)) {
        set_error(error, write_error + " (the file was left as it was)");
        return false;
    }
    // Taken from the bytes written, so the next save's check accepts them. After any failure above
    // it stays unchanged and the list keeps its edits.
    disk_fingerprint_ = fingerprint_of(content);
    return true;
}

}  // namespace tactline
