/*
 * Reads a colour from a name or a hex code into an opaque RgbaF. Names are normalised (spaces and
 * tabs removed, ASCII letters lowered) and found by binary search in a sorted table. Text starting
 * with '#' goes to from_hex, which accepts 3, 6, 8, 9 or 12 digits. color_name_or_black wraps the
 * parse with opaque black for any text that cannot be read.
 */
#include "render/color_names.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace tactline {
namespace {

// One table entry: a lowercase name and its colour packed as 0xRRGGBB.
struct NamedColor {
    std::string_view name;
    uint32_t rgb;
};

// Sorted by name for the binary search below.
constexpr NamedColor NAMED_COLORS[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"transparent", 0x000000},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

// Returns -1 at the first non-hex character; from_hex passes at most four digits, so the value
// cannot overflow.
int hex_value(std::string_view digits) {
    int value = 0;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

// Channels are widened to 16 bits, as the toolkit keeps them, and read back as
// fractions of 65535: "#rrggbb" gives exactly rr / 255.
std::optional<RgbaF> from_hex(std::string_view digits) {
    const size_t n = digits.size();
    size_t width = 0;
    size_t first = 0;
    // Digits per channel: 3 gives 1, 6 or 8 give 2, 9 gives 3, 12 gives 4; any other length,
    // including an empty code after '#', is refused.
    if (n == 3) width = 1;
    if (n == 6) width = 2;
    if (n == 8) width = 2, first = 2;  // "#aarrggbb": the alpha pair is skipped
    if (n == 9) width = 3;
    if (n == 12) width = 4;
    if (width == 0) return std::nullopt;
    // The skipped alpha pair must still be valid hex, so "#zz112233" is refused.
    if (n == 8 && hex_value(digits.substr(0, 2)) < 0) return std::nullopt;
    float channel[3];
    for (size_t i = 0; i < 3; ++i) {
        const int v = hex_value(digits.substr(first + i * width, width));
        if (v < 0) return std::nullopt;
        int wide = v;
        // One digit is scaled to 16 bits: "f" gives 0xf × 0x1111 = 0xffff, which is 1.0; two
        // digits give 0x80 × 0x101 = 0x8080 for "80", which is 128 / 255 ≈ 0.502.
        if (width == 1) wide = v * 0x1111;
        if (width == 2) wide = v * 0x101;
        // Twelve bits are widened by repeating the top four: "fff" gives 0xfff0 | 0xf = 0xffff, so
        // full intensity stays exactly 1.0.
        if (width == 3) wide = (v << 4) | (v >> 8);
        channel[i] = static_cast<float>(wide / 65535.0);
    }
    // Alpha is always 1; the alpha pair of an eight-digit code never reaches it.
    return RgbaF{channel[0], channel[1], channel[2], 1.0f};
}

}  // namespace

std::optional<RgbaF> parse_color_name(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Only a leading '#' selects hex; "ff0000" without it is looked up as a name and fails.
    if (text.front() == '#') return from_hex(std::string_view(text).substr(1));
    // Names are matched without case and without blanks ("Dark Blue" is darkblue).
    std::string key;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        key.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    // lower_bound needs the table sorted in byte order; an entry out of order can make lookups
    // miss. Other blanks and non-ASCII letters stay in the key and do not match.
    const auto it =
        std::lower_bound(std::begin(NAMED_COLORS), std::end(NAMED_COLORS), key,
                         [](const NamedColor& a, const std::string& b) { return a.name < b; });
    // lower_bound returns the first name not less than the key, so an exact comparison is needed:
    // "darkbl" lands on "darkblue" and is refused.
    if (it == std::end(NAMED_COLORS) || it->name != key) return std::nullopt;
    // Named colours divide each 8-bit channel by 255 and are always opaque.
    return RgbaF{((it->rgb >> 16) & 0xff) / 255.0f, ((it->rgb >> 8) & 0xff) / 255.0f,
                 (it->rgb & 0xff) / 255.0f, 1.0f};
}

RgbaF color_name_or_black(const std::string& text) {
    // Empty, unknown or malformed text gives opaque black.
    return parse_color_name(text).value_or(RgbaF{0.0f, 0.0f, 0.0f, 1.0f});
}

}  // namespace tactline
