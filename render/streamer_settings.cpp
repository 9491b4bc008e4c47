#include "render/streamer_settings.h"

#include "model/settings.h"

namespace tactline {

StreamerSettings streamer_settings(const ojson& settings) {
    const StreamerSettings fallback;
    return {anim_param(settings, "swipe_duration", fallback.swipe_duration),
            anim_param(settings, "bar_width", fallback.bar_width),
            anim_param(settings, "bar_height", fallback.bar_height)};
}

}  // namespace tactline
