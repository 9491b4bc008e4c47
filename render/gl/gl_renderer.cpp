/*
 * Draws the player's picture and overlays with fixed-function OpenGL and fonts from SDL_ttf. Each
 * frame calls prepare_to_draw first, which clears the window, sets the letterbox viewport and sets
 * a projection of ±aspect by ±1. The video frame, text, discs and bars are then drawn in those
 * units. Text textures are kept in a map keyed by text and colour until cleanup_cache runs, and
 * the video texture's storage is reused while the frame size stays the same.
 */
#include "render/gl/gl_renderer.h"

#include <GL/gl.h>

#include <cmath>
#include <vector>

#include "model/log.h"
#include "model/resources.h"

namespace tactline {

// The null entry ends the list: init_fonts stops at it.
const char* const FALLBACK_FONT_PATHS[] = {
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/System/Library/Fonts/Supplemental/Arial.ttf",
    "C:\\Windows\\Fonts\\arial.ttf",
    nullptr,
};

namespace {

// Applies to the texture currently bound.
void set_linear_filters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

}  // namespace

GlRenderer::~GlRenderer() {
    // The font belongs to SDL_ttf; it must go before TTF_Quit, never after.
    if (font_ && TTF_WasInit()) TTF_CloseFont(font_);
}

void GlRenderer::init_gl() {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

// TTF_Init runs only when SDL_ttf is not already initialised. A font already loaded is closed
// first, so calling this again replaces the font.
bool GlRenderer::init_fonts(const std::string& font_name, int size) {
    if (!TTF_WasInit() && TTF_Init() != 0) {
        log(std::string("⚠️ Error al cargar la fuente '") + font_name + "': " + TTF_GetError());
        return false;
    }
    if (font_) {
        TTF_CloseFont(font_);
        font_ = nullptr;
    }
    const std::string path = resource_path(font_name).string();
    font_ = TTF_OpenFont(path.c_str(), size);
    if (font_) {
        log("✅ Fuente '" + path + "' cargada correctamente.");
        return true;
    }
    log("⚠️ Error al cargar la fuente '" + font_name + "': " + TTF_GetError());
    log("   -> Using the built-in default font instead.");
    // Tries each fallback path at the same size in turn and keeps the first one that opens. If
    // none opens, font_ stays null and draw_text draws nothing.
    for (const char* const* candidate = FALLBACK_FONT_PATHS; *candidate; ++candidate) {
        font_ = TTF_OpenFont(*candidate, size);
        if (font_) return true;
    }
    log("   -> No default font could be loaded either; overlay text will not be drawn.");
    return false;
}

unsigned GlRenderer::create_texture() {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    set_linear_filters();
    return texture;
}

// The first clear covers the whole window, so the bands outside the letterbox are cleared before
// the viewport shrinks to the picture.
void GlRenderer::prepare_to_draw(SDL_Window* window, double video_aspect_ratio) {
    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    if (h == 0) h = 1;
    glViewport(0, 0, w, h);
    glClear(GL_COLOR_BUFFER_BIT);
    viewport_ = letterbox_viewport(w, h, video_aspect_ratio);
    glViewport(viewport_.x, viewport_.y, viewport_.width, viewport_.height);
    const double a = video_aspect_ratio;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // With aspect a, x runs from -a to a and y from -1 to 1, so one unit has the same length on
    // both axes; for 16:9 the x range is about ±1.78.
    glOrtho(-a, a, -1.0, 1.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The texture coordinates are flipped: the first row of data has t = 0 and is drawn at y = +1, the
// top.
void GlRenderer::draw_video_frame_from_data(const std::uint8_t* frame_data, unsigned texture_id,
                                            int video_width, int video_height,
                                            double video_aspect_ratio) {
    if (!frame_data || video_width <= 0 || video_height <= 0) return;
    const double a = video_aspect_ratio;
    glBindTexture(GL_TEXTURE_2D, texture_id);
    // Rows are 3 × width bytes with no padding: any width, not only multiples of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Replacing the pixels of storage of the same size spares the driver a
    // reallocation per frame (it matters with software GL).
    if (texture_id == frame_texture_ && video_width == frame_width_ &&
        video_height == frame_height_) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, video_width, video_height, GL_BGR, GL_UNSIGNED_BYTE,
                        frame_data);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, video_width, video_height, 0, GL_BGR,
                     GL_UNSIGNED_BYTE, frame_data);
        frame_texture_ = texture_id;
        frame_width_ = video_width;
        frame_height_ = video_height;
    }
    // White vertex colour leaves the texels unchanged under the default MODULATE texture
    // environment.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2d(-a, -1.0);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2d(a, -1.0);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2d(a, 1.0);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2d(-a, 1.0);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GlRenderer::clear_screen() { glClear(GL_COLOR_BUFFER_BIT); }

// Returns false without creating a texture when either the rendering or the conversion fails.
bool GlRenderer::_rasterise(const std::string& text, const Rgba8& color, CachedText& out) {
    const SDL_Color fg{color.r, color.g, color.b, color.a};
    SDL_Surface* rendered = TTF_RenderUTF8_Blended(font_, text.c_str(), fg);
    if (!rendered) return false;
    // Byte order R, G, B, A in memory, as GL_RGBA expects.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ABGR8888, 0);
    SDL_FreeSurface(rendered);
    if (!rgba) return false;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    set_linear_filters();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The row length is set from the pitch because the surface's rows may carry padding. It is
    // reset to 0 afterwards so later uploads, such as the tightly packed video frames, are not
    // affected.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba->w, rgba->h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba->pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    out = CachedText{texture, rgba->w, rgba->h};
    SDL_FreeSurface(rgba);
    return true;
}

// The cache key includes the colour, so the same text in two colours takes two entries. Cached
// textures stay until cleanup_cache, while uncacheable text is rasterised for this call and its
// texture is deleted after drawing.
void GlRenderer::draw_text(const std::string& text, double x, double y, double scale,
                           const Rgba8& color, bool cacheable) {
    if (!font_ || text.empty()) return;
    const TextKey key{text, color.r, color.g, color.b, color.a};
    CachedText entry;
    auto found = cacheable ? text_cache_.find(key) : text_cache_.end();
    if (found != text_cache_.end()) {
        entry = found->second;
    } else {
        if (!_rasterise(text, color, entry)) return;
        if (cacheable) text_cache_.emplace(key, entry);
    }

    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, entry.texture);
    // A texture's pixel size times scale / 1000 gives projection units: a 60-pixel-high text at
    // scale 3.8 is 0.228 units high, about a ninth of the height span of 2.
    const double w = entry.width * scale / 1000.0;
    const double h = entry.height * scale / 1000.0;
    auto quad = [&](double cx, double cy) {
        glBegin(GL_QUADS);
        glTexCoord2f(0.0f, 1.0f);
        glVertex2d(cx - w / 2, cy - h / 2);
        glTexCoord2f(1.0f, 1.0f);
        glVertex2d(cx + w / 2, cy - h / 2);
        glTexCoord2f(1.0f, 0.0f);
        glVertex2d(cx + w / 2, cy + h / 2);
        glTexCoord2f(0.0f, 0.0f);
        glVertex2d(cx - w / 2, cy + h / 2);
        glEnd();
    };
    // The black copies are drawn at each OUTLINE_STEPS offset times d before the text itself, so
    // the text lies on top of its outline.
    if (const double d = outline_width(); d > 0.0) {
        // The same texture tinted black (colour times texture) keeps the
        // glyphs' own alpha: the outline needs no second rasterisation.
        glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
        for (const auto& step : OUTLINE_STEPS) quad(x + step[0] * d, y + step[1] * d);
    }
    // The colour is already baked into the texture by rasterisation, so white leaves it as it is.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    quad(x, y);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!cacheable) {
        GLuint texture = entry.texture;
        glDeleteTextures(1, &texture);
    }
}

void GlRenderer::draw_circle(double cx, double cy, double r, const RgbaF& color) {
    draw_circle(cx, cy, r, 30, &color);
}

// Fewer than 3 segments is raised to 3. A null colour keeps the current GL colour.
void GlRenderer::draw_circle(double cx, double cy, double r, int num_segments, const RgbaF* color) {
    if (num_segments < 3) num_segments = 3;
    if (color) glColor4f(color->r, color->g, color->b, color->a);
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_TRIANGLE_FAN);
    glVertex2d(cx, cy);
    // The loop runs to num_segments inclusive, so the last rim vertex repeats the first and closes
    // the fan; 30 segments give 31 rim vertices.
    for (int i = 0; i <= num_segments; ++i) {
        const double theta = i * 2.0 * M_PI / num_segments;
        glVertex2d(cx + r * std::cos(theta), cy + r * std::sin(theta));
    }
    glEnd();
    // Texturing is turned back on because the text and video drawing calls expect it on.
    glEnable(GL_TEXTURE_2D);
}

// The bar is centred on y = 0 and on x_pos. The outline is a larger black rectangle drawn first
// with the bar's alpha: width 0.1 with d = 0.01 gives an outline 0.12 wide.
void GlRenderer::draw_vertical_bar(double x_pos, double width, double height, const RgbaF& color) {
    glDisable(GL_TEXTURE_2D);
    auto rectangle = [&](double w, double h) {
        glBegin(GL_QUADS);
        glVertex2d(x_pos - w / 2, -h / 2);
        glVertex2d(x_pos + w / 2, -h / 2);
        glVertex2d(x_pos + w / 2, h / 2);
        glVertex2d(x_pos - w / 2, h / 2);
        glEnd();
    };
    if (const double d = outline_width(); d > 0.0 && width > 0.0 && height > 0.0) {
        glColor4f(0.0f, 0.0f, 0.0f, color.a);
        rectangle(width + 2 * d, height + 2 * d);
    }
    glColor4f(color.r, color.g, color.b, color.a);
    rectangle(width, height);
    glEnable(GL_TEXTURE_2D);
}

// The texture names are collected so they can be deleted in one call. This needs the GL context
// that created them to be current.
void GlRenderer::cleanup_cache() {
    log("🧹 Cleaning up font texture cache...");
    if (!text_cache_.empty()) {
        std::vector<GLuint> textures;
        textures.reserve(text_cache_.size());
        for (const auto& [key, entry] : text_cache_) textures.push_back(entry.texture);
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        log("   -> Released " + std::to_string(textures.size()) +
            " font textures from GPU memory.");
    }
    text_cache_.clear();
}

}  // namespace tactline
