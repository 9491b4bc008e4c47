#pragma once
// Phase 1 of an export: every frame of the source in [first, end) decoded,
// the overlays drawn on it, encoded once as H.264 into the picture file.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "export/export_frame_overlays.h"
#include "export/h264_writer.h"
#include "export/opencv_renderer.h"
#include "export/video_source.h"

namespace tactline {

struct PicturePass {
    VideoSource& source;
    ExportFrameOverlays& overlays;
    ExportAssets& assets;
    std::filesystem::path picture_path;
    H264Settings h264;
    int64_t first_frame = 0;
    int64_t end_frame = 0;  // exclusive
    // Called after each frame written with the count so far (may throw to stop).
    std::function<void(int64_t written)> on_frame;
};

// Returns the number of frames written. Throws av::ExportError on failure.
int64_t run_picture_pass(const PicturePass& pass);

}  // namespace tactline
