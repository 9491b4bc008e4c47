#pragma once
// The marker text language: what a MIDI marker's text asks the overlays to show.
#include <optional>
#include <string>

#include "model/color.h"

namespace tactline {

enum class MarkerType { STREAMER, PUNCH, START, END, FLUTTER };

// How many holes a flutter's burst has when its text names none or a count
// that is not one of 1, 3, 5, 7.
inline constexpr int DEFAULT_FLUTTER_COUNT = 3;
inline constexpr double SMALL_FLUTTER_SCALE = 0.6;
inline constexpr double LARGE_FLUTTER_SCALE = 1.5;

struct ParsedMarker {
    MarkerType marker_type = MarkerType::STREAMER;
    bool is_custom = false;
    Rgba8 color{};
    bool has_punch = false;
    bool punch_is_colored = false;
    bool start_is_relative = true;
    // A flutter's burst: its holes, whether they fall on main beats instead
    // of every other frame, and the disc's size against a punch's.
    int flutter_count = DEFAULT_FLUTTER_COUNT;
    bool flutter_on_beats = false;
    double flutter_scale = 1.0;
    // What the text asks for that cannot be done, said for the validation;
    // empty when nothing is wrong.
    std::string warning;
};

// nullopt for an empty text or one that is not a visual cue.
std::optional<ParsedMarker> parse_marker_text(const std::string& text);

const char* marker_type_name(MarkerType type);

}  // namespace tactline
