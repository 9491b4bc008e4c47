/*
 * Draws the overlays on exported frames taken in increasing order. `ExportFrameOverlays` copies
 * the beatmap's works sorted by start time and sets the settings' frame rate to the source's rate.
 * It builds an `ExportWorkTracker` whose window is the longest swipe plus half a second. Frames
 * that are skipped are still replayed through the tracker, so its state matches a frame-by-frame
 * pass. `draw_export_overlays` then draws each enabled overlay in a fixed order, with the
 * watermark last.
 */
#include "export/export_frame_overlays.h"

#include <algorithm>
#include <stdexcept>

#include "model/log.h"
#include "model/settings.h"
#include "model/time_utils.h"
#include "render/circle_overlay.h"
#include "render/counter_overlay.h"
#include "render/hit_overlays.h"
#include "render/marker_overlay.h"
#include "render/outline_settings.h"
#include "render/preroll_overlay.h"
#include "render/smpte_overlay.h"
#include "render/streamer_settings.h"
#include "render/time_signature_overlay.h"
#include "render/title_overlay.h"

namespace tactline {

namespace {

// A finished work stays the context until its last streamers have left the
// picture, and half a second more.
constexpr double CONTEXT_GRACE_S = 0.5;

// Streamer lengths in frames and feet count at the source's own rate.
ojson with_frame_rate(ojson settings, double fps) {
    // Non-object settings and non-positive rates pass through unchanged; the constructor rejects
    // such a rate afterwards.
    if (settings.is_object() && fps > 0.0) settings["frame_rate"] = fps;
    return settings;
}

// The tracker holds pointers into `works`, so that vector must outlive it and must not reallocate.
std::vector<const Work*> pointers_to(const std::vector<Work>& works) {
    std::vector<const Work*> out;
    out.reserve(works.size());
    for (const Work& work : works) out.push_back(&work);
    return out;
}

}  // namespace

ExportWorkTracker::ExportWorkTracker(const std::vector<Work>& works, double swipe_duration)
    : works_(pointers_to(works)), tracker_({swipe_duration + CONTEXT_GRACE_S, true}) {}

// Active works are updated before they are read, so `active`, `context` and `last_active` all
// describe `elapsed`.
FrameWorks ExportWorkTracker::advance(double elapsed) {
    tracker_.update_active(works_, elapsed);
    FrameWorks frame;
    frame.active = tracker_.active();
    frame.context = tracker_.context(elapsed);
    frame.last_active = tracker_.last_active();
    frame.next = next_work_after(works_, elapsed);
    return frame;
}

std::vector<Work> works_in_start_order(const Beatmap& beatmap) {
    std::vector<Work> works = beatmap.works;
    // A stable sort keeps the beatmap's order among works that start at the same time.
    std::stable_sort(works.begin(), works.end(),
                     [](const Work& a, const Work& b) { return a.start_time_s < b.start_time_s; });
    return works;
}

double export_timecode_offset(const ojson& settings, double fps) {
    // The export counts at the source's own rate.
    return timecode_origin_of(settings, timecode_format_of(settings, fps)).offset_s();
}

void draw_export_overlays(OverlayRenderer& renderer, double elapsed, const FrameWorks& works,
                          const ojson& settings, double fps, double video_aspect_ratio,
                          double timecode_offset_s, const std::function<void()>& draw_watermark) {
    renderer.set_outline_width(overlay_outline_width(settings));
    // The SMPTE and title overlays use the frame's own time; the timecode adds the origin offset.
    if (overlay_state(settings, "smpte_overlay")) {
        smpte_overlay::draw_with_settings(renderer, elapsed + timecode_offset_s, fps, settings);
    }
    if (overlay_state(settings, "title_overlay")) {
        title_overlay::draw_with_settings(renderer, elapsed, works.context, works.next, settings);
    }
    // Beats, cues and markers are compared with the frame's time a billionth
    // of a frame late: one that lands on the frame shows on it. The countdown
    // above counts from the frame's own time.
    elapsed = frame_comparison_time(elapsed, fps);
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
    // The counter and circle overlays are drawn only while a work provides the context.
    if (works.context) {
        if (overlay_state(settings, "counter_overlay")) {
            counter_overlay::draw_with_settings(renderer, elapsed, works.context, settings);
        }
        if (overlay_state(settings, "circle_overlay")) {
            circle_overlay::draw_with_settings(renderer, elapsed, works.context, settings);
        }
    }
    draw_hit_overlays(renderer, elapsed, works.context, works.next, fps, settings);
    // Drawn last, so it lies over every overlay.
    if (draw_watermark) draw_watermark();
}

ExportFrameOverlays::ExportFrameOverlays(const Beatmap& beatmap, ojson settings, double fps,
                                         double video_aspect_ratio)
    : works_(works_in_start_order(beatmap)),
      settings_(with_frame_rate(std::move(settings), fps)),
      fps_(fps),
      aspect_(video_aspect_ratio),
      timecode_offset_s_(export_timecode_offset(settings_, fps)),
      tracker_(works_, streamer_settings(settings_).swipe_duration.longest(works_)) {
    // The negated test also rejects a NaN rate.
    if (!(fps > 0.0)) throw std::invalid_argument("the frame rate must be a positive number");
    if (auto warning = settings_swipe(settings_, fps).warning) log(*warning);
}

// Advances the tracker through every frame before `frame` that was not drawn. With `next_frame_`
// at 10, `draw_frame(13)` replays 10, 11 and 12 here.
void ExportFrameOverlays::replay_to(int64_t frame) {
    for (; next_frame_ < frame; ++next_frame_) {
        tracker_.advance(frame_comparison_time(elapsed_of(next_frame_), fps_));
    }
}

FrameWorks ExportFrameOverlays::draw_frame(int64_t frame, OverlayRenderer& renderer,
                                           const std::function<void()>& draw_watermark) {
    // Drawing the same frame twice also throws, because `next_frame_` has already moved past it.
    if (frame < next_frame_) throw std::invalid_argument("frames must be drawn in order");
    replay_to(frame);
    const double elapsed = elapsed_of(frame);
    // The tracker receives the comparison time, but `draw_export_overlays` receives the raw time
    // and derives the comparison time itself after the timecode and title.
    const FrameWorks works = tracker_.advance(frame_comparison_time(elapsed, fps_));
    ++next_frame_;
    draw_export_overlays(renderer, elapsed, works, settings_, fps_, aspect_, timecode_offset_s_,
                         draw_watermark);
    return works;
}

}  // namespace tactline
