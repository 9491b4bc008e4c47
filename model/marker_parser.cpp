#include "model/marker_parser.h"

#include "model/text_utils.h"

namespace tactline {
namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first "<#hhhhhh>" tag of the text, as written.
std::optional<Rgba8> first_color_tag(const std::string& text) {
    for (size_t pos = text.find("<#"); pos != std::string::npos; pos = text.find("<#", pos + 1)) {
        if (pos + 9 > text.size() || text[pos + 8] != '>') continue;
        bool all_hex = true;
        for (size_t i = pos + 2; i < pos + 8; ++i) all_hex = all_hex && is_hex(text[i]);
        if (all_hex) return parse_hex_color(text.substr(pos + 1, 7));
    }
    return std::nullopt;
}

bool contains(const std::string& haystack, const char* needle) {
    return haystack.find(needle) != std::string::npos;
}

void read_punch(const std::string& lower, ParsedMarker& m) {
    m.has_punch = contains(lower, "<punch>") || contains(lower, "<punch:color>");
    m.punch_is_colored = contains(lower, "<punch:color>");
}

}  // namespace

const char* marker_type_name(MarkerType type) {
    switch (type) {
        case MarkerType::STREAMER:
            return "STREAMER";
        case MarkerType::PUNCH:
            return "PUNCH";
        case MarkerType::START:
            return "START";
        case MarkerType::END:
            return "END";
    }
    return "STREAMER";
}

std::optional<ParsedMarker> parse_marker_text(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const std::string lower = ascii_lower(text);
    ParsedMarker m;
    if (lower.rfind("start", 0) == 0) {
        m.marker_type = MarkerType::START;
        m.color = Rgba8{0, 255, 0, 255};
        m.start_is_relative = !contains(lower, "<absolute>");
        return m;
    }
    if (lower.rfind("end", 0) == 0) {
        m.marker_type = MarkerType::END;
        m.color = Rgba8{255, 0, 0, 255};
        read_punch(lower, m);
        m.start_is_relative = false;
        return m;
    }
    const bool streamer = contains(lower, "streamer");
    const bool punch = !streamer && contains(lower, "punch");
    if (!streamer && !punch) return std::nullopt;
    m.marker_type = streamer ? MarkerType::STREAMER : MarkerType::PUNCH;
    m.is_custom = contains(lower, "custom");
    m.color = first_color_tag(text).value_or(Rgba8{255, 255, 255, 255});
    read_punch(lower, m);
    m.start_is_relative = true;
    return m;
}

}  // namespace tactline
