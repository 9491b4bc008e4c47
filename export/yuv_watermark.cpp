#include "export/yuv_watermark.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tactline {
namespace {

constexpr double ONE = 65536.0;

int fixed(double v) { return static_cast<int>(std::lround(v * ONE)); }

uint8_t mix(const uint8_t old, int keep, int premixed) {
    return static_cast<uint8_t>(std::clamp((premixed + keep * old + (1 << 15)) >> 16, 0, 255));
}

}  // namespace

YuvWatermark::YuvWatermark(const cv::Mat& image, cv::Point top_left, int frame_width,
                           int frame_height, double opacity, const YuvConverter& converter) {
    if (image.empty() || image.type() != CV_8UC4) return;
    const cv::Rect placed(top_left, image.size());
    const cv::Rect area = placed & cv::Rect(0, 0, frame_width, frame_height);
    if (area.empty()) return;

    // Per pixel of the frame: the watermark's weight and its weighted Y, U, V.
    const int w = area.width, h = area.height;
    std::vector<double> weight(static_cast<size_t>(w) * h, 0.0);
    std::vector<YuvValue> value(weight.size());
    for (int r = 0; r < h; ++r) {
        const uint8_t* px = image.ptr<uint8_t>(area.y - top_left.y + r) + 4 * (area.x - top_left.x);
        for (int c = 0; c < w; ++c, px += 4) {
            const size_t i = static_cast<size_t>(r) * w + c;
            weight[i] = px[3] / 255.0 * opacity;
            value[i] = converter.to_yuv(px[0], px[1], px[2]);
        }
    }

    for (int r = 0; r < h; ++r) {
        const size_t begin = luma_.size();
        for (int c = 0; c < w; ++c) {
            const size_t i = static_cast<size_t>(r) * w + c;
            if (weight[i] <= 0.0) continue;
            luma_.push_back({area.x + c, fixed(1.0 - weight[i]), fixed(weight[i] * value[i].y)});
        }
        if (luma_.size() > begin) luma_rows_.push_back({area.y + r, begin, luma_.size()});
    }

    // A chroma sample covers up to 2 x 2 pixels, each blended with its own
    // weight: its new value is the mean of theirs.
    const int cy0 = area.y / 2, cy1 = (area.y + h + 1) / 2;
    const int cx0 = area.x / 2, cx1 = (area.x + w + 1) / 2;
    for (int cy = cy0; cy < cy1; ++cy) {
        const size_t begin = u_.size();
        for (int cx = cx0; cx < cx1; ++cx) {
            double weight_sum = 0.0, u_sum = 0.0, v_sum = 0.0;
            int pixels = 0;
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
            if (weight_sum <= 0.0) continue;
            const int keep = fixed(1.0 - weight_sum / pixels);
            u_.push_back({cx, keep, fixed(u_sum / pixels)});
            v_.push_back({cx, keep, fixed(v_sum / pixels)});
        }
        if (u_.size() > begin) chroma_rows_.push_back({cy, begin, u_.size()});
    }
}

void YuvWatermark::blend(YuvPlanes& planes) const {
    for (const Row& row : luma_rows_) {
        uint8_t* line = planes.data[0] + static_cast<ptrdiff_t>(row.y) * planes.linesize[0];
        for (size_t i = row.begin; i < row.end; ++i) {
            const Sample& s = luma_[i];
            line[s.x] = mix(line[s.x], s.keep, s.premixed);
        }
    }
    for (const Row& row : chroma_rows_) {
        uint8_t* uline = planes.data[1] + static_cast<ptrdiff_t>(row.y) * planes.linesize[1];
        uint8_t* vline = planes.data[2] + static_cast<ptrdiff_t>(row.y) * planes.linesize[2];
        for (size_t i = row.begin; i < row.end; ++i) {
            uline[u_[i].x] = mix(uline[u_[i].x], u_[i].keep, u_[i].premixed);
            vline[v_[i].x] = mix(vline[v_[i].x], v_[i].keep, v_[i].premixed);
        }
    }
}

}  // namespace tactline
