/*
 * Reads the streamer length, width and height from the settings, falling back to the
 * StreamerSettings defaults.
 */
#include "render/streamer_settings.h"

#include "model/settings.h"

namespace tactline {

StreamerSettings streamer_settings(const ojson& settings) {
    const StreamerSettings fallback;
    // The swipe length is read at the record's frame rate, 24 when it has none.
    return {settings_swipe(settings, settings_frame_rate(settings).value_or(24.0)).duration,
            anim_param(settings, "bar_width", fallback.bar_width),
            anim_param(settings, "bar_height", fallback.bar_height)};
}

}  // namespace tactline
