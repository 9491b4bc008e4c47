#pragma once
// What a frame being drawn on is told before each drawing operation, so that
// it can have the picture ready where the operation reads it and skip the
// work where an opaque shape will cover everything anyway.
#include <opencv2/core.hpp>

namespace tactline {

// An opaque shape about to be painted: a rectangle, or an anti-aliased disc
// (its inside painted with the colour alone, its rim blended).
class OpaqueShape {
public:
    static OpaqueShape rectangle(const cv::Rect& rect);
    static OpaqueShape disc(cv::Point centre, int radius);

    // Whether every pixel of `block` is painted with the colour alone.
    bool covers(const cv::Rect& block) const;
    // Whether any pixel of `block` is painted at all.
    bool touches(const cv::Rect& block) const;

private:
    cv::Rect rect_;
    bool is_disc_ = false;
    cv::Point centre_;
    double inner_radius_ = 0.0;
    double outer_radius_ = 0.0;
};

class DrawingObserver {
public:
    virtual ~DrawingObserver() = default;
    // `area` (inside the frame) is about to be blended into: it must hold the picture.
    virtual void will_draw(const cv::Rect& area) = 0;
    // `shape` is about to be painted over `area` (inside the frame) in
    // `color` (blue, green, red).
    virtual void will_paint(const cv::Rect& area, const OpaqueShape& shape,
                            const cv::Vec3b& color) = 0;
};

}  // namespace tactline
