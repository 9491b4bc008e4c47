#pragma once
// The picture overlays are drawn on during an export. The decoded picture
// stays in its YUV planes; the blocks an overlay is about to blend into are
// turned into blue-green-red on demand and turned back once the overlays are
// drawn, so the untouched rest of the picture is never converted (and stays
// exactly as decoded). Blocks an opaque shape covers completely are not
// converted at all: their Y, U and V are simply the shape's colour; blocks
// inside its bounds that it does not touch stay as they are.
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "export/drawing_observer.h"
#include "export/yuv_color.h"

namespace tactline {

class OverlayCanvas : public DrawingObserver {
public:
    static constexpr int TILE = 16;  // even, so a block holds whole chroma samples

    // Starts a frame; the planes are drawn on in place until `flush`.
    void begin_frame(const YuvPlanes& planes, const YuvConverter& converter);
    // Makes `area` (inside the frame) of `bgr()` hold the picture.
    void will_draw(const cv::Rect& area) override;
    // As `will_draw` for the blocks `shape` touches, except those it covers:
    // they take `color` without being converted.
    void will_paint(const cv::Rect& area, const OpaqueShape& shape,
                    const cv::Vec3b& color) override;
    // Writes every block drawn on back into the planes.
    void flush();

    // The frame-sized BGR image the renderer draws on; only the areas made
    // ready by `will_draw` hold the picture.
    cv::Mat& bgr() { return bgr_; }
    // Pixels converted since the frame began (a measure of the work saved).
    long long converted_pixels() const { return converted_pixels_; }

private:
    enum class Block : uint8_t { untouched, picture, solid };
    // A colour painted over whole blocks, as drawn and as stored.
    struct Paint {
        cv::Vec3b bgr;
        uint8_t y, u, v;
    };

    cv::Rect tile_rect(int index) const;
    // `shape` may be null: every block of `area` then needs the picture.
    void visit(const cv::Rect& area, const OpaqueShape* shape, int paint);
    // Marks a block of `visit`'s area as drawn on; true when it must be
    // converted for that.
    bool take_block(int index, const OpaqueShape* shape, int paint);
    void convert_run(int row, int first_col, int last_col);
    void write_solid(const cv::Rect& tile, const Paint& paint);

    YuvPlanes planes_;
    const YuvConverter* converter_ = nullptr;
    cv::Mat bgr_;
    int cols_ = 0;
    int rows_ = 0;
    std::vector<Block> state_;
    std::vector<int> paint_of_;  // for solid blocks: their entry in `paints_`
    std::vector<Paint> paints_;
    std::vector<int> pending_;  // blocks drawn on, not yet written back
    long long converted_pixels_ = 0;
};

}  // namespace tactline
