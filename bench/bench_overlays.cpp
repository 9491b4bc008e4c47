// Drawing a busy exported frame (counter, timecode, title, two streamers, a
// punch, watermark) into 1920 x 1080 with OpenCvRenderer: on a whole BGR
// frame as a single frame is rendered, and on the decoded YUV picture as the
// export draws it. Target: a median of at most 4 ms, so that export stays
// bound by decoding and encoding.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

#include "export/opencv_renderer.h"
#include "export/overlay_canvas.h"
#include "export/yuv_watermark.h"
#include "render/watermark_constants.h"

namespace tactline {
namespace {

std::filesystem::path font_path() {
    const auto installed = ExportFont::default_path();
    std::error_code ec;
    if (std::filesystem::exists(installed, ec)) return installed;
    return "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
}

void draw_busy_frame(OpenCvRenderer& r) {
    r.draw_text("01:00:42:17", -1.25, 0.84, 2.8, Rgba8{255, 255, 0, 230}, false);
    r.draw_text("Main Title Final", 0.0, -0.85, 2.8, Rgba8{255, 255, 255, 230}, true);
    r.draw_vertical_bar(-0.9, 0.3, 1.4, RgbaF{0.2f, 0.6f, 1.0f, 1.0f});
    r.draw_vertical_bar(0.7, 0.3, 1.4, RgbaF{0.58f, 0.0f, 0.83f, 1.0f});
    r.draw_circle(0.0, 0.0, 0.7, RgbaF{1.0f, 1.0f, 1.0f, 1.0f});
    r.draw_text("12 | 3", -0.1, 0.84, 4.6, Rgba8{255, 255, 255, 255}, false);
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
        draw_busy_frame(r);
        r.draw_watermark();
        benchmark::DoNotOptimize(frame.data);
    }
}
BENCHMARK(BM_BusyFrame1080p)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly();

void BM_BusyFrame1080pOnYuv(benchmark::State& state) {
    const int w = 1920, h = 1080;
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h, 90);
    std::vector<uint8_t> chroma(static_cast<size_t>(w) * h / 2, 120);
    YuvPlanes planes;
    planes.data[0] = luma.data();
    planes.data[1] = chroma.data();
    planes.data[2] = chroma.data() + chroma.size() / 2;
    planes.linesize[0] = w;
    planes.linesize[1] = planes.linesize[2] = w / 2;
    planes.width = w;
    planes.height = h;
    const YuvConverter converter(YuvMatrix::bt709());
    ExportAssets assets(font_path(), ExportWatermark::default_path());
    OverlayCanvas canvas;
    canvas.begin_frame(planes, converter);
    YuvWatermark watermark;
    if (const auto placement = OpenCvRenderer(canvas.bgr(), assets).watermark_placement()) {
        watermark = YuvWatermark(*placement->image, placement->top_left, w, h, WATERMARK_OPACITY,
                                 converter);
    }
    for (auto _ : state) {
        canvas.begin_frame(planes, converter);
        OpenCvRenderer r(canvas.bgr(), assets, &canvas);
        draw_busy_frame(r);
        canvas.flush();
        watermark.blend(planes);
        benchmark::DoNotOptimize(luma.data());
    }
}
BENCHMARK(BM_BusyFrame1080pOnYuv)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly();

}  // namespace
}  // namespace tactline

BENCHMARK_MAIN();
