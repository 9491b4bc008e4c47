/*
 * Reads a Standard MIDI File and builds its timing model: tempo map, meters, markers, last tick
 * and the start tick of every bar. analyze reads the file and hands the bytes to analyze_bytes,
 * which collects meta events through collect_event, sorts them, resets every result field and
 * rebuilds them. The conversions between ticks, seconds, bar and beat, and SMPTE text read those
 * fields, so they are meaningful only after a successful analysis; to_json writes the same fields
 * out.
 */
#include "model/interprete_midi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "model/atomic_file.h"
#include "model/log.h"
#include "model/smf.h"
#include "model/tick_timeline.h"

namespace tactline {
namespace {

// Microseconds per quarter note, the MIDI default of 120 beats per minute that holds until the
// first tempo event.
constexpr int64_t DEFAULT_TEMPO = 500000;
// Caps the exponent so that `1 << exponent` stays within an int.
constexpr int MAX_DENOMINATOR_EXPONENT = 30;  // 2^30 still fits an int

// The meta events the analysis uses, collected per kind in the order of the
// merged stream (each list is sorted stably by tick once the file is read).
struct Collected {
    std::vector<TempoEntry> tempos;
    std::vector<TimeSignatureEvent> meters;
    std::vector<MarkerEvent> markers;
    // Raised by every event, not only meta events, so it marks where the music ends.
    int64_t last_tick = 0;
};

// Callback for walk_midi; `context` must point to a Collected.
void collect_event(void* context, const MidiEventView& ev) {
    auto& c = *static_cast<Collected*>(context);
    c.last_tick = std::max(c.last_tick, ev.tick);
    if (ev.kind != MidiEvent::Kind::Meta) return;
    switch (ev.meta_type) {
        case meta::SET_TEMPO: {
            if (ev.size < 3) return;
            // Three big-endian bytes of microseconds per quarter note; shorter payloads are
            // ignored.
            const int64_t tempo =
                (int64_t{ev.data[0]} << 16) | (int64_t{ev.data[1]} << 8) | int64_t{ev.data[2]};
            // A tempo of 0 would make every later tick land at the same second.
            if (tempo == 0) return;
            c.tempos.push_back({ev.tick, tempo});
            break;
        }
        case meta::TIME_SIGNATURE: {
            if (ev.size < 2) return;
            const int exponent = std::min<int>(ev.data[1], MAX_DENOMINATOR_EXPONENT);
            // The data bytes are the numerator and a power-of-two exponent: 6 and 3 give 6/8.
            c.meters.push_back({ev.tick, ev.data[0], 1 << exponent});
            break;
        }
        case meta::MARKER:
            c.markers.push_back(
                {ev.tick, latin1_to_utf8(std::vector<uint8_t>(ev.data, ev.data + ev.size))});
            break;
        default:
            break;
    }
}

template <typename T>
void sort_by_tick(std::vector<T>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const T& a, const T& b) { return a.tick < b.tick; });
}

bool starts_with_ignoring_case(const std::string& text, const std::string& prefix) {
    // Only `text` is lowered, so `prefix` must be lowercase; "START" and "Startup" both match
    // "start".
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Truncation toward zero that cannot overflow on absurd inputs.
long long truncate_to_ll(double v) {
    if (!std::isfinite(v)) return 0;
    // Just under 2^63, so the cast back to long long is defined.
    constexpr double limit = 9.2e18;
    return static_cast<long long>(std::clamp(std::trunc(v), -limit, limit));
}

// The remainder takes the sign of the divisor.
double floored_mod(double x, double y) {
    // fmod keeps the sign of x; this corrects it, so (-30, 60) gives 30 rather than -30.
    double r = std::fmod(x, y);
    if (r != 0.0 && ((r < 0.0) != (y < 0.0))) r += y;
    return r;
}

const TimeSignatureEvent& default_time_signature() {
    // A function-local static, so the returned reference never dangles.
    static const TimeSignatureEvent four_four{};
    return four_four;
}

}  // namespace

MidiInspector::MidiInspector(std::filesystem::path path) : ruta_archivo(std::move(path)) {}

bool MidiInspector::analyze() {
    std::string bytes;
    std::string error;
    // A read failure leaves every result of an earlier analysis untouched.
    if (!read_file(ruta_archivo, bytes, &error)) {
        log("❌ Error al leer el archivo MIDI '" + ruta_archivo.filename().string() + "': " + error);
        return false;
    }
    return analyze_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool MidiInspector::analyze_bytes(const uint8_t* data, size_t size) {
    Collected c;
    MidiHeader header;
    std::string error;
    // A parse failure returns before any field is reset, so earlier results survive.
    if (!walk_midi(data, size, header, collect_event, &c, &error)) {
        log("❌ Error al leer el archivo MIDI '" + ruta_archivo.filename().string() + "': " + error);
        return false;
    }
    // Each list was gathered track by track; a stable sort by tick puts it in
    // merged-stream order (ties: track order, then file order).
    sort_by_tick(c.tempos);
    sort_by_tick(c.meters);
    sort_by_tick(c.markers);

    ticks_per_beat = header.division;
    source_fingerprint =
        fingerprint_of(std::string_view(reinterpret_cast<const char*>(data), size));
    // The default tempo always heads the map; a file tempo at tick 0 follows it and wins, since
    // lookups take the last entry at or before a tick.
    tempo_map.assign(1, TempoEntry{0, DEFAULT_TEMPO});
    tempo_map.insert(tempo_map.end(), c.tempos.begin(), c.tempos.end());
    time_signature_events.clear();
    marker_events.clear();
    start_marker_tick.reset();
    start_marker_text.reset();
    end_marker_tick.reset();
    bar_start_ticks.clear();

    for (MarkerEvent& m : c.markers) {
        log("  [TRAZA 1] Marcador detectado en tick " + std::to_string(m.tick) + ": '" + m.text +
            "'");
        // Only the first "start…" and first "end…" marker set these; "ending" also matches "end".
        // Every marker is still kept.
        if (starts_with_ignoring_case(m.text, "start") && !start_marker_tick) {
            start_marker_tick = m.tick;
            start_marker_text = m.text;
        }
        if (starts_with_ignoring_case(m.text, "end") && !end_marker_tick) {
            end_marker_tick = m.tick;
        }
        marker_events.push_back(std::move(m));
    }

    final_music_tick = c.last_tick;
    // Needs the tempo map built above.
    duration_seconds = _tick_to_seconds(final_music_tick);

    // One meter per tick: the last one wins, at the position of the first.
    for (const TimeSignatureEvent& ts : c.meters) {
        if (!time_signature_events.empty() && time_signature_events.back().tick == ts.tick)
            time_signature_events.back() = ts;
        else
            time_signature_events.push_back(ts);
    }
    // A 4/4 at tick 0 guarantees the bar loop a meter for every tick.
    if (time_signature_events.empty() || time_signature_events.front().tick != 0)
        time_signature_events.insert(time_signature_events.begin(), TimeSignatureEvent{0, 4, 4});

    if (marker_events.empty())
        log("  [TRAZA 2] ⚠️ No se encontraron marcadores en el fichero MIDI.");
    else
        log("  [TRAZA 2] Total de marcadores encontrados en el fichero: " +
            std::to_string(marker_events.size()));

    // Bar starts increase, so the meter in force only ever moves forward.
    size_t meter = 0;
    int64_t tick = 0;
    // A file whose events all sit at tick 0 gives no bars. At 480 ticks per beat in 3/4, bars
    // start at 0, 1440, 2880 and so on.
    while (final_music_tick > 0 && tick < final_music_tick) {
        if (bar_start_ticks.size() >= MAX_BARS) {
            log("⚠️ [MidiInspector] Tabla de compases limitada a " + std::to_string(MAX_BARS) +
                " compases.");
            break;
        }
        bar_start_ticks.push_back(tick);
        while (meter + 1 < time_signature_events.size() &&
               time_signature_events[meter + 1].tick <= tick)
            ++meter;
        const TimeSignatureEvent& ts = time_signature_events[meter];
        const int64_t length = bar_length(ts.numerator, ts.denominator);
        // A zero length would never advance `tick` and loop forever.
        if (length <= 0) {
            log("Error: Duración de compás cero, abortando conteo.");
            break;
        }
        tick += length;
    }
    return true;
}

// Each tempo entry at or before `tick` closes the segment begun at the previous one, timed at the
// tempo then in force; the remainder up to `tick` uses the last tempo reached.
double MidiInspector::_tick_to_seconds(int64_t tick) const {
    double elapsed = 0.0;
    int64_t segment_start = 0;
    int64_t tempo = tempo_map.empty() ? DEFAULT_TEMPO : tempo_map.front().tempo;
    for (const TempoEntry& entry : tempo_map) {
        if (entry.tick > tick) continue;
        elapsed += ticks_to_seconds(entry.tick - segment_start, tempo, ticks_per_beat);
        segment_start = entry.tick;
        tempo = entry.tempo;
    }
    return elapsed + ticks_to_seconds(tick - segment_start, tempo, ticks_per_beat);
}

std::pair<std::optional<int>, std::optional<int>> MidiInspector::_tick_to_bar_beat(
    int64_t tick) const {
    if (bar_start_ticks.empty()) return {std::nullopt, std::nullopt};
    // The table ascends, so the last bar starting at or before the tick is
    // the one just before the first that starts after it.
    const auto after = std::upper_bound(bar_start_ticks.begin(), bar_start_ticks.end(), tick);
    // A tick before the first bar, i.e. a negative one, has no bar.
    if (after == bar_start_ticks.begin()) return {std::nullopt, std::nullopt};
    const size_t index = static_cast<size_t>(after - bar_start_ticks.begin()) - 1;
    const int bar = static_cast<int>(index) + 1;
    const int64_t bar_start = bar_start_ticks[index];
    const TimeSignatureEvent& ts = _get_active_time_signature(bar_start);
    if (ts.denominator == 0) return {bar, 1};
    const int64_t unit = beat_unit(ts.denominator);
    // Example: 480 ticks per beat, bars at 0 and 1440 in 3/4: tick 2000 is bar 2, unit 480, beat 1
    // + 560/480 = 2.
    const int64_t beat = unit == 0 ? 1 : 1 + (tick - bar_start) / unit;
    return {bar, static_cast<int>(std::min<int64_t>(beat, std::numeric_limits<int>::max()))};
}

int64_t MidiInspector::_bar_beat_to_tick(int bar, int beat) const {
    // A bar out of range gives the final tick; `beat` is not checked, so beat 0 lies one unit
    // before the bar start.
    if (bar < 1 || static_cast<size_t>(bar) > bar_start_ticks.size()) return final_music_tick;
    const int64_t bar_start = bar_start_ticks[static_cast<size_t>(bar) - 1];
    const TimeSignatureEvent& ts = _get_active_time_signature(bar_start);
    return bar_start + (int64_t{beat} - 1) * beat_unit(ts.denominator);
}

const TimeSignatureEvent& MidiInspector::_get_active_time_signature(int64_t tick) const {
    if (time_signature_events.empty()) return default_time_signature();
    const TimeSignatureEvent* active = nullptr;
    for (const TimeSignatureEvent& ts : time_signature_events) {
        if (ts.tick <= tick) active = &ts;
    }
    // A tick before every meter gets the first one.
    return active ? *active : time_signature_events.front();
}

std::string MidiInspector::_get_meter_type(int numerator, int denominator) {
    // 6/8, 9/16 and 3/8 are compound; 2/2 and 4/2 are cut time; 3/4 is simple.
    if ((denominator == 8 || denominator == 16) && numerator % 3 == 0) return "compound";
    if (denominator == 2 && numerator % 2 == 0) return "cut_time";
    return "simple";
}

double MidiInspector::get_last_bar_duration_s() const {
    if (bar_start_ticks.empty()) return 0.0;
    const int64_t last_start = bar_start_ticks.back();
    int64_t tempo = DEFAULT_TEMPO;
    for (const TempoEntry& entry : tempo_map) {
        // Only the tempo in force at the last bar's start counts; a change inside that bar is
        // ignored.
        if (entry.tick <= last_start) tempo = entry.tempo;
    }
    const TimeSignatureEvent& ts = _get_active_time_signature(last_start);
    const int64_t length = bar_length(ts.numerator, ts.denominator);
    if (length == 0) return 0.0;
    return ticks_to_seconds(length, tempo, ticks_per_beat);
}

std::string MidiInspector::_seconds_to_smpte(double seconds, double frame_rate) {
    // Hours are truncated, minutes and seconds come from floored remainders, and frames from the
    // fractional second times the rate, truncated: 3725.5 s at 24 fps gives 01:02:05:12.
    const long long hours = truncate_to_ll(seconds / 3600.0);
    const long long minutes = truncate_to_ll(floored_mod(seconds, 3600.0) / 60.0);
    const long long secs = truncate_to_ll(floored_mod(seconds, 60.0));
    const long long frames =
        truncate_to_ll((seconds - static_cast<double>(truncate_to_ll(seconds))) * frame_rate);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%02lld", hours, minutes, secs, frames);
    return buf;
}

int64_t MidiInspector::beat_unit(int denominator) const {
    if (denominator == 0) return 0;
    // Integer division: 480 ticks per beat over 8 gives 240.
    return ticks_per_beat * 4 / denominator;
}

int64_t MidiInspector::bar_length(int numerator, int denominator) const {
    if (denominator == 0) return 0;
    // Multiplying before dividing keeps precision: 7/8 at 480 ticks gives 1680.
    return int64_t{numerator} * ticks_per_beat * 4 / denominator;
}

ojson MidiInspector::to_json() const {
    ojson out = ojson::object();
    out["ticks_per_beat"] = ticks_per_beat;
    out["final_music_tick"] = final_music_tick;
    out["duration_seconds"] = duration_seconds;
    ojson tempos = ojson::array();
    for (const TempoEntry& t : tempo_map) tempos.push_back({{"tick", t.tick}, {"tempo", t.tempo}});
    out["tempo_map"] = std::move(tempos);
    ojson meters = ojson::array();
    for (const TimeSignatureEvent& ts : time_signature_events)
        meters.push_back(
            {{"tick", ts.tick}, {"numerator", ts.numerator}, {"denominator", ts.denominator}});
    out["time_signature_events"] = std::move(meters);
    ojson markers = ojson::array();
    for (const MarkerEvent& m : marker_events)
        markers.push_back({{"tick", m.tick}, {"text", m.text}});
    out["marker_events"] = std::move(markers);
    // Absent markers are written as JSON null.
    out["start_marker_tick"] = start_marker_tick ? ojson(*start_marker_tick) : ojson(nullptr);
    out["start_marker_text"] = start_marker_text ? ojson(*start_marker_text) : ojson(nullptr);
    out["end_marker_tick"] = end_marker_tick ? ojson(*end_marker_tick) : ojson(nullptr);
    out["bar_start_ticks"] = bar_start_ticks;
    return out;
}

}  // namespace tactline
