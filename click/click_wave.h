#pragma once
// The click's waveform, shared by the live metronome and the export's click
// track so that both sound alike.
#include <vector>

namespace tactline {

inline constexpr int CLICK_SAMPLE_RATE = 44100;

// One click in mono before any gain, at `sample_rate` (the live click plays at
// the output device's own rate; the same shape in seconds at any rate):
// sin(2*pi*f*i/rate) shaped by a linear attack over the first 1% of the
// samples and a linear decay over the rest, both with their end points
// included (so the first and last samples are 0).
std::vector<double> click_wave(double frequency, int duration_ms,
                               int sample_rate = CLICK_SAMPLE_RATE);

}  // namespace tactline
