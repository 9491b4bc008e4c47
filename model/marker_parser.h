#pragma once
// The marker text language: what a MIDI marker's text asks the overlays to show.
#include <optional>
#include <string>

#include "model/color.h"

namespace tactline {

enum class MarkerType { STREAMER, PUNCH, START, END };

struct ParsedMarker {
    MarkerType marker_type = MarkerType::STREAMER;
    bool is_custom = false;
    Rgba8 color{};
    bool has_punch = false;
    bool punch_is_colored = false;
    bool start_is_relative = true;
};

// nullopt for an empty text or one that is not a visual cue.
std::optional<ParsedMarker> parse_marker_text(const std::string& text);

const char* marker_type_name(MarkerType type);

}  // namespace tactline
