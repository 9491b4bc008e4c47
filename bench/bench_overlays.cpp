// Drawing a busy exported frame (counter, timecode, title, two streamers, a
// punch, watermark) into 1920 x 1080 with OpenCvRenderer. Target: a median of
// at most 4 ms, so that export stays bound by decoding and encoding.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/core.hpp>

#include "export/opencv_renderer.h"

namespace tactline {
namespace {

std::filesystem::path font_path() {
    const auto installed = ExportFont::default_path();
    std::error_code ec;
    if (std::filesystem::exists(installed, ec)) return installed;
    return "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
}

void BM_BusyFrame1080p(benchmark::State& state) {
    const cv::Mat source(1080, 1920, CV_8UC3, cv::Scalar(70, 60, 50));
    cv::Mat frame;
    ExportAssets assets(font_path(), ExportWatermark::default_path());
    for (auto _ : state) {
        state.PauseTiming();
        source.copyTo(frame);  // a fresh decoded frame each time
        state.ResumeTiming();
        OpenCvRenderer r(frame, assets);
        r.draw_text("01:00:42:17", -1.25, 0.84, 2.8, Rgba8{255, 255, 0, 230}, false);
        r.draw_text("Main Title Final", 0.0, -0.85, 2.8, Rgba8{255, 255, 255, 230}, true);
        r.draw_vertical_bar(-0.9, 0.3, 1.4, RgbaF{0.2f, 0.6f, 1.0f, 1.0f});
        r.draw_vertical_bar(0.7, 0.3, 1.4, RgbaF{0.58f, 0.0f, 0.83f, 1.0f});
        r.draw_circle(0.0, 0.0, 0.7, RgbaF{1.0f, 1.0f, 1.0f, 1.0f});
        r.draw_text("12 | 3", -0.1, 0.84, 4.6, Rgba8{255, 255, 255, 255}, false);
        r.draw_watermark();
        benchmark::DoNotOptimize(frame.data);
    }
}
BENCHMARK(BM_BusyFrame1080p)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly();

}  // namespace
}  // namespace tactline

BENCHMARK_MAIN();
