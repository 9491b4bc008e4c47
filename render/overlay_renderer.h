#pragma once
// The drawing interface every overlay is written against. Coordinates are
// picture coordinates: origin at the picture's centre, y = -1 bottom and +1 top,
// x = -aspect left and +aspect right; sizes in the same units.
#include <string>

#include "model/color.h"

namespace tactline {

inline constexpr Rgba8 DEFAULT_TEXT_COLOR{255, 255, 255, 230};

class OverlayRenderer {
public:
    virtual ~OverlayRenderer() = default;

    // Text centred on (x, y); it measures (pixel size at 48 px) x scale / 1000
    // picture units. `cacheable` marks static text worth keeping rasterised.
    virtual void draw_text(const std::string& text, double x, double y, double scale,
                           const Rgba8& color, bool cacheable) = 0;
    // A filled disc.
    virtual void draw_circle(double cx, double cy, double r, const RgbaF& color) = 0;
    // A filled rectangle centred on (x_pos, 0).
    virtual void draw_vertical_bar(double x_pos, double width, double height,
                                   const RgbaF& color) = 0;

    // The defaults of the text operation, in one place.
    void draw_text(const std::string& text, double x, double y, double scale = 0.1) {
        draw_text(text, x, y, scale, DEFAULT_TEXT_COLOR, true);
    }
};

}  // namespace tactline
