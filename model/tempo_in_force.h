#pragma once
// The tempo a work is at, at a video time: what a streamer quoted in beats
// and the controller's readout ("120.00 bpm · 12-0") are measured by.
#include <optional>

#include "model/beatmap.h"

namespace tactline {

// The quarter-note tempo in force in a work at a video time (its last tempo
// change at or before it, the first one before the work starts) and the bar
// in force there (the first bar before the work starts). nullopt for a work
// without bars or tempo.
struct TempoInForce {
    double quarter_bpm = 0.0;
    const Bar* bar = nullptr;
};
std::optional<TempoInForce> tempo_in_force(const Work& work, double video_time_s);
// One main beat's seconds at that tempo in that bar's meter; 0 without one.
double main_beat_seconds_at(const Work& work, double video_time_s);

}  // namespace tactline
