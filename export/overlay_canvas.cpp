#include "export/overlay_canvas.h"

#include <algorithm>

namespace tactline {

void OverlayCanvas::begin_frame(const YuvPlanes& planes, const YuvConverter& converter) {
    flush();
    planes_ = planes;
    converter_ = &converter;
    if (bgr_.cols != planes.width || bgr_.rows != planes.height) {
        bgr_.create(planes.height, planes.width, CV_8UC3);
        cols_ = (planes.width + TILE - 1) / TILE;
        rows_ = (planes.height + TILE - 1) / TILE;
    }
    prepared_.assign(static_cast<size_t>(cols_) * rows_, 0);
    pending_.clear();
    converted_pixels_ = 0;
}

cv::Rect OverlayCanvas::tile_rect(int index) const {
    const int x = (index % cols_) * TILE;
    const int y = (index / cols_) * TILE;
    return {x, y, std::min(TILE, planes_.width - x), std::min(TILE, planes_.height - y)};
}

void OverlayCanvas::prepare(const cv::Rect& area) {
    const cv::Rect inside = area & cv::Rect(0, 0, planes_.width, planes_.height);
    if (inside.empty() || !converter_) return;
    const int c0 = inside.x / TILE, c1 = (inside.x + inside.width - 1) / TILE;
    const int r0 = inside.y / TILE, r1 = (inside.y + inside.height - 1) / TILE;
    for (int r = r0; r <= r1; ++r) {
        // Neighbouring blocks of a row are converted in one run.
        int run_start = -1;
        for (int c = c0; c <= c1 + 1; ++c) {
            const int index = r * cols_ + c;
            const bool wanted = c <= c1 && !prepared_[static_cast<size_t>(index)];
            if (wanted) {
                prepared_[static_cast<size_t>(index)] = 1;
                pending_.push_back(index);
                if (run_start < 0) run_start = c;
                continue;
            }
            if (run_start >= 0) {
                const cv::Rect first = tile_rect(r * cols_ + run_start);
                const cv::Rect last = tile_rect(r * cols_ + c - 1);
                const int x1 = last.x + last.width, y1 = first.y + first.height;
                converter_->to_bgr(planes_, first.x, first.y, x1, y1, bgr_.data,
                                   static_cast<int>(bgr_.step));
                converted_pixels_ += static_cast<long long>(x1 - first.x) * (y1 - first.y);
                run_start = -1;
            }
        }
    }
}

void OverlayCanvas::flush() {
    if (!converter_) return;
    for (const int index : pending_) {
        const cv::Rect t = tile_rect(index);
        converter_->from_bgr(bgr_.data, static_cast<int>(bgr_.step), t.x, t.y, t.x + t.width,
                             t.y + t.height, planes_);
        prepared_[static_cast<size_t>(index)] = 0;
    }
    pending_.clear();
}

}  // namespace tactline
