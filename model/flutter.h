#pragma once
// The frames a flutter lights: from the hit frame j0 = round(T x fps), one
// hole on every other frame, or with `<beat>` the hit frame and then the
// frames of the work's next main beats.
#include <vector>

#include "model/beatmap.h"
#include "model/marker_parser.h"

namespace tactline {

// The frame whose time is nearest to `time_s` at `fps`.
long long nearest_frame(double time_s, double fps);

// The frames lit by a flutter hit at `hit_time_s`, in order; `work` gives the
// main beats for `<beat>` (the burst ends with the work's beats).
std::vector<long long> flutter_frames(const ParsedMarker& flutter, double hit_time_s, double fps,
                                      const Work* work);

}  // namespace tactline
