/*
 * Turns a colour matrix into 16.16 fixed-point coefficients once, so that the per-pixel loops
 * between 4:2:0 planes and BGR use only integer multiplies, adds and shifts. to_yuv() stays in
 * floating point, for single colours. to_bgr() scales each luma value and adds the chroma terms it
 * shares with its pair. from_bgr() writes luma per pixel, then sets each chroma sample to the mean
 * over the pixels of its 2 x 2 block that lie inside the rectangle.
 */
#include "export/yuv_color.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tactline {
namespace {

// ONE is 1.0 in 16.16; adding HALF before the shift by 16 rounds to the nearest integer.
constexpr int ONE = 1 << 16;
constexpr int HALF = 1 << 15;

// Example: 255/219 = 1.16438 becomes 76309.
int fixed(double v) { return static_cast<int>(std::lround(v * ONE)); }

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

YuvConverter::YuvConverter(const YuvMatrix& matrix) : matrix_(matrix) {
    const double kr = matrix.kr, kb = matrix.kb, kg = 1.0 - kr - kb;
    // Video range: luma spans 219 steps from 16, chroma 224 steps around 128.
    const double ys = matrix.full_range ? 1.0 : 255.0 / 219.0;
    const double cs = matrix.full_range ? 1.0 : 255.0 / 224.0;
    y_scale_ = fixed(ys);
    y_offset_ = matrix.full_range ? 0 : 16;
    // For BT.601 video range: 255/224 x 2 x 0.701 = 1.596, which becomes 104597.
    v_to_r_ = fixed(cs * 2.0 * (1.0 - kr));
    // Green draws on both chroma values; to_bgr() subtracts both terms.
    u_to_g_ = fixed(cs * 2.0 * (1.0 - kb) * kb / kg);
    v_to_g_ = fixed(cs * 2.0 * (1.0 - kr) * kr / kg);
    u_to_b_ = fixed(cs * 2.0 * (1.0 - kb));

    // The reverse factors squeeze 0..255 into the video range.
    const double yr = matrix.full_range ? 1.0 : 219.0 / 255.0;
    const double cr = matrix.full_range ? 1.0 : 224.0 / 255.0;
    r_y_ = fixed(kr * yr);
    g_y_ = fixed(kg * yr);
    b_y_ = fixed(kb * yr);
    // These divisors keep U and V within half a unit of the centre before the range factor is
    // applied.
    const double u_div = 2.0 * (1.0 - kb), v_div = 2.0 * (1.0 - kr);
    r_u_ = fixed(-kr / u_div * cr);
    g_u_ = fixed(-kg / u_div * cr);
    b_u_ = fixed((1.0 - kb) / u_div * cr);
    r_v_ = fixed((1.0 - kr) / v_div * cr);
    g_v_ = fixed(-kg / v_div * cr);
    b_v_ = fixed(-kb / v_div * cr);
}

YuvValue YuvConverter::to_yuv(double b, double g, double r) const {
    const double kr = matrix_.kr, kb = matrix_.kb, kg = 1.0 - kr - kb;
    const double yr = matrix_.full_range ? 1.0 : 219.0 / 255.0;
    const double cr = matrix_.full_range ? 1.0 : 224.0 / 255.0;
    // Example: white (255, 255, 255) in video range gives luma 255, so Y = 16 + 219 = 235 and U =
    // V = 128.
    const double luma = kr * r + kg * g + kb * b;
    return {(matrix_.full_range ? 0.0 : 16.0) + luma * yr,
            128.0 + (b - luma) / (2.0 * (1.0 - kb)) * cr,
            128.0 + (r - luma) / (2.0 * (1.0 - kr)) * cr};
}

void YuvConverter::to_bgr(const YuvPlanes& planes, int x0, int y0, int x1, int y1, uint8_t* bgr,
                          int bgr_stride) const {
    for (int y = y0; y < y1; ++y) {
        const uint8_t* yrow = planes.data[0] + static_cast<ptrdiff_t>(y) * planes.linesize[0];
        // In 4:2:0, rows 2n and 2n+1 share chroma row n.
        const uint8_t* urow = planes.data[1] + static_cast<ptrdiff_t>(y / 2) * planes.linesize[1];
        const uint8_t* vrow = planes.data[2] + static_cast<ptrdiff_t>(y / 2) * planes.linesize[2];
        uint8_t* out = bgr + static_cast<ptrdiff_t>(y) * bgr_stride + 3 * x0;
        // Two pixels share a chroma sample (x0 is even): its terms are worked out once.
        for (int x = x0; x < x1; x += 2) {
            const int u = urow[x / 2] - 128;
            const int v = vrow[x / 2] - 128;
            const int to_b = u_to_b_ * u;
            const int to_g = -u_to_g_ * u - v_to_g_ * v;
            const int to_r = v_to_r_ * v;
            // The pair has one pixel when x1 is odd and this is the last column.
            const int pair = std::min(2, x1 - x);
            for (int k = 0; k < pair; ++k, out += 3) {
                // HALF is folded into the luma term, so each channel's shift rounds.
                const int l = (yrow[x + k] - y_offset_) * y_scale_ + HALF;
                // Bytes go out as B, G, R; the clamp catches video-range values that overshoot
                // 0..255.
                out[0] = clamp_byte((l + to_b) >> 16);
                out[1] = clamp_byte((l + to_g) >> 16);
                out[2] = clamp_byte((l + to_r) >> 16);
            }
        }
    }
}

void YuvConverter::from_bgr(const uint8_t* bgr, int bgr_stride, int x0, int y0, int x1, int y1,
                            YuvPlanes& planes) const {
    // Includes the video-range offset of 16 and the rounding half.
    const int luma_offset = (matrix_.full_range ? 0 : 16) * ONE + HALF;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* in = bgr + static_cast<ptrdiff_t>(y) * bgr_stride + 3 * x0;
        uint8_t* yrow = planes.data[0] + static_cast<ptrdiff_t>(y) * planes.linesize[0];
        for (int x = x0; x < x1; ++x, in += 3) {
            yrow[x] = clamp_byte((r_y_ * in[2] + g_y_ * in[1] + b_y_ * in[0] + luma_offset) >> 16);
        }
    }
    // Chroma rows run from y0/2 up to y1/2 rounded up, so an odd bottom edge still writes its last
    // chroma row.
    for (int cy = y0 / 2; cy < (y1 + 1) / 2; ++cy) {
        uint8_t* urow = planes.data[1] + static_cast<ptrdiff_t>(cy) * planes.linesize[1];
        uint8_t* vrow = planes.data[2] + static_cast<ptrdiff_t>(cy) * planes.linesize[2];
        // rows is 1 at an odd bottom edge: y1 = 7 and cy = 3 give 7 - 6 = 1.
        const int rows = std::min(2, y1 - 2 * cy);
        for (int cx = x0 / 2; cx < (x1 + 1) / 2; ++cx) {
            const int cols = std::min(2, x1 - 2 * cx);
            int b = 0, g = 0, r = 0;
            if (rows == 2 && cols == 2) {
                // 6 * cx is 3 bytes times the block's first column, 2 * cx.
                const uint8_t* top = bgr + static_cast<ptrdiff_t>(2 * cy) * bgr_stride + 6 * cx;
                const uint8_t* bottom = top + bgr_stride;
                b = top[0] + top[3] + bottom[0] + bottom[3];
                g = top[1] + top[4] + bottom[1] + bottom[4];
                r = top[2] + top[5] + bottom[2] + bottom[5];
            } else {
                for (int dy = 0; dy < rows; ++dy) {
                    const uint8_t* in =
                        bgr + static_cast<ptrdiff_t>(2 * cy + dy) * bgr_stride + 6 * cx;
                    for (int dx = 0; dx < cols; ++dx, in += 3) {
                        b += in[0];
                        g += in[1];
                        r += in[2];
                    }
                }
            }
            const int n = rows * cols;
            // These are sums over n pixels, so dividing by n gives the mean.
            const int u_sum = r_u_ * r + g_u_ * g + b_u_ * b;
            const int v_sum = r_v_ * r + g_v_ * g + b_v_ * b;
            // A whole 2 x 2 sample, nearly always: a division by a constant
            // 4 costs a shift, by a variable a slow divide.
            const int u = n == 4 ? u_sum / 4 : u_sum / n;
            const int v = n == 4 ? v_sum / 4 : v_sum / n;
            // Adds the 128 centre and the rounding half back in before the shift.
            urow[cx] = clamp_byte((u + 128 * ONE + HALF) >> 16);
            vrow[cx] = clamp_byte((v + 128 * ONE + HALF) >> 16);
        }
    }
}

}  // namespace tactline
