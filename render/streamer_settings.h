#pragma once
// The swipe values every streamer's caller reads from the settings record,
// with the callers' fallbacks (the bar height falls back to 1.5, not to its
// default 1.4).
#include "model/json_io.h"

namespace tactline {

struct StreamerSettings {
    double swipe_duration = 4.0;
    double bar_width = 0.3;
    double bar_height = 1.5;
};

StreamerSettings streamer_settings(const ojson& settings);

}  // namespace tactline
