// The tempo finder over 60-180 bpm in steps of 0.01 (12 001 tempi) with 48
// hits, as a composer runs it before writing a cue; against it, the same
// hits fitted to one tempo (the cost of a single row).
#include <benchmark/benchmark.h>

#include "model/tempo_finder.h"

namespace tactline {
namespace {

TempoSearch search_with_48_hits(double min_bpm, double max_bpm) {
    TempoSearch search;
    search.start_s = 3600.0;
    // Hits 0.7 to 2.3 s apart, a few on a 97 bpm grid, the rest off it.
    double t = search.start_s;
    for (int i = 0; i < 48; ++i) {
        t += 0.7 + 0.033 * ((i * 37) % 49);
        search.hits_s.push_back(i % 5 == 0 ? search.start_s + (i + 1) * 4 * 60.0 / 97.0 : t);
    }
    search.min_bpm = min_bpm;
    search.max_bpm = max_bpm;
    search.step_bpm = 0.01;
    return search;
}

void BM_FindTempo_60To180Step001_48Hits(benchmark::State& state) {
    const TempoSearch search = search_with_48_hits(60.0, 180.0);
    for (auto _ : state) benchmark::DoNotOptimize(find_tempo(search, 20));
}
BENCHMARK(BM_FindTempo_60To180Step001_48Hits)->Unit(benchmark::kMillisecond);

void BM_Reference_OneTempo_48Hits(benchmark::State& state) {
    const TempoSearch search = search_with_48_hits(97.0, 97.0);
    for (auto _ : state) benchmark::DoNotOptimize(find_tempo(search, 20));
}
BENCHMARK(BM_Reference_OneTempo_48Hits)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tactline

BENCHMARK_MAIN();
