#pragma once
// Whether texts and streamers are drawn with a dark outline: the switch
// `dark_outlines` of `overlay_states` (on when absent).
#include "model/json_io.h"

namespace tactline {

// OUTLINE_WIDTH with the switch on, 0 with it off.
double overlay_outline_width(const ojson& settings);

}  // namespace tactline
