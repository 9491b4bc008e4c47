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
    bool empty() const { return luma_.runs.empty(); }

private:
    // Neighbouring visible samples of a row, blended in one pass over plain
    // arrays: new = (premixed + (1 - weight) x old), 16.16 fixed point.
    struct Run {
        int y;
        int x;
        size_t begin;  // into the arrays of the run's plane
        size_t count;
    };
    struct Samples {
        std::vector<int> keep;      // (1 - weight) x 65536
        std::vector<int> premixed;  // weight x watermark value x 65536
        std::vector<Run> runs;
        // Appends the sample at (x, y), extending the row's last run when it
        // ends just before x.
        void add(int x, int y, int keep_value, int premixed_value);
    };
    // Blends `premixed` (laid out as `samples`' own) into `plane`.
    static void blend_runs(const Samples& samples, const std::vector<int>& premixed, uint8_t* plane,
                           int linesize);

    Samples luma_;
    // U and V share their weights, so one set of runs and keeps.
    Samples u_;
    std::vector<int> v_premixed_;
};

}  // namespace tactline
