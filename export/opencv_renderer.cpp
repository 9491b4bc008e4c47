/*
 * Burns overlays into an 8-bit BGR frame. Picture coordinates run from −aspect to +aspect across
 * and from 1 at the top to −1 at the bottom; `to_pixel` maps them onto the frame, and sizes scale
 * with the frame's height. Text is rasterised by the run's font and blended with integer weights,
 * after a black copy at each outline offset. Circles and bars are filled opaquely with OpenCV.
 * Each drawing call first reports its clipped area to the observer, so the observer can prepare
 * those pixels before they change. The watermark is read once, cached per size, and blended using
 * a table of per-alpha weights.
 */
#include "export/opencv_renderer.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "model/log.h"
#include "model/resources.h"
#include "render/watermark_constants.h"

namespace tactline {

namespace {

constexpr double TEXT_SIZE_FACTOR = 0.024;  // 48 px font / 2000, as on screen

// Pixel coordinates far outside any frame stay representable.
int to_int(double v) {
    // `v == v` is false only for NaN, which maps to 0; the clamp keeps the cast to int defined for
    // huge or infinite values.
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, -1.0e7, 1.0e7));
}

// Rounds toward minus infinity, unlike `v / 2`: −3 gives −2, not −1, so a box centred with it
// stays symmetric for negative sizes.
int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Shapes are opaque: each channel truncated from component x 255.
cv::Scalar bgr(const RgbaF& c) {
    // The colour's alpha is ignored. Example: 0.5 × 255 = 127.5 truncates to 127.
    auto ch = [](float v) { return static_cast<double>(to_int(static_cast<double>(v) * 255.0)); };
    return cv::Scalar(ch(c.b), ch(c.g), ch(c.r));
}

// Blends are truncated to 8 bits; the slack keeps a mix that is whole in
// decimal (0.2 x 255 + 0.8 x 100) from landing one below through rounding.
uint8_t truncate_channel(double v) {
    return static_cast<uint8_t>(std::clamp(v + 1e-7, 0.0, 255.0));
}

// `dst` is the visible rectangle in frame pixels; `src` is where that rectangle's first pixel lies
// inside the image. An empty `dst` means nothing shows.
struct Clip {
    cv::Rect dst;
    cv::Point src;
};

// The part of a w x h image placed at `top_left` that lies inside the frame.
Clip clip_to(const cv::Mat& frame, cv::Point top_left, int w, int h) {
    const int x0 = std::max(top_left.x, 0);
    const int y0 = std::max(top_left.y, 0);
    const int x1 = std::min(top_left.x + w, frame.cols);
    const int y1 = std::min(top_left.y + h, frame.rows);
    // Example: a 10-wide image at x = −4 in a 100-wide frame gives x0 = 0 and x1 = 6, so dst is 6
    // wide and src.x = 4.
    if (x1 <= x0 || y1 <= y0) return {};
    return {cv::Rect(x0, y0, x1 - x0, y1 - y0),
            cv::Point(std::max(0, -top_left.x), std::max(0, -top_left.y))};
}

}  // namespace

ExportWatermark::ExportWatermark(std::filesystem::path image_path)
    : image_path_(std::move(image_path)) {}

std::filesystem::path ExportWatermark::default_path() {
    return resource_path(WATERMARK_IMAGE_NAME);
}

// The file is read on the first call only; after a failure, every later call returns null without
// retrying. A later call with another size overwrites the image behind the returned pointer.
const cv::Mat* ExportWatermark::sized(int width, int height) {
    if (!load_attempted_) {
        load_attempted_ = true;
        try {
            cv::Mat raw = cv::imread(image_path_.string(), cv::IMREAD_UNCHANGED);
            if (raw.empty()) {
                log("❌ Error de marca de agua en exportación: No se pudo cargar '" +
                    image_path_.string() + "'");
            } else {
                // 16-bit samples scale to 8 bits: 65535 / 257 = 255.
                if (raw.depth() == CV_16U) raw.convertTo(raw, CV_8U, 1.0 / 257.0);
                // The image should carry alpha; one without it counts as opaque.
                if (raw.channels() == 1) cv::cvtColor(raw, raw, cv::COLOR_GRAY2BGRA);
                if (raw.channels() == 3) cv::cvtColor(raw, raw, cv::COLOR_BGR2BGRA);
                // Any other depth or channel count is logged as a failure and leaves `image_`
                // empty.
                if (raw.depth() == CV_8U && raw.channels() == 4) {
                    image_ = raw;
                } else {
                    log("❌ Error de marca de agua en exportación: No se pudo cargar '" +
                        image_path_.string() + "'");
                }
            }
        } catch (const cv::Exception& e) {
            log(std::string("❌ Error de marca de agua en exportación: ") + e.what());
        }
    }
    // A zero or negative size returns null without resizing.
    if (image_.empty() || width <= 0 || height <= 0) return nullptr;
    if (resized_.cols != width || resized_.rows != height) {
        cv::resize(image_, resized_, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    }
    return &resized_;
}

// A frame with no rows gets a 16:9 aspect instead of a division by zero.
OpenCvRenderer::OpenCvRenderer(cv::Mat& frame, ExportAssets& assets, DrawingObserver* observer)
    : frame_(frame),
      assets_(assets),
      observer_(observer),
      width_(frame.cols),
      height_(frame.rows),
      aspect_(frame.rows == 0 ? 16.0 / 9.0 : static_cast<double>(frame.cols) / frame.rows) {}

void OpenCvRenderer::announce(const cv::Rect& area) const {
    // The observer only ever receives the part inside the frame, and never an empty area.
    const cv::Rect inside = area & cv::Rect(0, 0, width_, height_);
    if (observer_ && !inside.empty()) observer_->will_draw(inside);
}

void OpenCvRenderer::announce_paint(const cv::Rect& area, const OpaqueShape& shape,
                                    const cv::Scalar& color) const {
    const cv::Rect inside = area & cv::Rect(0, 0, width_, height_);
    if (!observer_ || inside.empty()) return;
    observer_->will_paint(
        inside, shape,
        cv::Vec3b(cv::saturate_cast<uint8_t>(color[0]), cv::saturate_cast<uint8_t>(color[1]),
                  cv::saturate_cast<uint8_t>(color[2])));
}

cv::Point OpenCvRenderer::to_pixel(double x, double y) const {
    // Example: at 1920×1080 (aspect 16/9), the point (0, 0) maps to (960, 540) and (aspect, 1)
    // maps to (1920, 0).
    return {to_int((x + aspect_) / (2.0 * aspect_) * width_), to_int((1.0 - y) / 2.0 * height_)};
}

int OpenCvRenderer::text_pixel_size(double scale) const {
    // Example: scale 1 at 1080 rows gives 1080 × 0.024 = 25.92, which truncates to 25 px.
    return to_int(scale * height_ * TEXT_SIZE_FACTOR);
}

void OpenCvRenderer::draw_text(const std::string& text, double x, double y, double scale,
                               const Rgba8& color, bool /*cacheable*/) {
    // Only 8-bit three-channel frames take text; any other frame is skipped silently.
    if (text.empty() || frame_.type() != CV_8UC3 || frame_.empty()) return;
    const TextInk& ink = assets_.font.rasterize(text, text_pixel_size(scale));
    if (ink.empty()) return;
    const cv::Point centre = to_pixel(x, y);
    // The ink is centred on the point; an odd width puts the extra pixel to the right.
    const cv::Point top_left{centre.x - ink.width / 2, centre.y - ink.height / 2};
    // The black outline copies use the text's alpha and are blended first, at each `OUTLINE_STEPS`
    // offset scaled by `d`, so the text lands on top of them.
    if (const int d = outline_pixels(); d > 0) {
        const Rgba8 dark{0, 0, 0, color.a};
        for (const auto& step : OUTLINE_STEPS) {
            blend_ink(ink, {top_left.x + step[0] * d, top_left.y + step[1] * d}, dark);
        }
    }
    blend_ink(ink, top_left, color);
}

int OpenCvRenderer::outline_pixels() const {
    if (outline_width() <= 0.0) return 0;
    // Outline width is in half-heights, like radii. Example: 0.002 at 1080 rows is 1.08, which
    // becomes 1; any positive width gives at least 1 pixel.
    return std::max(1, to_int(outline_width() * height_ / 2.0));
}

void OpenCvRenderer::blend_ink(const TextInk& ink, cv::Point top_left, const Rgba8& color) {
    const Clip clip = clip_to(frame_, top_left, ink.width, ink.height);
    if (clip.dst.empty()) return;
    announce(clip.dst);
    // Unsigned throughout: a division by 255 is then a multiply and a shift.
    const unsigned blue = color.b, green = color.g, red = color.r;
    // The text's alpha for each coverage, in 255ths: coverage times the
    // colour's alpha. Whole 255ths make the mix exact in integers, the value
    // the real-number mix truncates to, at a fraction of the cost (the text
    // is mixed nine times with its outline).
    unsigned weight[256];
    // The weight is rounded to the nearest 255th. Example: coverage 128 with alpha 255 gives
    // (32640 + 127) / 255 = 128.
    for (unsigned c = 0; c < 256; ++c) weight[c] = (c * color.a + 127) / 255;
    for (int r = 0; r < clip.dst.height; ++r) {
        const uint8_t* cov =
            ink.coverage.data() + static_cast<ptrdiff_t>(clip.src.y + r) * ink.width + clip.src.x;
        auto* px = frame_.ptr<uint8_t>(clip.dst.y + r) + 3 * clip.dst.x;
        for (int c = 0; c < clip.dst.width; ++c, px += 3) {
            const unsigned a = weight[cov[c]];
            if (a == 0) continue;
            const unsigned keep = 255 - a;
            // Example: a = 128, blue 255 over 0 gives (128 × 255) / 255 = 128. Full weight (255)
            // replaces the pixel exactly.
            px[0] = static_cast<uint8_t>((a * blue + keep * px[0]) / 255);
            px[1] = static_cast<uint8_t>((a * green + keep * px[1]) / 255);
            px[2] = static_cast<uint8_t>((a * red + keep * px[2]) / 255);
        }
    }
}

void OpenCvRenderer::draw_circle(double cx, double cy, double r, const RgbaF& color) {
    if (frame_.empty()) return;
    // The radius is in half-heights, so r = 1 is half the frame's height.
    const int radius = to_int(r * height_ / 2.0);
    if (radius < 0) return;  // a negative radius has no disc to draw
    const cv::Point centre = to_pixel(cx, cy);
    // The anti-aliased edge reaches a pixel beyond the radius.
    const int reach = std::min(radius, 10'000'000) + 2;
    const cv::Scalar paint = bgr(color);
    // The observer gets the disc itself as well as its bounding square, so it can tell which
    // blocks the disc fills completely.
    announce_paint(cv::Rect(centre.x - reach, centre.y - reach, 2 * reach + 1, 2 * reach + 1),
                   OpaqueShape::disc(centre, radius), paint);
    cv::circle(frame_, centre, radius, paint, cv::FILLED, cv::LINE_AA);
}

void OpenCvRenderer::draw_vertical_bar(double x_pos, double width, double height,
                                       const RgbaF& color) {
    if (frame_.empty()) return;
    // The frame's full width is 2 × aspect picture units, hence the division.
    const int bw = to_int(width / (2.0 * aspect_) * width_);
    const int bh = to_int(height / 2.0 * height_);
    const cv::Point c = to_pixel(x_pos, 0.0);
    // Example: bw = 5 places the corners 2 either side of the centre, and the inclusive fill gives
    // 5 columns. A negative bw swaps the corners.
    const cv::Point a{c.x - floor_half(bw), c.y - floor_half(bh)};
    const cv::Point b{c.x + floor_half(bw), c.y + floor_half(bh)};
    // Both corners are filled, whichever way round they lie.
    const cv::Rect box(cv::Point(std::min(a.x, b.x), std::min(a.y, b.y)),
                       cv::Point(std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1));
    const cv::Scalar paint = bgr(color);
    // The outline is a black rectangle `d` pixels larger on every side, painted first; the bar
    // then covers its middle, leaving a border.
    if (const int d = outline_pixels(); d > 0 && width > 0.0 && height > 0.0) {
        const cv::Rect edge(box.x - d, box.y - d, box.width + 2 * d, box.height + 2 * d);
        // `bgr` ignores alpha, so this black is opaque.
        const cv::Scalar dark = bgr(RgbaF{0.0f, 0.0f, 0.0f, color.a});
        announce_paint(edge, OpaqueShape::rectangle(edge), dark);
        cv::rectangle(frame_, edge, dark, cv::FILLED, cv::LINE_8);
    }
    announce_paint(box, OpaqueShape::rectangle(box), paint);
    cv::rectangle(frame_, a, b, paint, cv::FILLED, cv::LINE_8);
}

std::optional<WatermarkPlacement> OpenCvRenderer::watermark_placement() {
    // Height is in half-heights and width in aspect units, as for bars.
    const int wh = to_int(height_ * WATERMARK_HEIGHT / 2.0);
    const int ww = to_int(width_ * WATERMARK_WIDTH / (2.0 * aspect_));
    const cv::Mat* image = assets_.watermark.sized(ww, wh);
    if (!image) return std::nullopt;
    const cv::Point c = to_pixel(WATERMARK_POS_X, WATERMARK_POS_Y);
    // The top-left centres the image on the watermark position.
    return WatermarkPlacement{image, {c.x - ww / 2, c.y - wh / 2}};
}

void OpenCvRenderer::draw_watermark() {
    if (frame_.type() != CV_8UC3 || frame_.empty()) return;
    if (const auto placement = watermark_placement()) {
        blend_watermark(*placement->image, placement->top_left);
    }
}

void OpenCvRenderer::blend_watermark(const cv::Mat& image, cv::Point top_left) {
    const Clip clip = clip_to(frame_, top_left, image.cols, image.rows);
    if (clip.dst.empty()) return;
    announce(clip.dst);

    // The weight of every alpha value, computed once per frame instead of per pixel.
    double weight[256];
    // Alpha 0 weighs 0 and alpha 255 weighs `WATERMARK_OPACITY`.
    for (int alpha = 0; alpha < 256; ++alpha) weight[alpha] = alpha / 255.0 * WATERMARK_OPACITY;
    for (int r = 0; r < clip.dst.height; ++r) {
        // Four bytes per BGRA source pixel; only the first three (blue, green, red) are mixed.
        const uint8_t* src = image.ptr<uint8_t>(clip.src.y + r) + 4 * clip.src.x;
        auto* px = frame_.ptr<uint8_t>(clip.dst.y + r) + 3 * clip.dst.x;
        for (int c = 0; c < clip.dst.width; ++c, px += 3, src += 4) {
            if (src[3] == 0) continue;  // most of the image is clear: nothing to mix
            const double a = weight[src[3]];
            for (int k = 0; k < 3; ++k) {
                px[k] = truncate_channel(a * src[k] + (1.0 - a) * px[k]);
            }
        }
    }
}

}  // namespace tactline
