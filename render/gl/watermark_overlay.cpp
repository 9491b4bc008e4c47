/*
 * Draws a fixed image at the WATERMARK_* position and size, scaled by WATERMARK_OPACITY, from a
 * texture that the first draw loads. The shared texture and load_attempted values make the load
 * happen only once. cleanup deletes the texture and clears the flag so the next draw loads it
 * again, and both functions need the GL context to be current.
 */
#include "render/gl/watermark_overlay.h"

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_image.h>

#include <filesystem>
#include <string>

#include "model/log.h"
#include "model/resources.h"

namespace tactline::watermark_overlay {
namespace {

// Resolved once, when the program first needs the watermark.
const std::filesystem::path& image_path() {
    static const std::filesystem::path path = resource_path(WATERMARK_IMAGE_NAME);
    return path;
}

// One per process: the player thread is the only user.
GLuint texture = 0;
bool load_attempted = false;

void load_texture() {
    // The flag is set before anything can fail, so a missing image is not retried on every frame;
    // texture stays 0 and draw returns early.
    load_attempted = true;
    const std::string path = image_path().string();
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (!loaded) {
        log("⚠️ Watermark image could not be loaded from '" + path + "': " + IMG_GetError());
        return;
    }
    // The image goes through the same conversion to R, G, B, A bytes and the same pitch-based row
    // length as the text textures. The row length is reset to 0 afterwards.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ABGR8888, 0);
    SDL_FreeSurface(loaded);
    if (!rgba) {
        log(std::string("⚠️ Watermark image could not be converted: ") + SDL_GetError());
        return;
    }
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba->w, rgba->h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba->pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    SDL_FreeSurface(rgba);
}

}  // namespace

void draw(OverlayRenderer& /*renderer*/) {
    if (!load_attempted) load_texture();
    if (texture == 0) return;
    // The quad is in the renderer's projection units, centred on the configured position. The
    // texture coordinates are flipped because the image rows run from top to bottom.
    const double x0 = WATERMARK_POS_X - WATERMARK_WIDTH / 2;
    const double x1 = WATERMARK_POS_X + WATERMARK_WIDTH / 2;
    const double y0 = WATERMARK_POS_Y - WATERMARK_HEIGHT / 2;
    const double y1 = WATERMARK_POS_Y + WATERMARK_HEIGHT / 2;
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The vertex alpha scales the image's own alpha (texture environment MODULATE).
    glColor4f(1.0f, 1.0f, 1.0f, static_cast<float>(WATERMARK_OPACITY));
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2d(x0, y0);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2d(x1, y0);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2d(x1, y1);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2d(x0, y1);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
}

void cleanup() {
    // Deletion is skipped when no texture was made. Clearing load_attempted makes the next draw
    // load the image again.
    if (texture != 0) glDeleteTextures(1, &texture);
    texture = 0;
    load_attempted = false;
}

}  // namespace tactline::watermark_overlay
