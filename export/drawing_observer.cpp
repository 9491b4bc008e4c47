#include "export/drawing_observer.h"

#include <algorithm>

namespace tactline {

namespace {

// An anti-aliased disc is a filled polygon with its corners on the circle
// (one every 5 degrees from 15 px, coarser below) whose edges are blended
// over about a pixel and a half on either side.
constexpr double BLENDED_EDGE = 3.0;
// How far a blended edge reaches beyond the circle.
constexpr double EDGE_REACH = 2.0;

// Inside this radius every pixel is the colour alone.
double solid_inner_radius(int radius) {
    const double chord_depth = radius < 15 ? 0.96 : 0.999;  // cos of half the corner step
    return radius * chord_depth - BLENDED_EDGE;
}

double squared(double v) { return v * v; }

}  // namespace

OpaqueShape OpaqueShape::rectangle(const cv::Rect& rect) {
    OpaqueShape shape;
    shape.rect_ = rect;
    return shape;
}

OpaqueShape OpaqueShape::disc(cv::Point centre, int radius) {
    OpaqueShape shape;
    shape.is_disc_ = true;
    shape.centre_ = centre;
    shape.inner_radius_ = solid_inner_radius(radius);
    shape.outer_radius_ = radius + EDGE_REACH;
    return shape;
}

bool OpaqueShape::covers(const cv::Rect& block) const {
    if (block.empty()) return false;
    if (!is_disc_) return (block & rect_) == block;
    if (inner_radius_ < 0.0) return false;
    // A disc is convex: holding the block's corner pixels, it holds the block.
    const double limit = squared(inner_radius_);
    for (const int x : {block.x, block.x + block.width - 1}) {
        for (const int y : {block.y, block.y + block.height - 1}) {
            if (squared(x - centre_.x) + squared(y - centre_.y) > limit) return false;
        }
    }
    return true;
}

bool OpaqueShape::touches(const cv::Rect& block) const {
    if (block.empty()) return false;
    if (!is_disc_) return !(block & rect_).empty();
    // The block's pixel nearest to the centre.
    const int x = std::clamp(centre_.x, block.x, block.x + block.width - 1);
    const int y = std::clamp(centre_.y, block.y, block.y + block.height - 1);
    return squared(x - centre_.x) + squared(y - centre_.y) <= squared(outer_radius_);
}

}  // namespace tactline
