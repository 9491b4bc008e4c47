/*
 * Steps output frame numbers from `first_frame`, fetches the source frame shown at each exact grid
 * time, converts it to the output format, and draws the overlays onto an `OverlayCanvas` through
 * an `OpenCvRenderer`. The watermark is blended in YUV when the overlays call back, and the
 * picture then goes to the writer. The converter and watermark are built once, from the first
 * frame's colour and size, and later frames must keep that size. The result counts frames written,
 * grid steps that reused the previous source frame, and the source's skipped frames.
 */
#include "export/picture_pass.h"

#include <optional>

#include "export/overlay_canvas.h"
#include "export/yuv_watermark.h"
#include "render/watermark_constants.h"

namespace tactline {
namespace {

// Full range means JPEG range. Unrecognised matrices fall back to BT.601.
YuvMatrix matrix_of(const ColourDescription& colour) {
    const bool full = colour.range == AVCOL_RANGE_JPEG;
    switch (colour.matrix) {
        case AVCOL_SPC_BT709:
            return YuvMatrix::bt709(full);
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return YuvMatrix::bt2020(full);
        default:
            return YuvMatrix::bt601(full);
    }
}

YuvPlanes planes_of(AVFrame& picture) {
    YuvPlanes planes;
    for (int i = 0; i < 3; ++i) {
        planes.data[i] = picture.data[i];
        planes.linesize[i] = picture.linesize[i];
    }
    planes.width = picture.width;
    planes.height = picture.height;
    return planes;
}

}  // namespace

PassResult run_picture_pass(const PicturePass& pass) {
    OverlayCanvas canvas;
    std::optional<YuvConverter> converter;
    YuvWatermark watermark;
    PassResult result;
    const double period = 1.0 / pass.frame_rate.value();
    int64_t previous_number = -1;
    // Without `end_frame`, the loop ends only when the source runs out.
    for (int64_t n = pass.first_frame; !pass.end_frame || n < *pass.end_frame; ++n) {
        // Exact grid times: n frames at num/den frames a second.
        const double t =
            static_cast<double>(n) * pass.frame_rate.den / static_cast<double>(pass.frame_rate.num);
        const DecodedFrame* shown = pass.source.frame_at(t);
        if (!shown) break;
        // Past the last frame once it has been shown for its whole duration.
        if (pass.source.at_end() && t > pass.source.end_of_current_s() - period / 8.0) break;
        if (shown->number == previous_number) ++result.repeated;
        previous_number = shown->number;

        AVFrame& picture = pass.format.convert(*shown->frame);
        YuvPlanes planes = planes_of(picture);
        // The first `begin_frame` sizes `bgr_` so the probe renderer knows the frame's dimensions
        // for the watermark's placement.
        if (!converter) {
            converter.emplace(matrix_of(pass.format.colour()));
            canvas.begin_frame(planes, *converter);
            OpenCvRenderer probe(canvas.bgr(), pass.assets);
            if (const auto placement = probe.watermark_placement()) {
                watermark = YuvWatermark(*placement->image, placement->top_left, planes.width,
                                         planes.height, WATERMARK_OPACITY, *converter);
            }
        } else if (planes.width != canvas.bgr().cols || planes.height != canvas.bgr().rows) {
            throw av::MediaError("the video's picture size changes at " +
                                 std::to_string(shown->time_s) + " s");
        }
        // Each frame starts fresh here, the first one included.
        canvas.begin_frame(planes, *converter);
        OpenCvRenderer renderer(canvas.bgr(), pass.assets, &canvas);
        // The watermark goes over everything drawn before it, so those areas
        // are back in the planes first.
        pass.overlays.draw_frame(n, renderer, [&] {
            canvas.flush();
            watermark.blend(planes);
        });
        // This writes back the overlays drawn after the watermark callback, or all of them if it
        // never ran.
        canvas.flush();
        // The index is the count before the increment, so frames are numbered 0, 1, 2 … without
        // gaps.
        pass.writer.write_picture(picture, result.written);
        ++result.written;
        if (pass.on_frame) pass.on_frame(result.written);
    }
    if (result.written == 0) throw av::MediaError("the video has no frame to export");
    result.skipped = pass.source.skipped();
    return result;
}

}  // namespace tactline
