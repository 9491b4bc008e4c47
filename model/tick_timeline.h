#pragma once
// Seconds at a tick in O(log n): the tempo map's segments summed once, in the
// same order as the inspector's own walk, so the results are the same to the bit.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tactline {

class MidiInspector;

// Seconds of `ticks` at `tempo` microseconds per quarter.
// The product is formed exactly and divided once, so the result is the
// correctly rounded quotient whenever the product fits a double's mantissa.
inline double ticks_to_seconds(int64_t ticks, int64_t tempo, int64_t ticks_per_beat) {
    // Tempos are 24-bit, so below 2^29 ticks the product is exact in a double.
    constexpr int64_t exact_ticks = int64_t{1} << 29;
    if (ticks < exact_ticks && ticks > -exact_ticks) {
        return static_cast<double>(ticks * tempo) / static_cast<double>(ticks_per_beat * 1000000);
    }
    return static_cast<double>(static_cast<long double>(ticks) * tempo /
                               (static_cast<long double>(ticks_per_beat) * 1000000));
}

class TickTimeline {
public:
    explicit TickTimeline(const MidiInspector& inspector);
    double seconds_at(int64_t tick) const;
    // The same for ticks that mostly ascend: `cursor` remembers the segment of
    // the previous call, so a walk through a file costs O(1) per tick.
    double seconds_at(int64_t tick, size_t& cursor) const;
    // The tick nearest to a time (0 for a time at or before the start).
    int64_t nearest_tick(double seconds) const;

private:
    struct Segment {
        int64_t tick;
        int64_t tempo;
        double seconds;  // elapsed at `tick`
    };
    std::vector<Segment> segments_;
    int64_t ticks_per_beat_;
    int64_t first_tempo_;
};

}  // namespace tactline
