#include "export/picture_pass.h"

#include <optional>

#include "export/overlay_canvas.h"
#include "export/yuv_watermark.h"
#include "render/watermark_constants.h"

namespace tactline {
namespace {

YuvMatrix matrix_of(const AVFrame& frame) {
    const bool full = frame.color_range == AVCOL_RANGE_JPEG;
    switch (frame.colorspace) {
        case AVCOL_SPC_BT709:
            return YuvMatrix::bt709(full);
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return YuvMatrix::bt2020(full);
        default:
            return YuvMatrix::bt601(full);
    }
}

// Turns decoded frames into writable 8-bit 4:2:0 pictures of our own: copied
// when they already are, through the scaler otherwise.
class PictureFormat {
public:
    AVFrame& prepare(AVFrame& decoded) {
        if (decoded.format == AV_PIX_FMT_YUVJ420P) {
            decoded.format = AV_PIX_FMT_YUV420P;
            decoded.color_range = AVCOL_RANGE_JPEG;
        }
        if (decoded.format == AV_PIX_FMT_YUV420P) {
            // The decoder keeps the picture to predict later ones from, so the
            // drawing goes on our own copy. One buffer serves the whole run (the
            // encoder is done with it once it has taken a frame), sparing the
            // allocation and page faults of a fresh buffer for every frame.
            if (!copy_) copy_ = allocate_like(decoded);
            av::check(av_frame_make_writable(copy_.get()), "out of memory");
            av::check(av_frame_copy(copy_.get(), &decoded), "cannot copy the picture");
            av::check(av_frame_copy_props(copy_.get(), &decoded), "out of memory");
            return *copy_;
        }
        if (!converted_) {
            converted_ = allocate_like(decoded);
            scaler_.reset(sws_getContext(decoded.width, decoded.height,
                                         static_cast<AVPixelFormat>(decoded.format), decoded.width,
                                         decoded.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                         nullptr, nullptr));
            if (!scaler_) throw av::ExportError("cannot convert the video's pictures");
        }
        av::check(av_frame_make_writable(converted_.get()), "out of memory");
        sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0, decoded.height,
                  converted_->data, converted_->linesize);
        converted_->color_range = AVCOL_RANGE_MPEG;
        converted_->colorspace = AVCOL_SPC_UNSPECIFIED;
        return *converted_;
    }

private:
    static av::FramePtr allocate_like(const AVFrame& picture) {
        av::FramePtr frame = av::make_frame();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = picture.width;
        frame->height = picture.height;
        av::check(av_frame_get_buffer(frame.get(), 0), "out of memory");
        return frame;
    }

    av::FramePtr copy_;
    av::FramePtr converted_;
    av::SwsPtr scaler_;
};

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

int64_t run_picture_pass(const PicturePass& pass) {
    if (pass.first_frame > 0) pass.source.seek_to_frame(pass.first_frame);
    PictureFormat format;
    OverlayCanvas canvas;
    std::optional<H264Writer> writer;
    std::optional<YuvConverter> converter;
    YuvWatermark watermark;
    int64_t written = 0;
    int64_t n = 0;
    while (AVFrame* decoded = pass.source.next(n)) {
        if (n >= pass.end_frame) break;
        if (writer &&
            (decoded->width != canvas.bgr().cols || decoded->height != canvas.bgr().rows)) {
            throw av::ExportError("the video's picture size changes at frame " + std::to_string(n));
        }
        AVFrame& picture = format.prepare(*decoded);
        YuvPlanes planes = planes_of(picture);
        if (!writer) {
            writer.emplace(pass.picture_path.string(), picture, pass.source.frame_rate(),
                           pass.source.sample_aspect_ratio(), pass.h264);
            converter.emplace(matrix_of(picture));
            canvas.begin_frame(planes, *converter);
            OpenCvRenderer probe(canvas.bgr(), pass.assets);
            if (const auto placement = probe.watermark_placement()) {
                watermark = YuvWatermark(*placement->image, placement->top_left, planes.width,
                                         planes.height, WATERMARK_OPACITY, *converter);
            }
        }
        canvas.begin_frame(planes, *converter);
        OpenCvRenderer renderer(canvas.bgr(), pass.assets, &canvas);
        // The watermark goes over everything drawn before it, so those areas
        // are back in the planes first.
        pass.overlays.draw_frame(n, renderer, [&] {
            canvas.flush();
            watermark.blend(planes);
        });
        canvas.flush();
        writer->write(picture, written);
        ++written;
        if (pass.on_frame) pass.on_frame(written);
    }
    if (!writer) throw av::ExportError("the video has no frame to export");
    writer->finish();
    return written;
}

}  // namespace tactline
