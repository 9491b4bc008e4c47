#pragma once
// The picture overlays are drawn on during an export. The decoded picture
// stays in its YUV planes; the blocks an overlay is about to touch are turned
// into blue-green-red on demand and turned back once the overlays are drawn,
// so the untouched rest of the picture is never converted (and stays exactly
// as decoded).
#include <opencv2/core.hpp>
#include <vector>

#include "export/yuv_color.h"

namespace tactline {

class OverlayCanvas {
public:
    static constexpr int TILE = 16;  // even, so a block holds whole chroma samples

    // Starts a frame; the planes are drawn on in place until `flush`.
    void begin_frame(const YuvPlanes& planes, const YuvConverter& converter);
    // Makes `area` (inside the frame) of `bgr()` hold the picture.
    void prepare(const cv::Rect& area);
    // Writes every prepared block back into the planes.
    void flush();

    // The frame-sized BGR image the renderer draws on; only prepared areas
    // hold the picture.
    cv::Mat& bgr() { return bgr_; }
    // Pixels converted since the frame began (a measure of the work saved).
    long long converted_pixels() const { return converted_pixels_; }

private:
    cv::Rect tile_rect(int index) const;

    YuvPlanes planes_;
    const YuvConverter* converter_ = nullptr;
    cv::Mat bgr_;
    int cols_ = 0;
    int rows_ = 0;
    std::vector<char> prepared_;
    std::vector<int> pending_;  // prepared blocks not yet written back
    long long converted_pixels_ = 0;
};

}  // namespace tactline
