#include "export/export_frame_overlays.h"

#include <algorithm>
#include <stdexcept>

#include "model/settings.h"
#include "model/time_utils.h"
#include "render/circle_overlay.h"
#include "render/counter_overlay.h"
#include "render/marker_overlay.h"
#include "render/preroll_overlay.h"
#include "render/smpte_overlay.h"
#include "render/time_signature_overlay.h"
#include "render/title_overlay.h"

namespace tactline {

namespace {

// How long after its end a work stays the context: its last streamers still
// have to leave the picture.
constexpr double CONTEXT_GRACE_S = 0.5;

}  // namespace

ExportWorkTracker::ExportWorkTracker(const std::vector<Work>& works, double swipe_duration)
    : works_(works), linger_s_(swipe_duration + CONTEXT_GRACE_S) {}

FrameWorks ExportWorkTracker::advance(double elapsed) {
    const Work* candidate = nullptr;
    for (const Work& work : works_) {
        if (work.start_time_s > elapsed) break;
        candidate = &work;
    }
    if (candidate && elapsed > candidate->end_time_s()) candidate = nullptr;
    if (candidate != active_) {
        last_active_ = active_;
        active_ = candidate;
    }

    FrameWorks frame;
    frame.active = active_;
    frame.context = active_ && !active_->is_overlapped ? active_ : nullptr;
    if (!frame.context && last_active_) {
        if (elapsed < last_active_->end_time_s() + linger_s_) {
            frame.context = last_active_;
        } else {
            last_active_ = nullptr;
        }
    }
    frame.last_active = last_active_;
    for (const Work& work : works_) {
        if (work.start_time_s > elapsed) {
            frame.next = &work;
            break;
        }
    }
    return frame;
}

std::vector<Work> works_in_start_order(const Beatmap& beatmap) {
    std::vector<Work> works = beatmap.works;
    std::stable_sort(works.begin(), works.end(),
                     [](const Work& a, const Work& b) { return a.start_time_s < b.start_time_s; });
    return works;
}

double export_timecode_offset(const ojson& settings, double fps) {
    auto origin_s = [&](const char* key) {
        const std::string text = anim_param_text(settings, key, "00:00:00:00");
        return timecode_origin_seconds(text, fps);
    };
    return origin_s("smpte_origin_display_time") - origin_s("smpte_origin_video_time");
}

void draw_export_overlays(OverlayRenderer& renderer, double elapsed, const FrameWorks& works,
                          const ojson& settings, double fps, double video_aspect_ratio,
                          double timecode_offset_s, const std::function<void()>& draw_watermark) {
    if (overlay_state(settings, "smpte_overlay")) {
        smpte_overlay::draw_with_settings(renderer, elapsed + timecode_offset_s, fps, settings);
    }
    if (overlay_state(settings, "title_overlay")) {
        title_overlay::draw_with_settings(renderer, elapsed, works.context, works.next, settings);
    }
    if (preroll_overlay::any_switch_on(settings)) {
        preroll_overlay::draw_with_settings(renderer, elapsed, works.next, video_aspect_ratio,
                                            1.0 / fps, settings);
    }
    if (overlay_state(settings, "time_signature_overlay")) {
        time_signature_overlay::draw_with_settings(renderer, elapsed, works.context, works.next,
                                                   video_aspect_ratio, settings);
    }
    if (overlay_state(settings, "marker_overlay")) {
        marker_overlay::draw_with_settings(renderer, elapsed, works.context, works.next,
                                           video_aspect_ratio, settings);
    }
    if (works.context) {
        if (overlay_state(settings, "counter_overlay")) {
            counter_overlay::draw_with_settings(renderer, elapsed, works.context, settings);
        }
        if (overlay_state(settings, "circle_overlay")) {
            circle_overlay::draw_with_settings(renderer, elapsed, works.context, settings);
        }
    }
    if (draw_watermark) draw_watermark();
}

ExportFrameOverlays::ExportFrameOverlays(const Beatmap& beatmap, ojson settings, double fps,
                                         double video_aspect_ratio)
    : works_(works_in_start_order(beatmap)),
      settings_(std::move(settings)),
      fps_(fps),
      aspect_(video_aspect_ratio),
      timecode_offset_s_(export_timecode_offset(settings_, fps)),
      tracker_(works_, anim_param(settings_, "swipe_duration", 4.0)) {
    if (!(fps > 0.0)) throw std::invalid_argument("the frame rate must be a positive number");
}

void ExportFrameOverlays::replay_to(int64_t frame) {
    for (; next_frame_ < frame; ++next_frame_) tracker_.advance(elapsed_of(next_frame_));
}

FrameWorks ExportFrameOverlays::draw_frame(int64_t frame, OverlayRenderer& renderer,
                                           const std::function<void()>& draw_watermark) {
    if (frame < next_frame_) throw std::invalid_argument("frames must be drawn in order");
    replay_to(frame);
    const double elapsed = elapsed_of(frame);
    const FrameWorks works = tracker_.advance(elapsed);
    ++next_frame_;
    draw_export_overlays(renderer, elapsed, works, settings_, fps_, aspect_, timecode_offset_s_,
                         draw_watermark);
    return works;
}

}  // namespace tactline
