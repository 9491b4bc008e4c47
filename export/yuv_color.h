#pragma once
// 8-bit 4:2:0 pictures as the decoder and the encoder hold them, and the
// conversions between their colours and blue-green-red.
#include <cstdint>

namespace tactline {

// Three planes; the chroma planes have half the width and height, rounded up.
struct YuvPlanes {
    uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int linesize[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
};

// The colour matrix of a picture: the luma weights of red and blue and whether
// the values use the full 0..255 range or the video range (16..235/240).
struct YuvMatrix {
    double kr = 0.299;
    double kb = 0.114;
    bool full_range = false;

    static YuvMatrix bt601(bool full_range = false) { return {0.299, 0.114, full_range}; }
    static YuvMatrix bt709(bool full_range = false) { return {0.2126, 0.0722, full_range}; }
    static YuvMatrix bt2020(bool full_range = false) { return {0.2627, 0.0593, full_range}; }
};

// Y, U, V of one colour, unrounded (U and V centred on 128).
struct YuvValue {
    double y = 0.0;
    double u = 128.0;
    double v = 128.0;
};

// Integer coefficients of one matrix, for the per-pixel loops.
class YuvConverter {
public:
    explicit YuvConverter(const YuvMatrix& matrix = {});

    YuvValue to_yuv(double b, double g, double r) const;

    // Converts the rectangle [x0, x1) x [y0, y1) of `planes` into `bgr`
    // (3 bytes a pixel, `bgr_stride` bytes a row, addressed with the same
    // x and y), each pixel taking the chroma sample it lies on. x0 and y0
    // must be even.
    void to_bgr(const YuvPlanes& planes, int x0, int y0, int x1, int y1, uint8_t* bgr,
                int bgr_stride) const;
    // The reverse; each chroma sample becomes the mean of its pixels.
    void from_bgr(const uint8_t* bgr, int bgr_stride, int x0, int y0, int x1, int y1,
                  YuvPlanes& planes) const;

private:
    YuvMatrix matrix_;
    // YUV -> BGR, 16.16 fixed point.
    int y_scale_, y_offset_, v_to_r_, u_to_g_, v_to_g_, u_to_b_;
    // BGR -> YUV, 16.16 fixed point, before the offsets.
    int r_y_, g_y_, b_y_, r_u_, g_u_, b_u_, r_v_, g_v_, b_v_;
};

}  // namespace tactline
