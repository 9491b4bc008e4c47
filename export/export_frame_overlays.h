#pragma once
// What the export draws on each frame: which works are active, remembered,
// in context and next after frames 0..n in order, and every overlay under its
// switch in the export's order, then the watermark.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/beatmap.h"
#include "model/json_io.h"
#include "model/work_tracker.h"
#include "render/overlay_renderer.h"

namespace tactline {

// The works of one frame (each may be null). `context` is the work the
// counter, titles and streamers are drawn for: the active work, or for a
// short while after it ended the last active one.
struct FrameWorks {
    const Work* active = nullptr;
    const Work* last_active = nullptr;
    const Work* context = nullptr;
    const Work* next = nullptr;
};

// The active and last-active work carried from frame to frame. Give it the
// frames' times in order; it keeps pointers into `works`, which must stay
// alive and sorted by start time.
class ExportWorkTracker {
public:
    ExportWorkTracker(const std::vector<Work>& works, double swipe_duration);
    FrameWorks advance(double elapsed);

private:
    std::vector<const Work*> works_;
    WorkTracker<const Work*> tracker_;
};

// The works in start order (stable for equal starts).
std::vector<Work> works_in_start_order(const Beatmap& beatmap);

// Display time minus video time of the settings' timecode origin at `fps`.
// An origin that is not "HH:MM:SS:FF" (optionally ".s" or ".ss") counts as 0.0.
double export_timecode_offset(const ojson& settings, double fps);

// Draws every overlay of one frame under its switch, then calls
// `draw_watermark` (always).
void draw_export_overlays(OverlayRenderer& renderer, double elapsed, const FrameWorks& works,
                          const ojson& settings, double fps, double video_aspect_ratio,
                          double timecode_offset_s, const std::function<void()>& draw_watermark);

// The whole frame logic of one export run: frames must be drawn in order
// 0, 1, 2, ...; `replay_to` fast-forwards the work state without drawing.
class ExportFrameOverlays {
public:
    ExportFrameOverlays(const Beatmap& beatmap, ojson settings, double fps,
                        double video_aspect_ratio);
    ExportFrameOverlays(const ExportFrameOverlays&) = delete;
    ExportFrameOverlays& operator=(const ExportFrameOverlays&) = delete;

    double elapsed_of(int64_t frame) const { return static_cast<double>(frame) / fps_; }
    double timecode_offset_s() const { return timecode_offset_s_; }
    int64_t next_frame() const { return next_frame_; }

    // Advances the work state through frames next_frame() .. frame - 1.
    void replay_to(int64_t frame);
    // Advances to `frame` (which must not lie before next_frame()) and draws it.
    FrameWorks draw_frame(int64_t frame, OverlayRenderer& renderer,
                          const std::function<void()>& draw_watermark);

private:
    std::vector<Work> works_;
    ojson settings_;
    double fps_;
    double aspect_;
    double timecode_offset_s_;
    ExportWorkTracker tracker_;
    int64_t next_frame_ = 0;
};

}  // namespace tactline
