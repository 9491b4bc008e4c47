#pragma once
// The filled shapes of a marker's icon (a streamer bar, a punch circle, both,
// or a flutter's burst of discs), shared by the icon widget and the command line's summary.
#include <vector>

#include "model/color.h"
#include "model/marker_parser.h"

namespace tactline {

// One filled shape of an icon, in widget pixels.
struct IconShape {
    enum class Kind { Bar, Circle };
    Kind kind = Kind::Bar;
    double x = 0;  // left
    double y = 0;  // top
    double width = 0;
    double height = 0;
    Rgba8 color;
};

// The shapes of a marker's icon in a widget of the given size.
std::vector<IconShape> marker_icon_shapes(int width, int height, const ParsedMarker& marker);

}  // namespace tactline
