/*
 * Converts colours between the "#RRGGBB" text form, 8-bit RGBA and 0..1 floats. parse_hex_color is
 * the strict reader, and the lenient hex_to_ helpers strip leading hashes and then feed it.
 */
#include "model/color.h"

#include <cmath>
#include <cstdio>

namespace tactline {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Rgba8> parse_hex_color(const std::string& text) {
    // The text must be exactly seven characters. "#1A2b3C" gives r 26, g 43 and b 60, and alpha is
    // set to 255.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = hex_digit(text[1 + i]);
        if (v[i] < 0) return std::nullopt;
    }
    return Rgba8{static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
                 static_cast<uint8_t>(v[4] * 16 + v[5]), 255};
}

std::string to_hex(const Rgba8& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

RgbaF to_float(const Rgba8& c) { return {c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f}; }

Rgba8 to_8bit(const RgbaF& c) {
    auto ch = [](float v) {
        const float clamped = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
        // Out-of-range values are clamped first and then rounded: 0.5 gives 127.5, which rounds to
        // 128.
        return static_cast<uint8_t>(std::lround(clamped * 255.f));
    };
    return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

}  // namespace tactline

namespace tactline {

namespace {
std::optional<Rgba8> six_digits_after_hashes(const std::string& text) {
    size_t start = 0;
    while (start < text.size() && text[start] == '#') ++start;
    // "##ff8800" becomes "#ff8800"; an empty or all-hash text becomes "#" and fails.
    return parse_hex_color("#" + text.substr(start));
}
}  // namespace

Rgba8 hex_to_rgba8(const std::string& text, const Rgba8& fallback) {
    auto c = six_digits_after_hashes(text);
    if (!c) return fallback;
    // Only the colour comes from the text; the alpha is the fallback's.
    c->a = fallback.a;
    return *c;
}

RgbaF hex_to_rgbaf(const std::string& text) {
    auto c = six_digits_after_hashes(text);
    if (!c) return {0.2f, 0.6f, 1.0f, 1.0f};
    return {c->r / 255.f, c->g / 255.f, c->b / 255.f, 1.0f};
}

}  // namespace tactline
