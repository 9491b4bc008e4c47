#pragma once
// Where the picture goes in the window: the largest rectangle of the video's
// aspect that fits, centred (pillarbox when the window is wider, else letterbox).

namespace tactline {

struct Viewport {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Viewport&) const = default;
};

// Window size in drawable pixels; a height of 0 counts as 1.
Viewport letterbox_viewport(int window_width, int window_height, double video_aspect_ratio);

}  // namespace tactline
