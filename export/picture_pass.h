#pragma once
// The export's one pass: for every frame n of the output grid (n / rate of
// video time) the source frame shown at that time, made upright and 8-bit
// 4:2:0, the overlays drawn on it, encoded. Frames run until the source's
// last frame has been shown for its whole duration, however many the
// container announced.
#include <cstdint>
#include <functional>
#include <optional>

#include "export/export_frame_overlays.h"
#include "export/mp4_writer.h"
#include "export/opencv_renderer.h"
#include "media/picture.h"
#include "media/video_decoder.h"

namespace tactline {

struct PicturePass {
    VideoDecoder& source;
    ExportFrameOverlays& overlays;
    ExportAssets& assets;
    UprightPicture& format;
    Mp4Writer& writer;
    Rational frame_rate;
    int64_t first_frame = 0;
    std::optional<int64_t> end_frame;  // exclusive; none: to the source's end
    // Called after each frame written with the count so far (may throw to stop).
    std::function<void(int64_t written)> on_frame;
};

struct PassResult {
    int64_t written = 0;
    int64_t repeated = 0;  // output frames that showed the source frame before them again
    int64_t skipped = 0;   // source frames no output frame showed
};

// Throws av::MediaError on failure.
PassResult run_picture_pass(const PicturePass& pass);

}  // namespace tactline
