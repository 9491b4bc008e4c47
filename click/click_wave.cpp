/*
 * Builds one click as samples: a sine at the given frequency multiplied by a linear
 * attack-then-decay envelope. The two-argument form uses CLICK_SAMPLE_RATE, and linear_ramp fills
 * the two parts of the envelope.
 */
#include "click/click_wave.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace tactline {
namespace {

// numpy-style linspace: start + i * step, the last point exactly `stop`.
void linear_ramp(std::vector<double>& out, size_t first, size_t count, double start, double stop) {
    if (count == 0) return;
    // A single point gets step 0, so it takes the start value.
    const double step = count > 1 ? (stop - start) / static_cast<double>(count - 1) : 0.0;
    for (size_t i = 0; i < count; ++i) out[first + i] = static_cast<double>(i) * step + start;
    // The last point is set to stop exactly, so floating-point error cannot leave it slightly off.
    if (count > 1) out[first + count - 1] = stop;
}

}  // namespace

std::vector<double> click_wave(double frequency, int duration_ms) {
    return click_wave(frequency, duration_ms, CLICK_SAMPLE_RATE);
}

std::vector<double> click_wave(double frequency, int duration_ms, int sample_rate) {
    // The sample count is truncated: 44100 Hz for 10 ms gives 441 samples, and the attack gets 4
    // of them (4.41 truncated).
    const size_t n = static_cast<size_t>(sample_rate * duration_ms / 1000.0);
    const size_t attack = static_cast<size_t>(static_cast<double>(n) * 0.01);
    std::vector<double> envelope(n);
    linear_ramp(envelope, 0, attack, 0.0, 1.0);
    // attack never exceeds n, so n - attack cannot wrap; with fewer than 100 samples the attack is
    // 0 and the decay covers everything.
    linear_ramp(envelope, attack, n - attack, 1.0, 0.0);
    std::vector<double> wave(n);
    const double omega = 2.0 * std::numbers::pi * frequency;
    for (size_t i = 0; i < n; ++i) {
        wave[i] = std::sin(omega * static_cast<double>(i) / sample_rate) * envelope[i];
    }
    return wave;
}

}  // namespace tactline
