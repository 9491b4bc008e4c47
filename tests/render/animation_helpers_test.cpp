// The swipe: where a streamer is at each moment of its window, for the two
// common picture shapes, and that the window is start-inclusive, end-exclusive.
#include "render/animation_helpers.h"

#include <gtest/gtest.h>

#include "recording_renderer.h"

namespace tactline {
namespace {

using animation_helpers::draw_swipe_bar_if_active;
using animation_helpers::swipe_exit_duration;
using test::Call;
using test::RecordingRenderer;

// Target time of every swipe in this file; each window opens 4 s before it.
constexpr double T = 50.0;
constexpr RgbaF BLUE{0.2f, 0.6f, 1.0f, 1.0f};

struct SwipeCase {
    const char* name;
    double aspect;
    double width;
    double t;
    bool drawn;
    double x;  // expected bar centre when drawn
};

// Each parameter row checks one moment: before the window, its first instant, the target, the last
// instant before the exit ends, and the end itself, which is excluded.
class SwipeTest : public ::testing::TestWithParam<SwipeCase> {};

TEST_P(SwipeTest, BarIsWhereTheWorkedValuesSay) {
    const SwipeCase& c = GetParam();
    RecordingRenderer r;
    // After the renderer come the current time, the target time, a 4 s lead, the colour, the
    // picture aspect, the bar width and a bar height of 1.5. A drawn frame records exactly one bar
    // call.
    EXPECT_EQ(draw_swipe_bar_if_active(r, c.t, T, 4.0, BLUE, c.aspect, c.width, 1.5), c.drawn);
    ASSERT_EQ(r.calls.size(), c.drawn ? 1u : 0u);
    if (!c.drawn) return;
    EXPECT_NEAR(r.calls[0].x, c.x, 1e-5);
    EXPECT_DOUBLE_EQ(r.calls[0].size, c.width);
    EXPECT_DOUBLE_EQ(r.calls[0].height, 1.5);
    EXPECT_EQ(r.calls[0].color, BLUE);
}

// The bar moves at constant speed from -aspect - width/2 at T - 4 to aspect + width/2, covering 2
// * aspect + width. The exit time is the width's share of that distance times the 4 s lead: 0.3 /
// 3.8556 * 4 for 16:9.
const double E169 = 0.3 / (2 * 16.0 / 9.0 + 0.3) * 4.0;  // 0.31124 s
const double E43 = 0.3 / (2 * 4.0 / 3.0 + 0.3) * 4.0;    // 0.40449 s

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, SwipeTest,
    ::testing::Values(
        SwipeCase{"wide_before_window", 16.0 / 9.0, 0.3, T - 4.0 - 1e-9, false, 0},
        SwipeCase{"wide_enters_left", 16.0 / 9.0, 0.3, T - 4.0, true, -1.92778},
        SwipeCase{"wide_at_target", 16.0 / 9.0, 0.3, T, true, 1.64944},
        SwipeCase{"wide_last_moment", 16.0 / 9.0, 0.3, T + E169 - 1e-9, true, 1.92778},
        SwipeCase{"wide_window_end", 16.0 / 9.0, 0.3, T + E169, false, 0},
        SwipeCase{"square_enters_left", 4.0 / 3.0, 0.3, T - 4.0, true, -4.0 / 3.0 - 0.15},
        SwipeCase{"square_at_target", 4.0 / 3.0, 0.3, T, true,
                  -4.0 / 3.0 - 0.15 + (8.0 / 3.0 + 0.3) * 4.0 / (4.0 + E43)},
        SwipeCase{"square_still_on", 4.0 / 3.0, 0.3, T + 0.40, true,
                  -4.0 / 3.0 - 0.15 + (8.0 / 3.0 + 0.3) * 4.40 / (4.0 + E43)},
        SwipeCase{"square_window_end", 4.0 / 3.0, 0.3, T + E43, false, 0},
        SwipeCase{"zero_width_ends_on_right_edge", 16.0 / 9.0, 0.0, T - 1e-9, true, 16.0 / 9.0},
        SwipeCase{"zero_width_gone_at_target", 16.0 / 9.0, 0.0, T, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Swipe, ExitTimesOfTheWorkedValues) {
    EXPECT_NEAR(swipe_exit_duration(4.0, 16.0 / 9.0, 0.3), 0.31124, 1e-5);
    EXPECT_NEAR(swipe_exit_duration(4.0, 4.0 / 3.0, 0.3), 0.40449, 1e-5);
}

// With aspect and width both 0 there is no distance to cover, so nothing is drawn even at the
// target time.
TEST(Swipe, NoDistanceToTravelDrawsNothing) {
    RecordingRenderer r;
    EXPECT_FALSE(draw_swipe_bar_if_active(r, T, T, 4.0, BLUE, 0.0, 0.0, 1.5));
    EXPECT_TRUE(r.calls.empty());
}

}  // namespace
}  // namespace tactline
