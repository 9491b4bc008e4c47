#pragma once
// The drawing interface every overlay is written against. Coordinates are
// picture coordinates: origin at the picture's centre, y = -1 bottom and +1 top,
// x = -aspect left and +aspect right; sizes in the same units.
#include <string>

#include "model/color.h"

namespace tactline {

inline constexpr Rgba8 DEFAULT_TEXT_COLOR{255, 255, 255, 230};

// The dark outline of texts and edge of bars that keeps them legible over a
// bright picture: 2 px at 1080 lines, in picture units so that it scales with
// the picture.
inline constexpr double OUTLINE_WIDTH = 2.0 / 540.0;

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

    // From now on texts are drawn with a dark outline and bars with a dark
    // edge this wide (picture units); 0 draws them plain.
    void set_outline_width(double width) { outline_width_ = width > 0.0 ? width : 0.0; }
    double outline_width() const { return outline_width_; }

protected:
    // The eight directions an outline is drawn in, as unit steps.
    static constexpr int OUTLINE_STEPS[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                                {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

private:
    double outline_width_ = 0.0;
};

}  // namespace tactline
