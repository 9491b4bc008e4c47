// Pixels of exported frames: bar and circle sizes in a 1920 x 1080 frame,
// text centred on its ink and cut at the left edge, the watermark's strength.
#include "export/opencv_renderer.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"

namespace tactline {
namespace {

constexpr RgbaF WHITE{1, 1, 1, 1};

std::filesystem::path font_path() {
    const auto installed = ExportFont::default_path();
    std::error_code ec;
    if (std::filesystem::exists(installed, ec)) return installed;
    return "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
}

struct Canvas {
    cv::Mat frame;
    ExportAssets assets;
    OpenCvRenderer renderer;
    Canvas(int width, int height, const std::filesystem::path& watermark = "/nonexistent.png",
           uint8_t grey = 0)
        : frame(height, width, CV_8UC3, cv::Scalar(grey, grey, grey)),
          assets(font_path(), watermark),
          renderer(frame, assets) {}
};

// Columns (or rows) of the lit pixels along one row (or column).
std::pair<int, int> lit_span(const cv::Mat& line) {
    cv::Mat grey;
    cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
    cv::Rect box = cv::boundingRect(grey > 0);
    return line.rows == 1 ? std::pair{box.x, box.x + box.width - 1}
                          : std::pair{box.y, box.y + box.height - 1};
}

TEST(OpenCvRenderer, PicturePointsMapToPixels) {
    Canvas c(1920, 1080);
    EXPECT_EQ(c.renderer.to_pixel(-16.0 / 9.0, 1.0), cv::Point(0, 0));
    EXPECT_EQ(c.renderer.to_pixel(0.0, 0.0), cv::Point(960, 540));
    EXPECT_EQ(c.renderer.to_pixel(16.0 / 9.0, -1.0), cv::Point(1920, 1080));
    EXPECT_EQ(c.renderer.text_pixel_size(3.8), 98);  // the counter's font in 1080 p
    cv::Mat empty;
    ExportAssets assets(font_path(), "/nonexistent.png");
    EXPECT_DOUBLE_EQ(OpenCvRenderer(empty, assets).video_aspect_ratio(), 16.0 / 9.0);
}

TEST(OpenCvRenderer, BarIs162By810PixelsAroundItsCentre) {
    Canvas c(1920, 1080);
    c.renderer.draw_vertical_bar(0.0, 0.3, 1.5, RgbaF{0.2f, 0.6f, 1.0f, 1.0f});
    // bw = 162, bh = 810: corners at centre -/+ 81 and 405, both included.
    EXPECT_EQ(lit_span(c.frame.row(540)), std::pair(960 - 81, 960 + 81));
    EXPECT_EQ(lit_span(c.frame.col(960)), std::pair(540 - 405, 540 + 405));
    // Opaque, in blue-green-red order, channels truncated from x 255.
    EXPECT_EQ(c.frame.at<cv::Vec3b>(540, 960), cv::Vec3b(255, 153, 51));
}

TEST(OpenCvRenderer, BarOffTheEdgeIsClipped) {
    Canvas c(320, 180);
    c.renderer.draw_vertical_bar(16.0 / 9.0, 0.3, 4.0, WHITE);  // half past the right edge
    const auto span = lit_span(c.frame.row(90));
    EXPECT_EQ(span.second, 319);
    EXPECT_EQ(lit_span(c.frame.col(319)), std::pair(0, 179));
}

TEST(OpenCvRenderer, CircleOfRadius07Is378PixelsIn1080p) {
    Canvas c(1920, 1080);
    c.renderer.draw_circle(0.0, 0.0, 0.7, WHITE);
    const auto row = lit_span(c.frame.row(540));
    EXPECT_NEAR(row.first, 960 - 378, 1);
    EXPECT_NEAR(row.second, 960 + 378, 1);
    EXPECT_EQ(c.frame.at<cv::Vec3b>(540, 960 + 376), cv::Vec3b(255, 255, 255));
    // The edge is anti-aliased: partial values exist along the rim.
    const cv::Vec3b rim = c.frame.at<cv::Vec3b>(540 - 378, 960);
    EXPECT_GT(rim[0] + c.frame.at<cv::Vec3b>(540 - 379, 960)[0], 0);
}

// Keeps what the renderer announces before painting a shape.
struct PaintRecorder : DrawingObserver {
    std::vector<std::pair<cv::Rect, OpaqueShape>> painted;
    void will_draw(const cv::Rect&) override {}
    void will_paint(const cv::Rect& area, const OpaqueShape& shape, const cv::Vec3b&) override {
        painted.emplace_back(area, shape);
    }
};

// The canvas skips converting what a shape covers and leaves what it does not
// touch: both must hold, pixel by pixel, for discs and bars as drawn.
TEST(OpenCvRenderer, ShapesPaintWhatTheyAnnounceAsCoveredAndNothingBeyond) {
    const struct {
        const char* what;
        bool disc;
        double x, y, size;
    } cases[] = {
        {"tiny disc", true, 0.0, 0.0, 0.01},
        {"12 px disc", true, 0.1, 0.1, 0.06},
        {"14 px disc", true, 0.0, 0.2, 0.07},
        {"16 px disc", true, -0.3, 0.0, 0.08},
        {"beat circle", true, 0.0, 0.0, 0.7},
        {"disc cut by two edges", true, 1.0, 0.9, 0.9},
        {"punch", true, 0.05, -0.03, 0.47},
        {"disc larger than the frame", true, 0.0, 0.0, 2.5},
        {"far off-frame disc over all of it", true, -40.0, 0.0, 45.0},
        {"bar", false, 0.31, 0.0, 0.3},
        {"bar cut by the edge", false, -1.0, 0.0, 0.27},
    };
    cv::Mat noise(800, 800, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat frame = noise.clone();
        ExportAssets assets(font_path(), "/nonexistent.png");
        PaintRecorder recorder;
        OpenCvRenderer renderer(frame, assets, &recorder);
        const RgbaF color{0.2f, 0.6f, 1.0f, 1.0f};
        const cv::Vec3b painted(255, 153, 51);
        if (c.disc) {
            renderer.draw_circle(c.x, c.y, c.size, color);
        } else {
            renderer.draw_vertical_bar(c.x, c.size, 1.4, color);
        }
        ASSERT_EQ(recorder.painted.size(), 1u);
        const auto& [area, shape] = recorder.painted.front();
        int covered = 0;
        for (int y = 0; y < frame.rows; ++y) {
            for (int x = 0; x < frame.cols; ++x) {
                const cv::Rect pixel(x, y, 1, 1);
                const cv::Vec3b now = frame.at<cv::Vec3b>(y, x);
                if (shape.covers(pixel)) {
                    ++covered;
                    ASSERT_EQ(now, painted) << x << "," << y;
                } else if (!shape.touches(pixel) || !area.contains({x, y})) {
                    ASSERT_EQ(now, noise.at<cv::Vec3b>(y, x)) << x << "," << y;
                }
            }
        }
        if (c.size >= 0.06) {
            EXPECT_GT(covered, 0);
        }
    }
}

TEST(OpenCvRenderer, TextIsCentredOnItsInkAndBlendedWithItsAlpha) {
    Canvas c(640, 360);
    c.renderer.draw_text("HI", 0.0, 0.0, 10.0, Rgba8{255, 255, 255, 230}, false);
    cv::Mat grey;
    cv::cvtColor(c.frame, grey, cv::COLOR_BGR2GRAY);
    const cv::Rect ink = cv::boundingRect(grey > 0);
    EXPECT_GT(ink.height, 50);  // 10 x 360 x 0.024 = 86 px font
    EXPECT_NEAR(ink.x + ink.width / 2.0, 320, 1.0);
    EXPECT_NEAR(ink.y + ink.height / 2.0, 180, 1.0);
    // Inside a stroke the text's own alpha shows: 230 of 255 over black.
    double max_value = 0;
    cv::minMaxLoc(grey, nullptr, &max_value);
    EXPECT_EQ(max_value, 230);
}

TEST(OpenCvRenderer, TextAtTheLeftEdgeKeepsOnlyItsRightHalf) {
    Canvas whole(640, 360);
    whole.renderer.draw_text("MMMM", 0.0, 0.0, 6.0, Rgba8{255, 255, 255, 255}, true);
    Canvas cut(640, 360);
    cut.renderer.draw_text("MMMM", -16.0 / 9.0, 0.0, 6.0, Rgba8{255, 255, 255, 255}, true);
    auto box = [](const cv::Mat& frame) {
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        return cv::boundingRect(grey > 0);
    };
    const cv::Rect w = box(whole.frame);
    // The ink's left edge lands floor(width / 2) pixels left of column 0: what
    // remains is exactly the right part of the same ink, nothing else.
    const int half = w.width / 2;
    const int kept = w.width - half;
    const cv::Rect right_part(w.x + half, 0, kept, 360);
    const cv::Rect at_edge(0, 0, kept, 360);
    EXPECT_EQ(cv::norm(whole.frame(right_part), cut.frame(at_edge), cv::NORM_INF), 0);
    EXPECT_EQ(cv::countNonZero(cut.frame(cv::Rect(kept, 0, 640 - kept, 360)).reshape(1)), 0);
    EXPECT_GT(cv::countNonZero(cut.frame(at_edge).reshape(1)), 0);
}

TEST(OpenCvRenderer, EmptyOrInklessTextDrawsNothing) {
    Canvas c(64, 36, "/nonexistent.png", 7);
    c.renderer.draw_text("", 0, 0, 5.0, Rgba8{255, 255, 255, 255}, false);
    c.renderer.draw_text("   ", 0, 0, 5.0, Rgba8{255, 255, 255, 255}, false);
    c.renderer.draw_text("X", 0, 0, 0.01, Rgba8{255, 255, 255, 255}, false);  // below one pixel
    EXPECT_EQ(cv::countNonZero(c.frame.reshape(1) != 7), 0);
}

TEST(OpenCvRenderer, WatermarkBlendsAtOneFifthOfItsAlpha) {
    test::TempDir dir;
    // Left half opaque white, right half half-transparent white.
    cv::Mat image(110, 150, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    image(cv::Rect(75, 0, 75, 110)).setTo(cv::Scalar(255, 255, 255, 128));
    ASSERT_TRUE(cv::imwrite((dir / "wm.png").string(), image));

    Canvas c(320, 180, dir / "wm.png", 100);
    c.renderer.draw_watermark();
    // 1.5 x 1.1 picture heights: 270 x 198, centred and cut at top and bottom.
    EXPECT_EQ(lit_span(c.frame.row(90) != 100), std::pair(160 - 135, 160 + 134));
    EXPECT_EQ(c.frame.at<cv::Vec3b>(90, 100)[0], static_cast<int>(0.2 * 255 + 0.8 * 100));
    const double a = 128 / 255.0 * 0.2;
    EXPECT_EQ(c.frame.at<cv::Vec3b>(90, 250)[0], static_cast<int>(a * 255 + (1 - a) * 100));
    EXPECT_EQ(c.frame.at<cv::Vec3b>(0, 100)[0], 131);  // top row covered
    EXPECT_EQ(c.frame.at<cv::Vec3b>(90, 10)[0], 100);  // outside the box
}

TEST(OpenCvRenderer, MissingWatermarkIsReportedOnceAndLeavesTheFrame) {
    test::LogCapture log;
    Canvas c(64, 36, "/nonexistent/watermark.png", 50);
    c.renderer.draw_watermark();
    OpenCvRenderer(c.frame, c.assets).draw_watermark();
    int reports = 0;
    for (const auto& line : log.lines()) {
        if (line.find("❌ Error de marca de agua en exportación: No se pudo cargar "
                      "'/nonexistent/watermark.png'") != std::string::npos) {
            ++reports;
        }
    }
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(cv::countNonZero(c.frame.reshape(1) != 50), 0);
}

}  // namespace
}  // namespace tactline
