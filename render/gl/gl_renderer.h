#pragma once
// The player's renderer: letterboxes the video frame into the SDL window and
// draws the overlays' text, discs and bars with fixed-function OpenGL. Every
// call runs on the thread that holds the window's GL context.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "render/gl/viewport.h"
#include "render/overlay_renderer.h"

namespace tactline {

class GlRenderer : public OverlayRenderer {
public:
    GlRenderer() = default;
    ~GlRenderer() override;
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    // Texturing and alpha blending on, clear colour transparent black.
    void init_gl();
    // Loads `font_name` from the resource directory at `size` pixels; on failure
    // falls back to a font of the system (see FALLBACK_FONT_PATHS). Returns
    // whether some font is loaded.
    bool init_fonts(const std::string& font_name, int size);
    // A texture with linear filters, left bound.
    unsigned create_texture();
    // Clears the window and sets the letterbox viewport and the picture projection.
    void prepare_to_draw(SDL_Window* window, double video_aspect_ratio);
    // `frame_data`: 8-bit BGR, rows top to bottom, tightly packed.
    void draw_video_frame_from_data(const std::uint8_t* frame_data, unsigned texture_id,
                                    int video_width, int video_height, double video_aspect_ratio);
    void clear_screen();
    // Deletes every cached text texture.
    void cleanup_cache();

    using OverlayRenderer::draw_text;
    void draw_text(const std::string& text, double x, double y, double scale, const Rgba8& color,
                   bool cacheable) override;
    void draw_circle(double cx, double cy, double r, const RgbaF& color) override;
    void draw_circle(double cx, double cy, double r, int num_segments, const RgbaF* color);
    void draw_vertical_bar(double x_pos, double width, double height, const RgbaF& color) override;

    bool has_font() const { return font_ != nullptr; }
    std::size_t text_cache_size() const { return text_cache_.size(); }
    // The viewport set by the last prepare_to_draw.
    const Viewport& viewport() const { return viewport_; }

private:
    struct CachedText {
        unsigned texture = 0;
        int width = 0;
        int height = 0;
    };
    using TextKey = std::tuple<std::string, int, int, int, int>;

    bool _rasterise(const std::string& text, const Rgba8& color, CachedText& out);

    TTF_Font* font_ = nullptr;
    std::map<TextKey, CachedText> text_cache_;
    Viewport viewport_;
    // The frame texture's storage, respecified only when the frame size changes.
    unsigned frame_texture_ = 0;
    int frame_width_ = 0;
    int frame_height_ = 0;
};

// System fonts tried, in order, when the requested font cannot be loaded.
extern const char* const FALLBACK_FONT_PATHS[];

}  // namespace tactline
