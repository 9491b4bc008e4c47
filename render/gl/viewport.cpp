/*
 * Computes the centred sub-rectangle of the window that has the video's aspect, which
 * GlRenderer::prepare_to_draw passes to glViewport.
 */
#include "render/gl/viewport.h"

#include <cmath>

namespace tactline {

Viewport letterbox_viewport(int window_width, int window_height, double video_aspect_ratio) {
    const int w = window_width;
    const int h = window_height == 0 ? 1 : window_height;
    const double window_aspect = static_cast<double>(w) / h;
    Viewport v;
    // A video without a usable aspect fills the window rather than dividing by zero.
    if (!(video_aspect_ratio > 0.0) || !std::isfinite(video_aspect_ratio)) {
        v.width = w;
        v.height = h;
        return v;
    }
    // For a 1920×1200 window (aspect 1.6) with 16:9 video, the else branch gives width 1920,
    // height int(1920 / 1.778) = 1080 and y = floor(120 / 2) = 60. The casts truncate, so sizes
    // round down.
    if (window_aspect > video_aspect_ratio) {
        v.height = h;
        v.width = static_cast<int>(h * video_aspect_ratio);
        v.x = static_cast<int>(std::floor((w - v.width) / 2.0));
    } else {
        v.width = w;
        v.height = static_cast<int>(w / video_aspect_ratio);
        v.y = static_cast<int>(std::floor((h - v.height) / 2.0));
    }
    return v;
}

}  // namespace tactline
