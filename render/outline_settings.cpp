/*
 * Maps the `dark_outlines` overlay switch to a width: OUTLINE_WIDTH when on, zero when off.
 */
#include "render/outline_settings.h"

#include "model/settings.h"
#include "render/overlay_renderer.h"

namespace tactline {

double overlay_outline_width(const ojson& settings) {
    return overlay_state(settings, "dark_outlines") ? OUTLINE_WIDTH : 0.0;
}

}  // namespace tactline
