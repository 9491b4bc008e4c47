/*
 * Turns a MIDI marker's text into a ParsedMarker. Words and tags are matched against an
 * ASCII-lowercased copy, while colour and count tags are read from the original text. A leading
 * "start" or "end" is checked first, then the words streamer, flutter and punch in that order of
 * priority; text with none of these gives nullopt. A flutter reads its count, beat and size tags,
 * and a streamer or punch reads the punch tags.
 */
#include "model/marker_parser.h"

#include "model/text_utils.h"

namespace tactline {
namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first "<#hhhhhh>" tag of the text, as written.
std::optional<Rgba8> first_color_tag(const std::string& text) {
    // Each "<#" is tried in turn; "<#FF8000>" passes "#FF8000" to parse_hex_color, while "<#FF80>"
    // fails and the search resumes one character later.
    for (size_t pos = text.find("<#"); pos != std::string::npos; pos = text.find("<#", pos + 1)) {
        // The size check comes before the read of text[pos + 8], so a tag cut off at the end of
        // the text is skipped rather than read past its end.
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

// The first "<digits>" tag of the text, as written (at most a few digits).
std::optional<std::string> first_count_tag(const std::string& text) {
    for (size_t pos = text.find('<'); pos != std::string::npos; pos = text.find('<', pos + 1)) {
        const size_t close = text.find('>', pos + 1);
        // With no '>' after this '<' there can be none after any later '<' either, so the search
        // ends here.
        if (close == std::string::npos) return std::nullopt;
        const std::string inside = text.substr(pos + 1, close - pos - 1);
        // Tags such as "<beat>" or an empty "<>" do not stop the search; it moves on to the next
        // '<'.
        if (!inside.empty() && inside.find_first_not_of("0123456789") == std::string::npos) {
            return inside;
        }
    }
    return std::nullopt;
}

void read_flutter(const std::string& text, const std::string& lower, ParsedMarker& m) {
    if (const std::optional<std::string> count = first_count_tag(text)) {
        // Only the exact single digits are accepted: "<9>" or "<03>" leaves flutter_count at its
        // default of 3 and sets the warning.
        const bool allowed = *count == "1" || *count == "3" || *count == "5" || *count == "7";
        if (allowed) {
            m.flutter_count = (*count)[0] - '0';
        } else {
            m.warning = text + ": a flutter has 1, 3, 5 or 7 punches; " +
                        std::to_string(DEFAULT_FLUTTER_COUNT) + " are shown";
        }
    }
    // If both "<small>" and "<large>" appear, large wins because it is assigned last.
    m.flutter_on_beats = contains(lower, "<beat>");
    if (contains(lower, "<small>")) m.flutter_scale = SMALL_FLUTTER_SCALE;
    if (contains(lower, "<large>")) m.flutter_scale = LARGE_FLUTTER_SCALE;
}

void read_punch(const std::string& lower, ParsedMarker& m) {
    // "<punch:color>" also sets has_punch, so a coloured punch never appears without a punch.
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
        case MarkerType::FLUTTER:
            return "FLUTTER";
    }
    // This is reached only for a value outside the listed enumerators, which is then named as a
    // streamer.
    return "STREAMER";
}

std::optional<ParsedMarker> parse_marker_text(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const std::string lower = ascii_lower(text);
    ParsedMarker m;
    // rfind at position 0 is a prefix test, so "Start", "starting" and "endless streamer" are
    // taken as START or END before the word checks run, while "restart" is not a start.
    if (lower.rfind("start", 0) == 0) {
        m.marker_type = MarkerType::START;
        m.color = Rgba8{0, 255, 0, 255};
        // A start is relative unless its text contains "<absolute>"; an end is always absolute.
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
    // A streamer first, then a flutter, then a punch: "Flutter streamer" is a
    // streamer and "flutter punch" a flutter.
    const bool streamer = contains(lower, "streamer");
    const bool flutter = !streamer && contains(lower, "flutter");
    const bool punch = !streamer && !flutter && contains(lower, "punch");
    if (!streamer && !flutter && !punch) return std::nullopt;
    m.marker_type = streamer  ? MarkerType::STREAMER
                    : flutter ? MarkerType::FLUTTER
                              : MarkerType::PUNCH;
    m.is_custom = contains(lower, "custom");
    // Without a valid colour tag a streamer, punch or flutter is white.
    m.color = first_color_tag(text).value_or(Rgba8{255, 255, 255, 255});
    if (flutter) {
        read_flutter(text, lower, m);
    } else {
        read_punch(lower, m);
    }
    m.start_is_relative = true;
    return m;
}

}  // namespace tactline
