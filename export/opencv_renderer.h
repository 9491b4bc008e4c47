#pragma once
// Overlays burnt into a decoded video frame: the drawing interface realised
// on an 8-bit BGR cv::Mat, with picture coordinates mapped to the frame's
// pixels so that a frame shows the overlays where the player shows them.
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <utility>

#include "export/drawing_observer.h"
#include "export/export_font.h"
#include "render/overlay_renderer.h"

namespace tactline {

// The watermark of one export run: read once, resized once per frame size;
// a failure to read it is reported once.
class ExportWatermark {
public:
    explicit ExportWatermark(std::filesystem::path image_path);

    // "watermark.png" of the resource directory.
    static std::filesystem::path default_path();

    // The image (4 channels, BGRA) at the given size, or null when it cannot
    // be read.
    const cv::Mat* sized(int width, int height);

private:
    std::filesystem::path image_path_;
    bool load_attempted_ = false;
    cv::Mat image_;  // BGRA as read
    cv::Mat resized_;
};

// What a run shares across its frames.
struct ExportAssets {
    ExportFont font;
    ExportWatermark watermark;

    ExportAssets() : font(ExportFont::default_path()), watermark(ExportWatermark::default_path()) {}
    ExportAssets(const std::filesystem::path& font_path, std::filesystem::path watermark_path)
        : font(font_path), watermark(std::move(watermark_path)) {}
};

// Where the watermark goes on a frame: the image at its size and its top-left pixel.
struct WatermarkPlacement {
    const cv::Mat* image = nullptr;  // BGRA
    cv::Point top_left;
};

// One per frame: wraps the frame (drawn on in place) and the run's assets.
// `observer`, when given, is told about every area of the frame (already
// clipped to it) just before that area is drawn on.
class OpenCvRenderer : public OverlayRenderer {
public:
    OpenCvRenderer(cv::Mat& frame, ExportAssets& assets, DrawingObserver* observer = nullptr);

    using OverlayRenderer::draw_text;
    void draw_text(const std::string& text, double x, double y, double scale, const Rgba8& color,
                   bool cacheable) override;
    void draw_circle(double cx, double cy, double r, const RgbaF& color) override;
    void draw_vertical_bar(double x_pos, double width, double height, const RgbaF& color) override;
    // Blends the watermark image over the picture's centre.
    void draw_watermark();
    // The watermark's image and place on this frame; nullopt when it cannot be read.
    std::optional<WatermarkPlacement> watermark_placement();

    double video_aspect_ratio() const { return aspect_; }
    // The pixel (column, row) of a picture point.
    cv::Point to_pixel(double x, double y) const;
    // The font size in pixels a text of `scale` is drawn with.
    int text_pixel_size(double scale) const;
    // The outline's width in pixels (at least one when outlines are on).
    int outline_pixels() const;

private:
    // Both blend at `top_left`, clipped to the frame, truncating to 8 bits.
    void blend_ink(const TextInk& ink, cv::Point top_left, const Rgba8& color);
    void blend_watermark(const cv::Mat& image, cv::Point top_left);

    // Tell the observer the part of `area` inside the frame.
    void announce(const cv::Rect& area) const;
    void announce_paint(const cv::Rect& area, const OpaqueShape& shape,
                        const cv::Scalar& color) const;

    cv::Mat& frame_;
    ExportAssets& assets_;
    DrawingObserver* observer_;
    int width_;
    int height_;
    double aspect_;
};

}  // namespace tactline
