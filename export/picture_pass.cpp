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

// Turns decoded frames into writable 8-bit 4:2:0 pictures: in place when
// they already are, through the scaler otherwise.
class PictureFormat {
public:
    AVFrame& prepare(AVFrame& decoded) {
        if (decoded.format == AV_PIX_FMT_YUVJ420P) {
            decoded.format = AV_PIX_FMT_YUV420P;
            decoded.color_range = AVCOL_RANGE_JPEG;
        }
        if (decoded.format == AV_PIX_FMT_YUV420P) {
            // The decoder may still refer to the picture; drawing needs our own copy then.
            av::check(av_frame_make_writable(&decoded), "out of memory");
            return decoded;
        }
        if (!converted_) {
            converted_ = av::make_frame();
            converted_->format = AV_PIX_FMT_YUV420P;
            converted_->width = decoded.width;
            converted_->height = decoded.height;
            av::check(av_frame_get_buffer(converted_.get(), 0), "out of memory");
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
        } else if (picture.width != canvas.bgr().cols || picture.height != canvas.bgr().rows) {
            throw av::ExportError("the video's picture size changes at frame " + std::to_string(n));
        }
        canvas.begin_frame(planes, *converter);
        OpenCvRenderer renderer(canvas.bgr(), pass.assets,
                                [&canvas](const cv::Rect& area) { canvas.prepare(area); });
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
