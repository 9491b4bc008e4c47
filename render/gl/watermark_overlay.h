#pragma once
// The watermark over the middle of the player's picture. Unlike the other
// overlays it draws with OpenGL itself: the image is one texture loaded on first
// use, on the thread that holds the GL context.
#include "render/overlay_renderer.h"
#include "render/watermark_constants.h"

namespace tactline::watermark_overlay {

// `renderer` is not used: the watermark draws with OpenGL directly. The image
// is loaded once; a missing or unreadable image is tried once and then skipped.
void draw(OverlayRenderer& renderer);

// Deletes the texture and allows a new load (the next GL context needs its own).
void cleanup();

}  // namespace tactline::watermark_overlay
