#pragma once
// The marker panel's controls as data: the marker text they write, and what
// a marker's text sets in them. The user never types marker text.
#include <array>
#include <string>

#include "model/beatmap.h"
#include "model/color.h"
#include "model/marker_parser.h"

namespace tactline {

// The "Type:" choices, in the order the drop-down lists them.
inline constexpr std::array<const char*, 9> MARKER_TYPES = {"Start",
                                                            "End",
                                                            "Standard Streamer",
                                                            "Standard Punch",
                                                            "Custom Color Streamer",
                                                            "Custom Punch",
                                                            "Standard Flutter",
                                                            "Custom Flutter",
                                                            "Click Mode"};

// A flutter's disc size choices, in the order the drop-down lists them.
inline constexpr std::array<const char*, 3> FLUTTER_SIZES = {"Normal", "Small", "Large"};

struct MarkerForm {
    std::string type = "Start";
    bool relative_numbering = true;
    bool punch = true;  // counts whether or not its box is enabled
    bool punch_same_colour = true;
    Rgba8 colour{};  // the selected custom colour, white at first
    int flutter_count = DEFAULT_FLUTTER_COUNT;
    bool flutter_on_beats = false;
    std::string flutter_size = "Normal";
    ClickMode click_mode = ClickMode::visual;
};

// The text the controls describe; empty for an unknown type.
std::string marker_text_from_form(const MarkerForm& form);

// Sets the type and the boxes (and the colour of a custom marker) from a
// marker's text. Free text (no known prefix) changes nothing and gives false.
bool read_marker_text(const std::string& text, MarkerForm& form);

}  // namespace tactline
