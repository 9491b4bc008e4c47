/*
 * Tracks one frame's 16-pixel blocks. `will_draw` and `will_paint` convert YUV to BGR in `bgr_`
 * only for blocks newly drawn on, batched into horizontal runs. Blocks an opaque shape fully
 * covers just record that shape's paint. `flush` writes each pending block back, either converting
 * its BGR or filling it with the paint's Y, U and V. Calls go `begin_frame`, then drawing with
 * notifications, then `flush`; `begin_frame` flushes first. Until the first `begin_frame`, every
 * call does nothing.
 */
#include "export/overlay_canvas.h"

#include <algorithm>
#include <cstring>

namespace tactline {

void OverlayCanvas::begin_frame(const YuvPlanes& planes, const YuvConverter& converter) {
    // This flush writes any leftover blocks into the previous frame's planes before they are
    // replaced.
    flush();
    planes_ = planes;
    converter_ = &converter;
    // The grid is recomputed only when the size changes, and `bgr_` is reused across frames.
    if (bgr_.cols != planes.width || bgr_.rows != planes.height) {
        bgr_.create(planes.height, planes.width, CV_8UC3);
        cols_ = (planes.width + TILE - 1) / TILE;
        rows_ = (planes.height + TILE - 1) / TILE;
    }
    state_.assign(static_cast<size_t>(cols_) * rows_, Block::untouched);
    paint_of_.assign(state_.size(), 0);
    paints_.clear();
    pending_.clear();
    converted_pixels_ = 0;
}

cv::Rect OverlayCanvas::tile_rect(int index) const {
    const int x = (index % cols_) * TILE;
    const int y = (index / cols_) * TILE;
    return {x, y, std::min(TILE, planes_.width - x), std::min(TILE, planes_.height - y)};
}

void OverlayCanvas::will_draw(const cv::Rect& area) { visit(area, nullptr, 0); }

void OverlayCanvas::will_paint(const cv::Rect& area, const OpaqueShape& shape,
                               const cv::Vec3b& color) {
    if (!converter_) return;
    // The colour as the blocks would store it once drawn: the same conversion
    // as for any drawn block, on a patch of that colour alone.
    uint8_t patch[4][3];
    // A uniform 2×2 patch is the smallest area holding one whole 4:2:0 chroma sample; its stride
    // is 2 pixels × 3 bytes.
    for (auto& pixel : patch) std::copy(color.val, color.val + 3, pixel);
    Paint paint{color, 0, 0, 0};
    uint8_t luma[4];
    YuvPlanes one;
    one.data[0] = luma;
    one.data[1] = &paint.u;
    one.data[2] = &paint.v;
    one.linesize[0] = 2;
    one.linesize[1] = one.linesize[2] = 1;
    one.width = one.height = 2;
    converter_->from_bgr(&patch[0][0], 6, 0, 0, 2, 2, one);
    // Only the top-left luma sample is kept.
    paint.y = luma[0];
    paints_.push_back(paint);
    visit(area, &shape, static_cast<int>(paints_.size()) - 1);
}

void OverlayCanvas::visit(const cv::Rect& area, const OpaqueShape* shape, int paint) {
    const cv::Rect inside = area & cv::Rect(0, 0, planes_.width, planes_.height);
    if (inside.empty() || !converter_) return;
    // Example: x = 20, width 30 covers columns 1 to 49 / 16 = 3.
    const int c0 = inside.x / TILE, c1 = (inside.x + inside.width - 1) / TILE;
    const int r0 = inside.y / TILE, r1 = (inside.y + inside.height - 1) / TILE;
    for (int r = r0; r <= r1; ++r) {
        // Neighbouring blocks of a row are converted in one run.
        int run_start = -1;
        // Going one column past `c1` closes a run that reaches the area's last block.
        for (int c = c0; c <= c1 + 1; ++c) {
            if (c <= c1 && take_block(r * cols_ + c, shape, paint)) {
                if (run_start < 0) run_start = c;
                continue;
            }
            if (run_start >= 0) {
                convert_run(r, run_start, c - 1);
                run_start = -1;
            }
        }
    }
}

bool OverlayCanvas::take_block(int index, const OpaqueShape* shape, int paint) {
    Block& state = state_[static_cast<size_t>(index)];
    const cv::Rect tile = tile_rect(index);
    // Blocks the shape misses keep their state and their planes.
    if (shape && !shape->touches(tile)) return false;
    if (shape && shape->covers(tile)) {
        // A block enters `pending_` only once, on its first touch. The latest covering paint wins.
        // A block that was already `picture` is already pending and is written back as solid.
        if (state == Block::untouched) pending_.push_back(index);
        state = Block::solid;
        paint_of_[static_cast<size_t>(index)] = paint;
        return false;
    }
    // Without this fill, blending would read a stale picture from `bgr_`. The block is already
    // pending, so it needs no conversion.
    if (state == Block::solid) {
        // Drawn on again: until now the block's picture is its colour.
        const cv::Vec3b& color =
            paints_[static_cast<size_t>(paint_of_[static_cast<size_t>(index)])].bgr;
        bgr_(tile).setTo(cv::Scalar(color[0], color[1], color[2]));
        state = Block::picture;
        return false;
    }
    if (state == Block::picture) return false;
    state = Block::picture;
    pending_.push_back(index);
    return true;
}

// A run is one block row high and spans from the first block's left edge to the last block's right
// edge.
void OverlayCanvas::convert_run(int row, int first_col, int last_col) {
    const cv::Rect first = tile_rect(row * cols_ + first_col);
    const cv::Rect last = tile_rect(row * cols_ + last_col);
    const int x1 = last.x + last.width, y1 = first.y + first.height;
    converter_->to_bgr(planes_, first.x, first.y, x1, y1, bgr_.data, static_cast<int>(bgr_.step));
    converted_pixels_ += static_cast<long long>(x1 - first.x) * (y1 - first.y);
}

void OverlayCanvas::write_solid(const cv::Rect& tile, const Paint& paint) {
    for (int y = tile.y; y < tile.y + tile.height; ++y) {
        std::memset(planes_.data[0] + static_cast<ptrdiff_t>(y) * planes_.linesize[0] + tile.x,
                    paint.y, static_cast<size_t>(tile.width));
    }
    // Chroma is at half resolution. Example: x = 16, width 16 gives chroma columns 8 to 15; the +1
    // includes the last column of an odd edge.
    const int cx0 = tile.x / 2, cx1 = (tile.x + tile.width + 1) / 2;
    for (int cy = tile.y / 2; cy < (tile.y + tile.height + 1) / 2; ++cy) {
        std::memset(planes_.data[1] + static_cast<ptrdiff_t>(cy) * planes_.linesize[1] + cx0,
                    paint.u, static_cast<size_t>(cx1 - cx0));
        std::memset(planes_.data[2] + static_cast<ptrdiff_t>(cy) * planes_.linesize[2] + cx0,
                    paint.v, static_cast<size_t>(cx1 - cx0));
    }
}

void OverlayCanvas::flush() {
    if (!converter_) return;
    for (const int index : pending_) {
        const cv::Rect t = tile_rect(index);
        Block& state = state_[static_cast<size_t>(index)];
        if (state == Block::solid) {
            write_solid(t, paints_[static_cast<size_t>(paint_of_[static_cast<size_t>(index)])]);
        } else {
            converter_->from_bgr(bgr_.data, static_cast<int>(bgr_.step), t.x, t.y, t.x + t.width,
                                 t.y + t.height, planes_);
        }
        // After a flush in mid-frame, later drawing re-converts blocks from planes that already
        // hold the earlier overlays.
        state = Block::untouched;
    }
    pending_.clear();
    // Paint indices restart, which is valid because no block still refers to them.
    paints_.clear();
}

}  // namespace tactline
