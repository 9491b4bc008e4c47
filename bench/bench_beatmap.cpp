// Rebuilding the beatmap of a 40-cue project (200 bars each, a tempo change in
// every bar, markers) from a warm analysis cache: what every saved edit costs
// while the player runs.
#include <benchmark/benchmark.h>

#include "model/log.h"
#include "model/sequence_processor.h"
#include "model/text_utils.h"
#include "support/test_support.h"

namespace tactline {
namespace {

// Forty single-track cues are written and analysed once into the cache, so an iteration only
// rebuilds the beatmap from these warm inspectors.
struct Project {
    test::TempDir dir;
    InspectorCache cache;
    ojson cues = ojson::array();

    Project() {
        constexpr int kCues = 40, kBars = 200;
        // 1920 ticks is one 4/4 bar at 480 ticks per quarter.
        constexpr int64_t bar = 1920;
        for (int c = 0; c < kCues; ++c) {
            std::vector<test::TimedEvent> events;
            for (int b = 0; b < kBars; ++b) {
                events.push_back(test::tempo_at(b * bar, 400000 + 1000 * (b % 50)));
                if (b % 4 == 1)
                    events.push_back(test::marker_at(b * bar + 480, "StandardStreamer<punch>"));
                if (b % 16 == 0) events.push_back(test::ts_at(b * bar, 4, 4));
            }
            const std::string name = "cue" + std::to_string(c) + ".mid";
            test::write_midi(dir / name, 480, {test::track_at(std::move(events), kBars * bar)});
            auto inspector = std::make_shared<MidiInspector>(dir / name);
            inspector->analyze();
            cache[name] = inspector;
            // Cue c starts c × 3 minutes in. Cue 25, for example, starts at 75 minutes, which is
            // written "01:15:00:00".
            const int minutes = c * 3;
            cues.push_back({{"file_name", name},
                            {"start_time_smpte", format_start(minutes)},
                            {"count_in_bars", 2},
                            {"click_patterns", {{"7/8", "2, 2, 3"}}}});
        }
    }

    static std::string format_start(int minutes) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02d:%02d:00:00", minutes / 60, minutes % 60);
        return buf;
    }
};

void BM_RebuildBeatmapFromWarmCache(benchmark::State& state) {
    const LogSink previous = set_log_sink(nullptr);
    // Being static, the project is built once on the first call, outside the timed loop, and
    // reused across the repetitions.
    static Project project;
    for (auto _ : state) {
        // Each iteration builds a fresh processor over the same cues and cache, so only the
        // rebuild is timed.
        MidiSequenceProcessor processor(project.dir.path(), project.cues, 24.0, &project.cache);
        Beatmap bm = processor.generar_beatmap_secuencia("video.mp4");
        benchmark::DoNotOptimize(bm);
    }
    set_log_sink(previous);
}
BENCHMARK(BM_RebuildBeatmapFromWarmCache)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tactline

BENCHMARK_MAIN();
