#pragma once
// The swipe values every streamer's caller reads from the settings record,
// with the callers' fallbacks (the bar height falls back to 1.5, not to its
// default 1.4). The length is `swipe_length` when the record has one (read at
// the record's `frame_rate`, 24 when absent, and its `film_gauge`), else
// `swipe_duration`.
#include "model/json_io.h"
#include "model/streamer_length.h"

namespace tactline {

struct StreamerSettings {
    SwipeDuration swipe_duration{4.0};
    double bar_width = 0.3;
    double bar_height = 1.5;
};

StreamerSettings streamer_settings(const ojson& settings);

}  // namespace tactline
