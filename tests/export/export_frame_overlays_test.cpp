// The export's frame logic: which works are active, remembered, in context
// and next as frames go by, the timecode origin, and the drawing order.
#include "export/export_frame_overlays.h"

#include <gtest/gtest.h>

#include "../render/recording_renderer.h"
#include "model/settings.h"

namespace tactline {
namespace {

using test::Call;
using test::make_work;
using test::RecordingRenderer;

// Work "a" from 2.0 to 10.0 s, work "b" from 20.0 s.
Beatmap two_works() {
    // Works are pushed out of start order, so works_in_start_order has to sort them, and
    // bm.works[1] stays "a". Four 4/4 bars at 0.5 give "a" 8 s, so it ends at 10.0.
    Beatmap bm;
    bm.works.push_back(make_work("b", 20.0, {{4, 4}, {4, 4}}, 0.5));
    bm.works.push_back(make_work("a", 2.0, {{4, 4}, {4, 4}, {4, 4}, {4, 4}}, 0.5));
    return bm;
}

// One expected row: the time given to advance and the active, context and next titles, with "-"
// for none.
struct Step {
    double t;
    const char* active;
    const char* context;
    const char* next;
};

// Maps a null work to "-" so EXPECT_STREQ never receives a null pointer.
const char* title_of(const Work* w) { return w ? w->work_title.c_str() : "-"; }

// "a" ends at 10.0 and the tracker gets 4.0, so its context lasts until 10.0 + 4.0 + 0.5 = 14.5,
// the first row without it. Active includes the end time 10.0. Next is the first work starting
// after the given time, and it becomes none once "b" has started.
TEST(ExportWorkTracker, ContextLingersAfterAWorkEndsForTheSwipePlusHalfASecond) {
    const std::vector<Work> works = works_in_start_order(two_works());
    ExportWorkTracker tracker(works, 4.0);
    const Step steps[] = {
        {0.0, "-", "-", "a"},   {2.0, "a", "a", "b"},   {10.0, "a", "a", "b"},
        {10.01, "-", "a", "b"}, {14.49, "-", "a", "b"}, {14.5, "-", "-", "b"},
        {19.99, "-", "-", "b"}, {20.0, "b", "b", "-"},
    };
    // Rows go in rising time, since the tracker carries state from one call to the next.
    for (const Step& s : steps) {
        const FrameWorks f = tracker.advance(s.t);
        EXPECT_STREQ(title_of(f.active), s.active) << s.t;
        EXPECT_STREQ(title_of(f.context), s.context) << s.t;
        EXPECT_STREQ(title_of(f.next), s.next) << s.t;
    }
}

// Past 14.5 "a" is forgotten. Going back to 11.0, inside its old linger window, does not restore
// it.
TEST(ExportWorkTracker, ForgottenWorkDoesNotComeBack) {
    const std::vector<Work> works = works_in_start_order(two_works());
    ExportWorkTracker tracker(works, 4.0);
    tracker.advance(5.0);
    EXPECT_STREQ(title_of(tracker.advance(15.0).last_active), "-");
    EXPECT_STREQ(title_of(tracker.advance(11.0).context), "-");  // even if time ran backwards
}

// is_overlapped keeps "a" active but stops it from becoming the context.
TEST(ExportWorkTracker, AnOverlappedActiveWorkIsNotTheContext) {
    Beatmap bm = two_works();
    bm.works[1].is_overlapped = true;  // "a"
    const std::vector<Work> works = works_in_start_order(bm);
    ExportWorkTracker tracker(works, 4.0);
    const FrameWorks f = tracker.advance(5.0);
    EXPECT_STREQ(title_of(f.active), "a");
    EXPECT_STREQ(title_of(f.context), "-");
}

// "00:00:10:12" at 24 fps is 10 + 12/24 = 10.5 s, which is subtracted from the display origin.
// Digits after the dot count eightieths of a frame as a whole number, so ".4" is 4/80 and ".400"
// is 400/80. An empty fraction and a trailing space are ignored, and a hyphen-separated time reads
// as zero.
TEST(ExportTimecodeOffset, ReadsTheOriginAsEveryConversionDoes) {
    struct {
        const char* display;
        const char* video;
        double offset;
    } cases[] = {
        {"01:00:00:00", "00:00:00:00", 3600.0},
        {"1:00:00:00", "00:00:00:00", 3600.0},
        {"01:00:00:00", "00:00:10:12", 3600.0 - 10.5},
        {"01:00:00:00.40", "00:00:00:00", 3600.0 + 40.0 / 80.0 / 24.0},
        {"01:00:00:00.4", "00:00:00:00", 3600.0 + 4.0 / 80.0 / 24.0},
        {"01:00:00:00.400", "00:00:00:00", 3600.0 + 400.0 / 80.0 / 24.0},
        {"01:00:00:00.", "00:00:00:00", 3600.0},
        {"01:00:00:00 ", "00:00:00:00", 3600.0},
        {"01-00-00-00", "00:00:00:00", 0.0},
    };
    for (const auto& c : cases) {
        ojson settings = default_settings();
        settings["animation_params"]["smpte_origin_display_time"] = c.display;
        settings["animation_params"]["smpte_origin_video_time"] = c.video;
        EXPECT_DOUBLE_EQ(export_timecode_offset(settings, 24.0), c.offset) << c.display;
    }
    // A numeric display origin is not read, so the offset is 0.0 rather than 3600.
    ojson numbers = default_settings();
    numbers["animation_params"]["smpte_origin_display_time"] = 3600;
    EXPECT_EQ(export_timecode_offset(numbers, 24.0), 0.0);
}

// The marker at 4.0 lies on bar 2, beat 1 of "a" (2.0 + 4 × 0.5), which gives the counter "2 | 1".
// The offset of 3600.0 makes 4.0 s read "01:00:04:00". The watermark callback only counts its
// calls and records nothing in the renderer.
std::vector<Call> frame_calls(double t, const ojson& settings, int* watermarks = nullptr) {
    Beatmap bm = two_works();
    bm.works[1].bars[1].markers.push_back({"StandardPunch", 4.0, 1});
    const std::vector<Work> works = works_in_start_order(bm);
    ExportWorkTracker tracker(works, 4.0);
    RecordingRenderer r;
    int count = 0;
    draw_export_overlays(r, t, tracker.advance(t), settings, 24.0, 16.0 / 9.0, 3600.0,
                         [&] { ++count; });
    if (watermarks) *watermarks = count;
    return r.calls;
}

TEST(DrawExportOverlays, DrawsInTheExportsOrder) {
    // At 4.0 in "a": timecode, title, marker punch (replacing the downbeat
    // circle), counter, then the beat circle over it.
    int watermarks = 0;
    const auto calls = frame_calls(4.0, default_settings(), &watermarks);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].text, "01:00:04:00");
    EXPECT_EQ(calls[1].text, "a");
    EXPECT_EQ(calls[2].kind, Call::CIRCLE);
    EXPECT_EQ(calls[2].size, 0.7);
    EXPECT_EQ(calls[3].text, "2 | 1");
    EXPECT_EQ(calls[4].kind, Call::CIRCLE);
    EXPECT_EQ(watermarks, 1);
}

// The counter needs a context work. At 15.0, past the 14.5 linger of "a", it draws nothing.
TEST(DrawExportOverlays, SwitchesRemoveTheirOverlaysButNeverTheWatermark) {
    ojson settings = default_settings();
    for (auto& [key, value] : settings["overlay_states"].items()) value = false;
    int watermarks = 0;
    EXPECT_TRUE(frame_calls(4.0, settings, &watermarks).empty());
    EXPECT_EQ(watermarks, 1);

    settings["overlay_states"]["counter_overlay"] = true;
    const auto only_counter = frame_calls(4.0, settings);
    ASSERT_EQ(only_counter.size(), 1u);
    EXPECT_EQ(only_counter[0].text, "2 | 1");
    EXPECT_TRUE(frame_calls(15.0, settings).empty());  // no context work
}

TEST(DrawExportOverlays, MissingKeysTakeTheOverlaysFallbacks) {
    ojson settings = default_settings();
    settings["animation_params"] = ojson::object();
    const auto calls = frame_calls(4.0, settings);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].y, 0.79);  // timecode
    EXPECT_EQ(calls[0].scale, 2.6);
    EXPECT_EQ(calls[1].y, -0.95);  // title
    EXPECT_EQ(calls[1].scale, 2.0);
    EXPECT_EQ(calls[3].y, 0.76);  // counter
    EXPECT_EQ(calls[3].scale, 3.8);
}

// Frame 300 at 24 fps is 12.5 s, inside the linger of "a". Stepping through frames 0 to 299 or
// jumping straight to 300 must give the same context and texts. Asking for an earlier frame
// afterwards throws, unlike the tracker's advance, which accepts a backward time.
TEST(ExportFrameOverlays, ReplayingGivesTheSameStateAsDrawingEveryFrame) {
    const Beatmap bm = two_works();
    ExportFrameOverlays stepped(bm, default_settings(), 24.0, 16.0 / 9.0);
    RecordingRenderer ignored;
    for (int n = 0; n < 300; ++n) stepped.draw_frame(n, ignored, {});
    ExportFrameOverlays jumped(bm, default_settings(), 24.0, 16.0 / 9.0);
    RecordingRenderer a, b;
    const FrameWorks fa = stepped.draw_frame(300, a, {});  // 12.5 s: "a" lingers
    const FrameWorks fb = jumped.draw_frame(300, b, {});
    EXPECT_STREQ(title_of(fa.context), "a");
    EXPECT_EQ(fa.context == nullptr, fb.context == nullptr);
    EXPECT_EQ(a.texts(), b.texts());
    EXPECT_THROW(jumped.draw_frame(10, b, {}), std::invalid_argument);
}

}  // namespace
}  // namespace tactline
