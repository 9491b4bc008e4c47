/*
 * Lays out a marker's icon as filled bars and circles inside a widget of the given size, leaving a
 * 2-pixel margin above and below. The marker's type picks the layout, and the marker's colour
 * fills the shapes.
 */
#include "editor/marker_icon_shapes.h"

namespace tactline {
namespace {

constexpr int BAR_WIDTH = 12;
constexpr int TOP = 2;

}  // namespace

std::vector<IconShape> marker_icon_shapes(int width, int height, const ParsedMarker& marker) {
    const double h = height - 4;
    // The bar is centred and its left edge is cut to a whole pixel: a widget 60 pixels wide gives
    // (60 - 12) / 2 = 24.
    const double bar_x = static_cast<int>((width - BAR_WIDTH) / 2.0);
    const Rgba8 white{};
    auto bar = [&](double x) {
        return IconShape{IconShape::Kind::Bar, x, TOP, BAR_WIDTH, h, marker.color};
    };
    auto punch_after = [&](double x, Rgba8 colour) {
        return IconShape{IconShape::Kind::Circle, x + BAR_WIDTH + 4, TOP, h, h, colour};
    };
    switch (marker.marker_type) {
        case MarkerType::STREAMER:
        case MarkerType::END: {
            if (!marker.has_punch) return {bar(bar_x)};
            // With a punch, the bar shifts 10 pixels left and the circle sits 4 pixels past the
            // bar's right edge. At 60 by 20, h is 16, the bar spans 14 to 26 and the circle spans
            // 30 to 46. An END punch never takes the marker's colour.
            const double x = bar_x - 10;
            const bool coloured =
                marker.marker_type == MarkerType::STREAMER && marker.punch_is_colored;
            return {bar(x), punch_after(x, coloured ? marker.color : white)};
        }
        case MarkerType::PUNCH:
            return {
                IconShape{IconShape::Kind::Circle, width / 2.0 - h / 2.0, TOP, h, h, marker.color}};
        case MarkerType::START:
            return {bar(bar_x)};
        case MarkerType::FLUTTER: {
            // A burst: three smaller discs in a row, told apart from a punch at a glance.
            const double d = h * 0.7;
            const double step = d + 2;
            const double top = TOP + (h - d) / 2.0;
            std::vector<IconShape> discs;
            for (int k = -1; k <= 1; ++k) {
                discs.push_back(IconShape{IconShape::Kind::Circle, width / 2.0 - d / 2.0 + k * step,
                                          top, d, d, marker.color});
            }
            return discs;
        }
    }
    return {};
}

}  // namespace tactline
