// Drawing on the decoded YUV picture: the overlays land as they would on the
// whole picture converted to BGR and back, the watermark blended in YUV
// matches the BGR blend, and every block no overlay touches keeps its bytes.
#include "export/overlay_canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "export/opencv_renderer.h"
#include "export/yuv_watermark.h"
#include "render/watermark_constants.h"

namespace tactline {
namespace {

constexpr int W = 320;
constexpr int H = 240;

// Owned 4:2:0 planes.
struct Picture {
    int width, height;
    std::vector<uint8_t> y, u, v;
    explicit Picture(int w = W, int h = H)
        : width(w),
          height(h),
          y(static_cast<size_t>(w) * h),
          u(static_cast<size_t>(w / 2) * (h / 2)),
          v(static_cast<size_t>(w / 2) * (h / 2)) {}
    YuvPlanes planes() {
        YuvPlanes p;
        p.data[0] = y.data();
        p.data[1] = u.data();
        p.data[2] = v.data();
        p.linesize[0] = width;
        p.linesize[1] = p.linesize[2] = width / 2;
        p.width = width;
        p.height = height;
        return p;
    }
};

// Mid-tone colour gradients in every direction: in gamut, so the whole
// picture survives the reference's round trip through BGR.
Picture gradient(const YuvConverter& converter, int w = W, int h = H) {
    cv::Mat bgr(h, w, CV_8UC3);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            bgr.at<cv::Vec3b>(r, c) = {static_cast<uint8_t>(60 + c * 120 / w),
                                       static_cast<uint8_t>(60 + r * 120 / h),
                                       static_cast<uint8_t>(90 + (r + c) * 60 / (w + h))};
        }
    }
    Picture p(w, h);
    YuvPlanes planes = p.planes();
    converter.from_bgr(bgr.data, static_cast<int>(bgr.step), 0, 0, w, h, planes);
    return p;
}

// Overlays that blend, paint whole blocks, cover one another and cross the
// frame's edges.
struct Scene {
    const char* name;
    void (*draw)(OverlayRenderer&);
};

const Scene SCENES[] = {
    {"text, bar and disc apart",
     [](OverlayRenderer& r) {
         r.draw_text("01:00:00:12", -1.0, 0.8, 2.6, Rgba8{255, 220, 100, 255}, true);
         r.draw_vertical_bar(0.9, 0.3, 1.4, RgbaF{0.2f, 0.6f, 1.0f, 1.0f});
         r.draw_circle(-0.2, -0.3, 0.25, RgbaF{0.58f, 0.0f, 0.83f, 1.0f});
     }},
    {"a large disc over a bar, text over both",
     [](OverlayRenderer& r) {
         r.draw_vertical_bar(0.1, 0.3, 1.4, RgbaF{0.2f, 0.6f, 1.0f, 1.0f});
         r.draw_circle(0.0, 0.0, 0.9, RgbaF{1.0f, 1.0f, 1.0f, 1.0f});
         r.draw_text("12 | 3", 0.05, 0.1, 3.8, Rgba8{40, 40, 40, 230}, false);
     }},
    {"shapes cut by the frame's edges",
     [](OverlayRenderer& r) {
         r.draw_circle(1.2, 0.9, 0.6, RgbaF{0.9f, 0.8f, 0.5f, 1.0f});
         r.draw_vertical_bar(-1.31, 0.37, 3.0, RgbaF{0.5f, 0.3f, 0.8f, 1.0f});
         r.draw_circle(-0.5, -1.0, 0.33, RgbaF{0.1f, 0.9f, 0.3f, 1.0f});
     }},
};

int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

TEST(OverlayCanvas, DrawsAsTheWholePictureWouldAndLeavesTheRestByteForByte) {
    ExportAssets assets;
    for (const Scene& scene : SCENES) {
        for (const YuvMatrix& matrix : {YuvMatrix::bt601(), YuvMatrix::bt709(true)}) {
            SCOPED_TRACE(scene.name);
            SCOPED_TRACE(matrix.full_range ? "BT.709 full range" : "BT.601 video range");
            const YuvConverter converter(matrix);
            const Picture original = gradient(converter);

            // The reference: the whole picture to BGR, drawn on, and back.
            Picture whole = original;
            YuvPlanes whole_planes = whole.planes();
            cv::Mat bgr(H, W, CV_8UC3);
            converter.to_bgr(whole_planes, 0, 0, W, H, bgr.data, static_cast<int>(bgr.step));
            OpenCvRenderer reference(bgr, assets);
            scene.draw(reference);
            reference.draw_watermark();
            converter.from_bgr(bgr.data, static_cast<int>(bgr.step), 0, 0, W, H, whole_planes);

            // The export's way: blocks on demand, the watermark in YUV.
            Picture drawn = original;
            YuvPlanes planes = drawn.planes();
            OverlayCanvas canvas;
            canvas.begin_frame(planes, converter);
            OpenCvRenderer renderer(canvas.bgr(), assets, &canvas);
            scene.draw(renderer);
            canvas.flush();
            const auto placement = renderer.watermark_placement();
            ASSERT_TRUE(placement);
            YuvWatermark(*placement->image, placement->top_left, W, H, WATERMARK_OPACITY, converter)
                .blend(planes);

            EXPECT_LT(canvas.converted_pixels(), W * H / 2) << "only the touched blocks";
            EXPECT_LE(max_difference(drawn.y, whole.y), 2);
            EXPECT_LE(max_difference(drawn.u, whole.u), 2);
            EXPECT_LE(max_difference(drawn.v, whole.v), 2);

            // The bottom-right corner: below the watermark's letters, clear of every overlay.
            for (int r = 0; r < 8; ++r) {
                for (int c = 0; c < 40; ++c) {
                    const size_t i = static_cast<size_t>(212 + r) * W + 280 + c;
                    ASSERT_EQ(drawn.y[i], original.y[i]) << r << "," << c;
                }
            }
        }
    }
}

TEST(OverlayCanvas, ConvertsOnlyTheRimOfALargeDisc) {
    // The beat circle's size in a 1080 p picture.
    const int w = 1920, h = 1080;
    const YuvConverter converter(YuvMatrix::bt709());
    Picture picture = gradient(converter, w, h);
    YuvPlanes planes = picture.planes();
    ExportAssets assets;
    OverlayCanvas canvas;
    canvas.begin_frame(planes, converter);
    OpenCvRenderer renderer(canvas.bgr(), assets, &canvas);
    renderer.draw_circle(0.0, 0.0, 0.7, RgbaF{1.0f, 1.0f, 1.0f, 1.0f});  // 378 px radius
    canvas.flush();
    const double disc_area = 3.14159 * 378 * 378;
    EXPECT_LT(static_cast<double>(canvas.converted_pixels()), disc_area / 6);
    // Its inside holds white as a converted block would.
    const YuvValue white = converter.to_yuv(255, 255, 255);
    EXPECT_EQ(picture.y[static_cast<size_t>(h / 2) * w + w / 2], std::lround(white.y));
    EXPECT_EQ(picture.u[static_cast<size_t>(h / 4) * (w / 2) + w / 4], std::lround(white.u));
    EXPECT_EQ(picture.v[static_cast<size_t>(h / 4) * (w / 2) + w / 4], std::lround(white.v));
}

TEST(YuvConverter, PutsWhiteAndRedAtTheVideoRangeLimits) {
    const YuvConverter converter(YuvMatrix::bt709());
    const YuvValue white = converter.to_yuv(255, 255, 255);
    EXPECT_NEAR(white.y, 235.0, 1e-9);
    EXPECT_NEAR(white.u, 128.0, 1e-9);
    const YuvValue red = converter.to_yuv(0, 0, 255);  // blue, green, red
    EXPECT_NEAR(red.v, 240.0, 1e-9);
}

}  // namespace
}  // namespace tactline
