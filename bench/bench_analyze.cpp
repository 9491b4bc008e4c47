// Analysis of a dense ~1 MB MIDI file: many notes over several tracks, a
// tempo change every bar, meter changes and markers.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

#include "model/interprete_midi.h"
#include "model/log.h"
#include "model/smf.h"
#include "support/test_support.h"

namespace {

using tactline::make_channel;
using tactline::make_marker;
using tactline::make_tempo;
using tactline::make_time_signature;
using tactline::MidiTrack;
using tactline::test::TimedEvent;

// At 480 ticks per quarter, kBar is 4 × 480 = 1920 ticks, one 4/4 bar, so the file spans 1,920,000
// ticks.
constexpr int kDivision = 480;
constexpr int kBars = 1000;
constexpr int kNoteTracks = 8;
constexpr int64_t kBar = 4 * kDivision;

std::vector<MidiTrack> dense_tracks() {
    std::vector<TimedEvent> conductor;
    for (int bar = 0; bar < kBars; ++bar) {
        const int64_t at = bar * kBar;
        // The tempo value cycles through 50 steps, from 400000 at bar 0 up to 400000 + 49 × 4000 =
        // 596000 at bar 49, so each bar differs from the one before.
        conductor.push_back({at, make_tempo(0, 400000 + static_cast<uint32_t>(bar % 50) * 4000)});
        // A 4/4 meter event every 16 bars: bars 0, 16, … 992, which is 63 in all.
        if (bar % 16 == 0) conductor.push_back({at, make_time_signature(0, 4, 4)});
        // A marker every fourth bar. Bar 4's is named "Start", and the others are named "Bar N".
        if (bar % 4 == 0)
            conductor.push_back(
                {at, make_marker(0, bar == 4 ? "Start" : "Bar " + std::to_string(bar))});
    }
    // Track 0 is the conductor track. Eight note tracks follow, one per MIDI channel 0–7.
    std::vector<MidiTrack> tracks{tactline::test::track_at(conductor, kBars * kBar)};
    for (int t = 0; t < kNoteTracks; ++t) {
        std::vector<TimedEvent> notes;
        const auto channel = static_cast<uint8_t>(t);
        // Sixteenth notes all the way through.
        for (int64_t at = 0; at < kBars * kBar; at += kDivision / 4) {
            // The pitch rises by one each sixteenth (at / 120), is offset by 7 per track and wraps
            // into 36–83. For example, track 1 at tick 0 gives 36 + 7 = 43.
            const auto pitch = static_cast<uint8_t>(36 + (at / 120 + t * 7) % 48);
            notes.push_back({at, make_channel(0, 0x90 | channel, pitch, 90)});
            // The note-off comes 100 ticks after its note-on, before the next sixteenth at +120,
            // so notes never overlap. That makes 16000 notes per track.
            notes.push_back({at + 100, make_channel(0, 0x80 | channel, pitch, 0)});
        }
        tracks.push_back(tactline::test::track_at(std::move(notes), kBars * kBar));
    }
    return tracks;
}

void BM_AnalyzeDenseFile(benchmark::State& state) {
    tactline::test::TempDir dir;
    const auto path = dir / "dense.mid";
    tactline::test::write_midi(path, kDivision, dense_tracks());
    const auto size = std::filesystem::file_size(path);
    // Logging is silenced for the timed loop, so log output stays out of the measurement, and the
    // previous sink is restored afterwards.
    const tactline::LogSink previous = tactline::set_log_sink(nullptr);
    for (auto _ : state) {
        tactline::MidiInspector inspector(path);
        if (!inspector.analyze()) throw std::runtime_error("analysis failed");
        benchmark::DoNotOptimize(inspector.bar_start_ticks.data());
    }
    tactline::set_log_sink(previous);
    state.counters["file_bytes"] = static_cast<double>(size);
    // Throughput is reported as the file's bytes times the iterations run.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_AnalyzeDenseFile)->Unit(benchmark::kMillisecond)->Repetitions(15);

}  // namespace

BENCHMARK_MAIN();
