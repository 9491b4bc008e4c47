/*
 * Lists the film frames that a flutter lights, counted from the frame nearest to the hit: either
 * every other frame, or the frames of the work's later main beats.
 */
#include "model/flutter.h"

#include <cmath>

namespace tactline {

// llround rounds halves away from zero; e.g. 1.02 s at 24 fps is 24.48, giving frame 24.
long long nearest_frame(double time_s, double fps) { return std::llround(time_s * fps); }

std::vector<long long> flutter_frames(const ParsedMarker& flutter, double hit_time_s, double fps,
                                      const Work* work) {
    std::vector<long long> frames;
    // A zero, negative or NaN frame rate, or an infinite hit time, gives no frames.
    if (!(fps > 0.0) || !std::isfinite(hit_time_s)) return frames;
    const long long hit = nearest_frame(hit_time_s, fps);
    const auto count = static_cast<size_t>(flutter.flutter_count);
    frames.push_back(hit);
    if (!flutter.flutter_on_beats) {
        // `count` includes the hit frame: 3 from frame 24 gives 24, 26, 28; a count of 0 or 1
        // gives only the hit.
        for (size_t k = 1; k < count; ++k) frames.push_back(hit + 2 * static_cast<long long>(k));
        return frames;
    }
    if (!work) return frames;
    for (const Bar& bar : work->bars) {
        for (const Beat& beat : bar.beats) {
            if (frames.size() >= count) return frames;
            const long long frame = nearest_frame(beat.time_s, fps);
            // Only main beats after the last frame count, so beats at or before the hit are
            // skipped.
            if (beat.is_main_beat && frame > frames.back()) frames.push_back(frame);
        }
    }
    return frames;
}

}  // namespace tactline
