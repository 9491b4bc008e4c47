/*
 * Works out in advance how a BGRA image blends into 4:2:0 frames at a fixed place, so each frame
 * costs one multiply-add per covered sample. The constructor clips the image to the frame and
 * finds each pixel's weight (alpha times opacity) and colour. For each luma pixel and chroma
 * sample with weight, it stores a 16.16 keep factor and a premixed weighted value, grouped into
 * runs of adjacent samples on a row. blend() applies new = premixed + keep x old to the three
 * planes. U and V share the chroma runs and keep factors; only V's premixed values are held apart.
 */
#include "export/yuv_watermark.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tactline {
namespace {

constexpr double ONE = 65536.0;

int fixed(double v) { return static_cast<int>(std::lround(v * ONE)); }

}  // namespace

void YuvWatermark::Samples::add(int x, int y, int keep_value, int premixed_value) {
    // A new run starts when the row changes or x does not follow the last run's end; begin indexes
    // keep and premixed.
    if (runs.empty() || runs.back().y != y ||
        runs.back().x + static_cast<int>(runs.back().count) != x) {
        runs.push_back({y, x, keep.size(), 0});
    }
    keep.push_back(keep_value);
    premixed.push_back(premixed_value);
    ++runs.back().count;
}

YuvWatermark::YuvWatermark(const cv::Mat& image, cv::Point top_left, int frame_width,
                           int frame_height, double opacity, const YuvConverter& converter) {
    // An empty or non-BGRA image leaves every list empty, so blend() changes nothing.
    if (image.empty() || image.type() != CV_8UC4) return;
    const cv::Rect placed(top_left, image.size());
    // The intersection clips the image to the frame; parts outside it are dropped.
    const cv::Rect area = placed & cv::Rect(0, 0, frame_width, frame_height);
    if (area.empty()) return;

    // Per pixel of the frame: the watermark's weight and its weighted Y, U, V.
    const int w = area.width, h = area.height;
    std::vector<double> weight(static_cast<size_t>(w) * h, 0.0);
    std::vector<YuvValue> value(weight.size());
    for (int r = 0; r < h; ++r) {
        // The row and column offsets skip the image pixels clipped away at the top or left.
        const uint8_t* px = image.ptr<uint8_t>(area.y - top_left.y + r) + 4 * (area.x - top_left.x);
        for (int c = 0; c < w; ++c, px += 4) {
            const size_t i = static_cast<size_t>(r) * w + c;
            // Example: alpha 128 at opacity 0.5 gives a weight of about 0.251.
            weight[i] = px[3] / 255.0 * opacity;
            value[i] = converter.to_yuv(px[0], px[1], px[2]);
        }
    }

    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const size_t i = static_cast<size_t>(r) * w + c;
            // Fully transparent pixels are left out, which splits the runs around them.
            if (weight[i] <= 0.0) continue;
            luma_.add(area.x + c, area.y + r, fixed(1.0 - weight[i]),
                      fixed(weight[i] * value[i].y));
        }
    }

    // A chroma sample covers up to 2 x 2 pixels, each blended with its own
    // weight: its new value is the mean of theirs.
    const int cy0 = area.y / 2, cy1 = (area.y + h + 1) / 2;
    const int cx0 = area.x / 2, cx1 = (area.x + w + 1) / 2;
    for (int cy = cy0; cy < cy1; ++cy) {
        for (int cx = cx0; cx < cx1; ++cx) {
            double weight_sum = 0.0, u_sum = 0.0, v_sum = 0.0;
            int pixels = 0;
            // pixels counts every frame pixel of the block, covered or not, so uncovered pixels
            // keep their full value: one covered pixel of weight 1 in a full block gives keep
            // 0.75.
            for (int y = 2 * cy; y < std::min(2 * cy + 2, frame_height); ++y) {
                for (int x = 2 * cx; x < std::min(2 * cx + 2, frame_width); ++x) {
                    ++pixels;
                    if (!area.contains({x, y})) continue;
                    const size_t i = static_cast<size_t>(y - area.y) * w + (x - area.x);
                    weight_sum += weight[i];
                    u_sum += weight[i] * value[i].u;
                    v_sum += weight[i] * value[i].v;
                }
            }
            // U and V are skipped together, so v_premixed_ stays in step with u_'s samples.
            if (weight_sum <= 0.0) continue;
            u_.add(cx, cy, fixed(1.0 - weight_sum / pixels), fixed(u_sum / pixels));
            v_premixed_.push_back(fixed(v_sum / pixels));
        }
    }
}

void YuvWatermark::blend_runs(const Samples& samples, const std::vector<int>& premixed,
                              uint8_t* plane, int linesize) {
    for (const Run& run : samples.runs) {
        uint8_t* __restrict line = plane + static_cast<ptrdiff_t>(run.y) * linesize + run.x;
        const int* __restrict keep = samples.keep.data() + run.begin;
        const int* __restrict add = premixed.data() + run.begin;
        // Plain arrays in step: the compiler does several samples at once.
        for (size_t i = 0; i < run.count; ++i) {
            // Example: keep 0.75 on an old value of 200 with a premixed value of 25 gives 150 + 25
            // = 175.
            line[i] = static_cast<uint8_t>(
                std::clamp((add[i] + keep[i] * line[i] + (1 << 15)) >> 16, 0, 255));
        }
    }
}

void YuvWatermark::blend(YuvPlanes& planes) const {
    blend_runs(luma_, luma_.premixed, planes.data[0], planes.linesize[0]);
    blend_runs(u_, u_.premixed, planes.data[1], planes.linesize[1]);
    // V reuses u_'s runs and keep factors with its own premixed values.
    blend_runs(u_, v_premixed_, planes.data[2], planes.linesize[2]);
}

}  // namespace tactline
