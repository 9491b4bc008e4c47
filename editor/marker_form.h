#pragma once
// The marker panel's controls as data: the marker text they write, and what
// a marker's text sets in them. The user never types marker text.
#include <array>
#include <string>

#include "model/color.h"

namespace tactline {

// The "Type:" choices, in the order the drop-down lists them.
inline constexpr std::array<const char*, 6> MARKER_TYPES = {
    "Start", "End", "Standard Streamer", "Standard Punch", "Custom Color Streamer", "Custom Punch"};

struct MarkerForm {
    std::string type = "Start";
    bool relative_numbering = true;
    bool punch = true;  // counts whether or not its box is enabled
    bool punch_same_colour = true;
    Rgba8 colour{};  // the selected custom colour, white at first
};

// The text the controls describe; empty for an unknown type.
std::string marker_text_from_form(const MarkerForm& form);

// Sets the type and the boxes (and the colour of a custom marker) from a
// marker's text. Free text (no known prefix) changes nothing and gives false.
bool read_marker_text(const std::string& text, MarkerForm& form);

}  // namespace tactline
