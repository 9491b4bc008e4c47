/*
 * Converts decoded FFmpeg frames into two forms: an upright, even-sized 8-bit 4:2:0 frame for
 * export (UprightPicture) and a packed upright BGR image for display (BgrPicture). Both build
 * their swscale context through make_scaler when first needed and keep the source's matrix and
 * range. UprightPicture first copies or converts into a staging frame in coded orientation and
 * pads odd sizes. It then turns each plane with rotate_plane into a second frame. Buffers are
 * reused across calls while sizes match, so a returned picture is valid only until the next
 * convert.
 */
#include "media/picture.h"

#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tactline {
namespace {

// Maps an AVColorSpace matrix to a swscale coefficient set. Both BT.2020 variants share one set,
// and every other matrix, unspecified included, falls back to BT.601.
int sws_colorspace_of(int matrix) {
    switch (matrix) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        default:
            return SWS_CS_ITU601;
    }
}

// Full range when the frame is tagged so, or when its format is one of the YUVJ formats, which
// imply full range even with color_range unset.
bool full_range(const AVFrame& frame) {
    return frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P ||
           frame.format == AV_PIX_FMT_YUVJ422P || frame.format == AV_PIX_FMT_YUVJ444P;
}

// Only these formats are copied plane by plane into staging; every other format goes through
// swscale.
bool plain_420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

av::FramePtr allocate_420(int width, int height) {
    av::FramePtr frame = av::make_frame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    // Alignment 0 lets FFmpeg choose, so linesize may exceed width and every copy below steps by
    // linesize.
    av::check(av_frame_get_buffer(frame.get(), 0), "out of memory");
    return frame;
}

// A scaler that changes only the pixel format: same matrix, same range.
av::SwsPtr make_scaler(const AVFrame& decoded, AVPixelFormat target, int matrix, bool rgb_out) {
    av::SwsPtr scaler(sws_getContext(
        decoded.width, decoded.height, static_cast<AVPixelFormat>(decoded.format), decoded.width,
        decoded.height, target, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler) throw av::MediaError("cannot convert the video's pictures");
    // The same coefficients go on both sides, so only the pixel layout changes. The output range
    // follows the source for YUV, but RGB output is always full range (1). Brightness 0 and
    // contrast and saturation 1 << 16 (1.0 in 16.16 fixed point) leave the picture as it is.
    const int* coefficients = sws_getCoefficients(sws_colorspace_of(matrix));
    const int src_range = full_range(decoded) ? 1 : 0;
    sws_setColorspaceDetails(scaler.get(), coefficients, src_range, coefficients,
                             rgb_out ? 1 : src_range, 0, 1 << 16, 1 << 16);
    return scaler;
}

}  // namespace

// Each source pixel (x, y) is copied to its turned place. For example, at 90 with height 4, pixel
// (0, 0) lands at column 3, row 0: the top-left goes to the top-right. Any rotation other than 90,
// 180 or 270 copies the plane unturned. For 90 and 270, dst must be height columns wide and width
// rows tall.
void rotate_plane(const uint8_t* src, int src_linesize, int width, int height, uint8_t* dst,
                  int dst_linesize, int rotation, int bytes_per_pixel) {
    const int bpp = bytes_per_pixel;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * src_linesize;
        for (int x = 0; x < width; ++x) {
            int dx = x, dy = y;
            if (rotation == 90) {
                dx = height - 1 - y;
                dy = x;
            } else if (rotation == 180) {
                dx = width - 1 - x;
                dy = height - 1 - y;
            } else if (rotation == 270) {
                dx = y;
                dy = width - 1 - x;
            }
            std::memcpy(dst + static_cast<ptrdiff_t>(dy) * dst_linesize + dx * bpp, row + x * bpp,
                        static_cast<size_t>(bpp));
        }
    }
}

UprightPicture::UprightPicture(const VideoProbe& probe)
    : rotation_(probe.rotation), colour_(effective_colour(probe.colour, probe.height)) {
    // Sizes are rounded up to even, as to_staging pads them, and swapped for a quarter turn. A
    // 1919x1080 probe at 90 gives 1080x1920.
    const int even_w = probe.width + (probe.width & 1);
    const int even_h = probe.height + (probe.height & 1);
    width_ = rotation_ % 180 == 0 ? even_w : even_h;
    height_ = rotation_ % 180 == 0 ? even_h : even_w;
}

void UprightPicture::to_staging(const AVFrame& decoded) {
    const int w = decoded.width;
    const int h = decoded.height;
    const int even_w = w + (w & 1);
    const int even_h = h + (h & 1);
    // The staging frame is reallocated only when the even size changes. A reused one is made
    // writable first, because a consumer may still hold a reference to it.
    if (!staging_ || staging_->width != even_w || staging_->height != even_h) {
        staging_ = allocate_420(even_w, even_h);
    }
    av::check(av_frame_make_writable(staging_.get()), "out of memory");
    AVFrame& out = *staging_;
    if (plain_420(decoded.format)) {
        // The decoder keeps its picture to predict later ones from: the drawing goes on a copy.
        for (int p = 0; p < 3; ++p) {
            // Chroma planes are half size rounded up: a 7-pixel-wide luma row has a 4-pixel chroma
            // row.
            const int pw = p == 0 ? w : (w + 1) / 2;
            const int ph = p == 0 ? h : (h + 1) / 2;
            for (int y = 0; y < ph; ++y) {
                std::memcpy(out.data[p] + static_cast<ptrdiff_t>(y) * out.linesize[p],
                            decoded.data[p] + static_cast<ptrdiff_t>(y) * decoded.linesize[p],
                            static_cast<size_t>(pw));
            }
        }
    } else {
        // The scaler is built once per input pixel format and kept while the format stays.
        if (!scaler_ || scaler_format_ != decoded.format) {
            scaler_ = make_scaler(decoded, AV_PIX_FMT_YUV420P, colour_.matrix, false);
            scaler_format_ = decoded.format;
        }
        sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0, h, out.data, out.linesize);
    }
    // Odd sizes: the last column and row repeated, so no edge of another colour appears.
    if (w & 1) {
        for (int y = 0; y < h; ++y) {
            uint8_t* row = out.data[0] + static_cast<ptrdiff_t>(y) * out.linesize[0];
            // This writes the padding column at index w, which exists because staging is even_w
            // wide. Only luma needs it: (w + 1) / 2 already equals even_w / 2 for chroma.
            row[w] = row[w - 1];
        }
    }
    if (h & 1) {
        std::memcpy(out.data[0] + static_cast<ptrdiff_t>(h) * out.linesize[0],
                    out.data[0] + static_cast<ptrdiff_t>(h - 1) * out.linesize[0],
                    static_cast<size_t>(even_w));
    }
    // Recorded on staging so that convert can carry the range to the rotated frame and into
    // colour_.range.
    out.color_range = full_range(decoded) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

AVFrame& UprightPicture::convert(const AVFrame& decoded) {
    to_staging(decoded);
    AVFrame* result = staging_.get();
    if (rotation_ != 0) {
        const int w = staging_->width;
        const int h = staging_->height;
        // A quarter turn swaps the dimensions. Chroma here is exactly half, because staging is
        // always even, so w / 2 needs no rounding.
        const int uw = rotation_ == 180 ? w : h;
        const int uh = rotation_ == 180 ? h : w;
        if (!upright_ || upright_->width != uw || upright_->height != uh) {
            upright_ = allocate_420(uw, uh);
        }
        av::check(av_frame_make_writable(upright_.get()), "out of memory");
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? w : w / 2;
            const int ph = p == 0 ? h : h / 2;
            rotate_plane(staging_->data[p], staging_->linesize[p], pw, ph, upright_->data[p],
                         upright_->linesize[p], rotation_, 1);
        }
        upright_->color_range = staging_->color_range;
        result = upright_.get();
    }
    // The size is refreshed from each result rather than kept from the probe.
    width_ = result->width;
    height_ = result->height;
    // The stored description, with untagged parts filled in, is stamped on the returned frame. The
    // range goes the other way, from the frame into colour_.
    result->colorspace = static_cast<AVColorSpace>(colour_.matrix);
    result->color_primaries = static_cast<AVColorPrimaries>(colour_.primaries);
    result->color_trc = static_cast<AVColorTransferCharacteristic>(colour_.transfer);
    colour_.range = result->color_range;
    return *result;
}

BgrPicture::BgrPicture(const VideoProbe& probe)
    : rotation_(probe.rotation), colour_(effective_colour(probe.colour, probe.height)) {}

const BgrImage& BgrPicture::convert(const AVFrame& decoded) {
    const int w = decoded.width;
    const int h = decoded.height;
    // Rebuilt also when the size changes, since the destination linesize w * 3 is tied to the
    // decoded width.
    if (!scaler_ || scaler_format_ != decoded.format || scaler_width_ != w || scaler_height_ != h) {
        scaler_ = make_scaler(decoded, AV_PIX_FMT_BGR24, colour_.matrix, true);
        scaler_format_ = decoded.format;
        scaler_width_ = w;
        scaler_height_ = h;
    }
    const bool turned = rotation_ != 0;
    // An unturned picture is scaled straight into the result. A turned one goes to coded_ first,
    // because rotate_plane cannot work in place.
    std::vector<uint8_t>& target = turned ? coded_ : image_.pixels;
    target.resize(static_cast<size_t>(w) * h * 3);
    uint8_t* dst[4] = {target.data(), nullptr, nullptr, nullptr};
    int dst_linesize[4] = {w * 3, 0, 0, 0};
    sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0, h, dst, dst_linesize);
    image_.width = rotation_ % 180 == 0 ? w : h;
    image_.height = rotation_ % 180 == 0 ? h : w;
    if (turned) {
        image_.pixels.resize(coded_.size());
        rotate_plane(coded_.data(), w * 3, w, h, image_.pixels.data(), image_.width * 3, rotation_,
                     3);
    }
    return image_;
}

}  // namespace tactline
