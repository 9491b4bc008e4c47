/*
 * Converts between MIDI ticks and seconds through a list of tempo segments, each holding its start
 * tick, its tempo and the seconds elapsed at that tick, built once in the constructor. Lookups
 * binary-search that list by tick or by seconds, and the cursor overload walks it forward for
 * ascending ticks. Ticks before the first tempo change count at the first tempo, or at 500000
 * microseconds per quarter when the map is empty.
 */
#include "model/tick_timeline.h"

#include <algorithm>
#include <cmath>

#include "model/interprete_midi.h"

namespace tactline {

TickTimeline::TickTimeline(const MidiInspector& inspector)
    : ticks_per_beat_(inspector.ticks_per_beat),
      first_tempo_(inspector.tempo_map.empty() ? 500000 : inspector.tempo_map.front().tempo) {
    double elapsed = 0.0;
    int64_t segment_start = 0;
    int64_t tempo = first_tempo_;
    segments_.reserve(inspector.tempo_map.size());
    for (const auto& entry : inspector.tempo_map) {
        // Each span is timed at the tempo in force before the entry: at 480 ticks per beat,
        // entries (0, 500000) and (960, 1000000) give the second segment 1.0 s.
        elapsed += ticks_to_seconds(entry.tick - segment_start, tempo, ticks_per_beat_);
        segment_start = entry.tick;
        tempo = entry.tempo;
        segments_.push_back({segment_start, tempo, elapsed});
    }
}

double TickTimeline::seconds_at(int64_t tick) const {
    // The last entry at or before the tick; entries sharing a tick resolve to the later one.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                               [](int64_t t, const Segment& s) { return t < s.tick; });
    if (it == segments_.begin()) return ticks_to_seconds(tick, first_tempo_, ticks_per_beat_);
    --it;
    return it->seconds + ticks_to_seconds(tick - it->tick, it->tempo, ticks_per_beat_);
}

double TickTimeline::seconds_at(int64_t tick, size_t& cursor) const {
    // A cursor beyond the tick (ticks went backwards) falls back to the search and leaves the
    // cursor where it was.
    if (segments_.empty() || cursor >= segments_.size() || segments_[cursor].tick > tick) {
        return seconds_at(tick);
    }
    while (cursor + 1 < segments_.size() && segments_[cursor + 1].tick <= tick) ++cursor;
    const Segment& s = segments_[cursor];
    return s.seconds + ticks_to_seconds(tick - s.tick, s.tempo, ticks_per_beat_);
}

int64_t TickTimeline::nearest_tick(double seconds) const {
    if (!(seconds > 0.0) || !std::isfinite(seconds)) return 0;
    auto it = std::upper_bound(segments_.begin(), segments_.end(), seconds,
                               [](double s, const Segment& seg) { return s < seg.seconds; });
    int64_t base_tick = 0;
    double base_s = 0.0;
    int64_t tempo = first_tempo_;
    if (it != segments_.begin()) {
        --it;
        base_tick = it->tick;
        base_s = it->seconds;
        tempo = it->tempo;
    }
    if (tempo <= 0) tempo = 500000;
    // At 480 ticks per beat and 500000 microseconds, 1.5 s past the base is 1440 ticks.
    const double ticks = (seconds - base_s) * static_cast<double>(ticks_per_beat_) * 1e6 /
                         static_cast<double>(tempo);
    return base_tick + std::llround(ticks);
}

}  // namespace tactline
