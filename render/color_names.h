#pragma once
// Colour texts as the GUI toolkit's colour-name parsing reads them: "#rgb",
// "#rrggbb", "#aarrggbb", "#rrrgggbbb", "#rrrrggggbbbb" and the SVG colour
// keywords. The marker overlay reads its downbeat colour this way, so that a
// setting typed as "purple" works as it does in the preferences window.
#include <optional>
#include <string>

#include "model/color.h"

namespace tactline {

// nullopt when the text names no colour. The alpha of the text is ignored:
// the result is always opaque.
std::optional<RgbaF> parse_color_name(const std::string& text);

// As above, but a text that names no colour gives opaque black.
RgbaF color_name_or_black(const std::string& text);

}  // namespace tactline
