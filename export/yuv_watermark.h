#pragma once
// The watermark blended straight into a YUV picture. Blending is linear, so
// mixing the watermark's own Y, U and V with the picture's gives the picture
// the blue-green-red blend would give, without converting the large area the
// watermark spans. Prepared once per run; only its visible pixels are visited.
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "export/yuv_color.h"

namespace tactline {

class YuvWatermark {
public:
    YuvWatermark() = default;
    // `image` is BGRA at its size on the frame, `top_left` its place;
    // `opacity` scales its alpha.
    YuvWatermark(const cv::Mat& image, cv::Point top_left, int frame_width, int frame_height,
                 double opacity, const YuvConverter& converter);

    void blend(YuvPlanes& planes) const;
    bool empty() const { return luma_.empty(); }

private:
    // One sample: new = (premixed + (1 - weight) x old), 16.16 fixed point.
    struct Sample {
        int x;
        int keep;      // (1 - weight) x 65536
        int premixed;  // weight x watermark value x 65536
    };
    struct Row {
        int y;
        size_t begin, end;
    };
    std::vector<Sample> luma_, u_, v_;
    std::vector<Row> luma_rows_, chroma_rows_;
};

}  // namespace tactline
