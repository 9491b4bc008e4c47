#pragma once
// The click's waveform, shared by the live metronome and the export's click
// track so that both sound alike.
#include <vector>

namespace tactline {

inline constexpr int CLICK_SAMPLE_RATE = 44100;

// One click in mono before any gain, at CLICK_SAMPLE_RATE:
// sin(2*pi*f*i/44100) shaped by a linear attack over the first 1% of the
// samples and a linear decay over the rest, both with their end points
// included (so the first and last samples are 0).
std::vector<double> click_wave(double frequency, int duration_ms);
// The same click at another sample rate (the export writes its sound at the source's rate).
std::vector<double> click_wave(double frequency, int duration_ms, int sample_rate);

}  // namespace tactline
