#pragma once
// Colours: 8-bit RGBA for texts and pixels, 0..1 floats for shapes, and the
// "#RRGGBB" text form the project file stores.
#include <cstdint>
#include <optional>
#include <string>

namespace tactline {

struct Rgba8 {
    uint8_t r = 255, g = 255, b = 255, a = 255;
    bool operator==(const Rgba8&) const = default;
};

struct RgbaF {
    float r = 1.f, g = 1.f, b = 1.f, a = 1.f;
    bool operator==(const RgbaF&) const = default;
};

// Reads "#RRGGBB" (either case); nullopt for anything else.
std::optional<Rgba8> parse_hex_color(const std::string& text);

// "#rrggbb", lower case.
std::string to_hex(const Rgba8& c);

RgbaF to_float(const Rgba8& c);
Rgba8 to_8bit(const RgbaF& c);

}  // namespace tactline

namespace tactline {

// The overlays' colour settings: every leading '#' removed, then exactly six
// hex digits; anything else gives the fallback (keeping its alpha for 8-bit).
Rgba8 hex_to_rgba8(const std::string& text, const Rgba8& fallback);
// Anything unreadable gives (0.2, 0.6, 1.0, 1.0).
RgbaF hex_to_rgbaf(const std::string& text);

}  // namespace tactline
