// Turning an analysed MIDI file into the bars and beats of one work.
#include <algorithm>
#include <string>
#include <vector>

#include "model/interprete_midi.h"
#include "model/limits.h"
#include "model/log.h"
#include "model/marker_parser.h"
#include "model/text_utils.h"
#include "model/tick_timeline.h"

namespace tactline {
namespace {

// The pulses of a bar that begin a main beat (1-based, in the order built).
// `pattern_line` receives the log line of a user pattern when one is used.
std::vector<int> main_beat_starts(int numerator, int denominator, const ojson* click_patterns,
                                  std::string& pattern_line) {
    // Looks up patterns by meter text such as "7/8"; a pattern is a comma-separated list of pulse
    // groups.
    const std::string key = std::to_string(numerator) + "/" + std::to_string(denominator);
    if (click_patterns && click_patterns->is_object()) {
        auto it = click_patterns->find(key);
        if (it != click_patterns->end() && it->is_string()) {
            const std::string text = it->get<std::string>();
            std::vector<long long> groups;
            bool readable = true;
            for (std::string_view part : split_text(text, ',')) {
                part = trim_blanks(part);
                // Empty parts are skipped, but any part that is not a whole number discards the
                // whole pattern.
                if (part.empty()) continue;
                auto n = parse_whole_number(part);
                if (!n) {
                    readable = false;
                    break;
                }
                groups.push_back(*n);
            }
            long long sum = 0;
            for (long long g : groups) sum += g;
            // A pattern whose groups do not sum to the numerator is ignored, and the meter's
            // default is used.
            if (readable && !groups.empty() && sum == numerator) {
                std::string listed = "[";
                for (size_t i = 0; i < groups.size(); ++i) {
                    listed += (i ? ", " : "") + std::to_string(groups[i]);
                }
                pattern_line = "  -> Usando patrón de usuario para " + key + ": " + listed + "]";
                // Each group after the first starts one pulse past the total of the groups before
                // it: "2,2,3" in 7/8 gives starts 1, 3 and 5.
                std::vector<int> starts{1};
                long long pulse = 1;
                for (size_t i = 0; i + 1 < groups.size(); ++i) {
                    pulse += groups[i];
                    starts.push_back(static_cast<int>(pulse));
                }
                return starts;
            }
        }
    }
    std::vector<int> starts;
    // Without a usable pattern, a meter the inspector classes as compound starts a main beat every
    // third pulse (6/8 gives 1 and 4), and any other meter makes every pulse a main beat.
    const int step = MidiInspector::_get_meter_type(numerator, denominator) == "compound" ? 3 : 1;
    for (int p = 1; p <= numerator; p += step) starts.push_back(p);
    return starts;
}

int beat_in_bar_of(int64_t tick, int64_t bar_start, int64_t unit) {
    // Counts whole units from the bar start, plus one: tick 960 in a bar starting at 0 with unit
    // 480 is beat 3, and a zero unit gives 1.
    return unit == 0 ? 1 : static_cast<int>(1 + (tick - bar_start) / unit);
}

// Where a bar of the work lies in the file (start tick and beat unit), kept
// beside the records for the cuts.
struct BarPlace {
    int64_t start_tick;
    int64_t unit;
};

}  // namespace

// Builds the bars from the inspector's bar starts plus the extra bars, then applies the optional
// start and end cuts, then sets the duration from the last kept beat.
Work MidiInspector::generar_work_data(const std::string& work_title, const ojson* click_patterns,
                                      bool truncate_at_start_marker, bool truncate_at_end_marker,
                                      int64_t extra_end_bars) const {
    const TickTimeline timeline(*this);
    Work work;
    work.work_title = work_title;

    // The work's opening meter is the one in force at the start marker, or at tick 0 when there is
    // no start marker.
    const int64_t effective_start = start_marker_tick.value_or(0);
    const auto& start_ts = _get_active_time_signature(effective_start);
    work.time_signature = {start_ts.numerator, start_ts.denominator};
    work.duration_seconds = timeline.seconds_at(final_music_tick);

    // Only a hand-edited file holds a count outside the range; it is clamped.
    const int64_t extra =
        std::clamp<int64_t>(extra_end_bars, EXTRA_END_BARS_MIN, EXTRA_END_BARS_MAX);
    const int64_t n = static_cast<int64_t>(bar_start_ticks.size());
    int64_t total = n + extra;
    // An empty file has no last bar to copy, so no extra bars are added either.
    if (n == 0 && extra > 0) {
        log("   -> ⚠️  Advertencia: No se pueden añadir compases extra a un fichero MIDI "
            "vacío.");
        total = 0;
    }
    const int64_t last_start = n > 0 ? bar_start_ticks.back() : 0;
    // Extra bars repeat the meter and the length of the last real bar.
    const auto& last_ts = _get_active_time_signature(last_start);
    const int64_t last_length = bar_length(last_ts.numerator, last_ts.denominator);

    std::vector<BarPlace> places;
    work.bars.reserve(static_cast<size_t>(total));
    places.reserve(static_cast<size_t>(total));
    // Main-beat starts per meter, worked out once per call (the pattern line is
    // still logged for every bar that uses it).
    struct MeterStarts {
        int num, den;
        std::vector<int> starts;
        std::string pattern_line;
    };
    std::vector<MeterStarts> meter_starts;
    // Computes a meter's starts on first use and caches them; the returned reference is used
    // within one bar only, since a later push_back may move the cached vectors.
    auto starts_for = [&](int num, int den) -> const std::vector<int>& {
        for (const auto& m : meter_starts) {
            if (m.num == num && m.den == den) {
                if (!m.pattern_line.empty()) log(m.pattern_line);
                return m.starts;
            }
        }
        std::string line;
        std::vector<int> starts = main_beat_starts(num, den, click_patterns, line);
        if (!line.empty()) log(line);
        meter_starts.push_back({num, den, std::move(starts), std::move(line)});
        return meter_starts.back().starts;
    };
    // These cursors are kept across bars, so each loop below resumes where the previous bar
    // stopped instead of rescanning from the start.
    size_t marker_pos = 0;
    size_t tempo_pos = 0;
    size_t beat_cursor = 0;
    for (int64_t i = 0; i < total; ++i) {
        int64_t start;
        int num, den;
        if (i < n) {
            start = bar_start_ticks[static_cast<size_t>(i)];
            const auto& ts = _get_active_time_signature(start);
            num = ts.numerator;
            den = ts.denominator;
        } else {
            // The first extra bar starts where the last real bar ends: with the last real bar at
            // 7680 and 1920 ticks long, extra bars start at 9600, 11520, and so on.
            start = last_start + last_length + (i - n) * last_length;
            num = last_ts.numerator;
            den = last_ts.denominator;
        }
        const int64_t length = bar_length(num, den);
        // A meter with no length is skipped, but bar_number comes from the position i, so later
        // bars keep their numbers and a gap is left.
        if (length == 0) continue;
        const int64_t unit = beat_unit(den);
        const int64_t end = start + length;
        const int bar_number = static_cast<int>(i + 1);

        Bar bar;
        bar.bar_number = bar_number;
        bar.time_signature = {num, den};

        while (marker_pos < marker_events.size() && marker_events[marker_pos].tick < end) {
            const auto& ev = marker_events[marker_pos];
            if (ev.tick >= start) {
                MarkerEntry m{ev.text, timeline.seconds_at(ev.tick),
                              beat_in_bar_of(ev.tick, start, unit)};
                log("    [TRAZA 3] Marcador '" + m.text + "' asignado al compás " +
                    std::to_string(bar_number) + ", pulso " + std::to_string(m.beat_in_bar));
                bar.markers.push_back(std::move(m));
            }
            ++marker_pos;
        }
        // Steps back so that the last marker taken is looked at again for the next bar; it is kept
        // there only if it also lies in that bar's range.
        if (marker_pos > 0) --marker_pos;

        while (tempo_pos < tempo_map.size() && tempo_map[tempo_pos].tick < end) {
            const auto& te = tempo_map[tempo_pos];
            if (te.tick >= start) {
                // Microseconds per quarter become quarter-note bpm: 500000 gives 120.
                bar.tempo_changes.push_back({60000000.0 / static_cast<double>(te.tempo),
                                             timeline.seconds_at(te.tick),
                                             beat_in_bar_of(te.tick, start, unit), te.tick});
            }
            ++tempo_pos;
        }
        if (tempo_pos > 0) --tempo_pos;

        const std::vector<int>& starts = starts_for(num, den);
        bar.beats.reserve(static_cast<size_t>(num));
        for (int p = 1; p <= num; ++p) {
            Beat beat;
            beat.beat_in_bar = p;
            beat.tick = start + (p - 1) * unit;
            beat.time_s = timeline.seconds_at(beat.tick, beat_cursor);
            beat.is_main_beat = std::find(starts.begin(), starts.end(), p) != starts.end();
            // The shown beat number counts the main-beat starts up to this pulse: in 6/8 with
            // starts 1 and 4, pulses 1 to 3 show 1 and pulses 4 to 6 show 2.
            beat.display_beat_in_bar = static_cast<int>(
                std::count_if(starts.begin(), starts.end(), [p](int s) { return s <= p; }));
            beat.is_subdivision_beat = !beat.is_main_beat;
            beat.bar_number = bar_number;
            bar.beats.push_back(beat);
        }
        // A bar with a numerator of 0 or less gets no beats and is not kept, so places stays
        // index-aligned with work.bars.
        if (!bar.beats.empty()) {
            work.bars.push_back(std::move(bar));
            places.push_back({start, unit});
        }
    }

    // Removes bars that the cuts left without beats, moving places in step so that places[k] keeps
    // describing work.bars[k].
    auto drop_empty_bars = [&]() {
        size_t keep = 0;
        for (size_t k = 0; k < work.bars.size(); ++k) {
            if (work.bars[k].beats.empty()) continue;
            if (keep != k) {
                work.bars[keep] = std::move(work.bars[k]);
                places[keep] = places[k];
            }
            ++keep;
        }
        work.bars.resize(keep);
        places.resize(keep);
    };

    double offset = 0.0;
    const bool cut_start = start_marker_tick.has_value() && truncate_at_start_marker;
    if (cut_start) {
        offset = timeline.seconds_at(*start_marker_tick);
        log(format_text(
            "  -> Marcador 'Start' encontrado. Ajustando el inicio de la obra en %.2fs.", offset));
        // Events up to a millisecond before the start marker survive, so one that lands on it
        // through rounding is not lost.
        constexpr double kTolerance = -0.001;
        for (Bar& bar : work.bars) {
            for (Beat& b : bar.beats) b.time_s -= offset;
            for (MarkerEntry& m : bar.markers) m.time_s -= offset;
            for (TempoChange& t : bar.tempo_changes) t.time_s -= offset;
            std::erase_if(bar.beats, [](const Beat& b) { return b.time_s < kTolerance; });
            std::erase_if(bar.markers, [](const MarkerEntry& m) { return m.time_s < kTolerance; });
            std::erase_if(bar.tempo_changes,
                          [](const TempoChange& t) { return t.time_s < kTolerance; });
        }
        drop_empty_bars();
        const auto parsed = parse_marker_text(start_marker_text.value_or(""));
        // A start marker whose text cannot be parsed is treated as relative, so the kept bars are
        // renumbered from 1.
        if (!parsed || parsed->start_is_relative) {
            log("     -> Comportamiento relativo: Renumerando compases para que empiecen en 1.");
            int number = 1;
            for (Bar& bar : work.bars) bar.bar_number = number++;
        } else {
            log("     -> Comportamiento absoluto: Se conservan los números de compás originales.");
        }
    }

    if (end_marker_tick.has_value() && truncate_at_end_marker) {
        const int64_t end_tick = *end_marker_tick;
        const auto [end_bar, end_beat] = _tick_to_bar_beat(end_tick);
        // The cut happens only when _tick_to_bar_beat places the end marker in a bar.
        if (end_bar.has_value()) {
            log("  -> Marcador 'End' encontrado en " + std::to_string(*end_bar) + "|" +
                std::to_string(end_beat.value_or(1)) + ". Truncando la obra en este punto.");
            for (size_t k = 0; k < work.bars.size(); ++k) {
                Bar& bar = work.bars[k];
                const BarPlace place = places[k];
                // A beat exactly at the end marker's tick is kept.
                std::erase_if(bar.beats, [&](const Beat& b) { return b.tick > end_tick; });
                std::erase_if(bar.markers, [&](const MarkerEntry& m) {
                    // A marker is judged by the tick where its beat starts, so one inside the last
                    // kept beat stays even when it lies after the end marker.
                    return place.start_tick + (m.beat_in_bar - 1) * place.unit > end_tick;
                });
            }
            drop_empty_bars();
        }
    }

    if (!work.bars.empty()) {
        // Every kept bar has at least one beat after the cuts and compaction, so back() on its
        // beats is valid.
        const Beat& last = work.bars.back().beats.back();
        // A beat of an extra bar counts in that bar's meter; elsewhere the meter
        // in force at the beat's tick gives the unit.
        const int64_t unit = last.bar_number > n
                                 ? beat_unit(last_ts.denominator)
                                 : beat_unit(_get_active_time_signature(last.tick).denominator);
        // The duration runs to one beat after the last beat: a last beat at tick 9120 with unit
        // 480 gives the seconds at tick 9600. The timeline is not shifted, so the start offset is
        // subtracted here.
        work.duration_seconds = timeline.seconds_at(last.tick + unit) - (cut_start ? offset : 0.0);
    } else {
        work.duration_seconds = 0.0;
    }
    return work;
}

}  // namespace tactline
