// Meter-change streamers across the context work and the next work.
#include "render/time_signature_overlay.h"

#include <gtest/gtest.h>

#include "recording_renderer.h"

namespace tactline {
namespace {

using test::Call;
using test::make_work;
using test::RecordingRenderer;

constexpr double A = 16.0 / 9.0;

std::vector<Call> draw_at(double t, const Work* active, const Work* next, bool punch = true,
                          const std::string& color = "#3399FF") {
    RecordingRenderer r;
    time_signature_overlay::draw(r, t, active, next, A, 4.0, 0.3, 1.5, punch, color);
    return r.calls;
}

// Bars of 4/4, 3/4, 3/4, 4/4 at one second per pulse from 10 s: the changes
// fall on 14 s (bar 2) and 20 s (bar 4).
Work changing_work() { return make_work("w", 10.0, {{4, 4}, {3, 4}, {3, 4}, {4, 4}}, 1.0); }

TEST(TimeSignatureOverlay, EveryChangeInsideAWorkGetsAStreamer) {
    const Work w = changing_work();
    // At 17.0 the 14 s streamer has left (exit time 0.31 s) and the 20 s one
    // is one second in.
    auto calls = draw_at(17.0, &w, nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Call::BAR);
    EXPECT_NEAR(calls[0].x, -A - 0.15 + (2 * A + 0.3) * 1.0 / (4.0 + 0.31124), 1e-4);

    // Two changes closer together than a swipe show two bars at once.
    const Work close = make_work("c", 10.0, {{4, 4}, {3, 4}, {4, 4}}, 0.5);  // 12.0 and 13.5
    EXPECT_EQ(draw_at(11.0, &close, nullptr).size(), 2u);
}

TEST(TimeSignatureOverlay, PunchShowsForOnePointFifteenSecondsFromTheChange) {
    const Work w = changing_work();
    auto at_change = draw_at(14.0, &w, nullptr);
    ASSERT_EQ(at_change.size(), 2u);
    EXPECT_EQ(at_change[0].kind, Call::BAR);
    EXPECT_EQ(at_change[1].kind, Call::CIRCLE);
    EXPECT_DOUBLE_EQ(at_change[1].size, 0.7);
    EXPECT_EQ(at_change[1].color, (RgbaF{1, 1, 1, 1}));
    // After the bar has left the punch still shows until 14.15.
    auto late = draw_at(14.149, &w, nullptr);
    EXPECT_EQ(late.back().kind, Call::CIRCLE);
    RecordingRenderer after;
    time_signature_overlay::draw(after, 14.15, &w, nullptr, A, 4.0, 0.3, 1.5, true, "#3399FF");
    EXPECT_TRUE(after.of(Call::CIRCLE).empty());
    // Switched off: the streamer alone.
    auto no_punch = draw_at(14.0, &w, nullptr, false);
    ASSERT_EQ(no_punch.size(), 1u);
    EXPECT_EQ(no_punch[0].kind, Call::BAR);
}

TEST(TimeSignatureOverlay, AWorksFirstBarNeverAnnouncesAChange) {
    const Work first = make_work("a", 0.0, {{4, 4}, {4, 4}}, 0.5);   // ends at 4.0
    const Work second = make_work("b", 4.0, {{3, 4}, {3, 4}}, 0.5);  // first bar 3/4
    EXPECT_TRUE(draw_at(3.9, &first, &second).empty());
    EXPECT_TRUE(draw_at(4.0, &second, nullptr).empty());
    const Work steady = make_work("s", 0.0, {{4, 4}, {4, 4}, {4, 4}}, 0.5);
    for (double t : {0.0, 1.9, 2.0, 4.0, 5.9}) EXPECT_TRUE(draw_at(t, &steady, nullptr).empty());
}

TEST(TimeSignatureOverlay, TheNextWorksChangesAreAnnouncedBeforeItStarts) {
    const Work active = make_work("a", 0.0, {{4, 4}, {4, 4}}, 1.0);        // until 8.0
    const Work next = make_work("b", 8.0, {{4, 4}, {7, 8}, {4, 4}}, 0.5);  // change at 10.0
    auto calls = draw_at(7.0, &active, &next, true, "#ff0000");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].color, (RgbaF{1.0f, 0.0f, 0.0f, 1.0f}));
    // And with no context work at all.
    EXPECT_EQ(draw_at(7.0, nullptr, &next).size(), 1u);
}

TEST(TimeSignatureOverlay, UnreadableColourGivesTheDefaultBlue) {
    const Work w = changing_work();
    for (const char* text : {"", "blue", "#12345", "##3399FZ"}) {
        auto calls = draw_at(13.0, &w, nullptr, true, text);
        ASSERT_EQ(calls.size(), 1u) << text;
        EXPECT_EQ(calls[0].color, (RgbaF{0.2f, 0.6f, 1.0f, 1.0f})) << text;
    }
    // Any number of leading '#' is dropped.
    EXPECT_EQ(draw_at(13.0, &w, nullptr, true, "##00ff00")[0].color, (RgbaF{0, 1, 0, 1}));
}

}  // namespace
}  // namespace tactline
