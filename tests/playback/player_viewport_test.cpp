#include <gtest/gtest.h>

#include "render/gl/viewport.h"

namespace tactline {
namespace {

struct ViewportCase {
    const char* name;
    int window_w;
    int window_h;
    double aspect;
    Viewport expected;
};

class LetterboxViewportTest : public ::testing::TestWithParam<ViewportCase> {};

TEST_P(LetterboxViewportTest, FitsThePictureCentredInTheWindow) {
    const ViewportCase& c = GetParam();
    EXPECT_EQ(letterbox_viewport(c.window_w, c.window_h, c.aspect), c.expected);
}

constexpr double HD = 1.7777777777777777;

INSTANTIATE_TEST_SUITE_P(
    Cases, LetterboxViewportTest,
    ::testing::Values(
        // Exactly the picture's aspect: the letterbox branch with bars of height 0.
        ViewportCase{"SameAspect", 1920, 1080, HD, {0, 0, 1920, 1080}},
        // Wider: equal bars left and right.
        ViewportCase{"WiderEvenDifference", 2000, 1080, HD, {40, 0, 1920, 1080}},
        // An odd difference gives the left bar the smaller half.
        ViewportCase{"WiderOddDifference", 1923, 1080, HD, {1, 0, 1920, 1080}},
        // Narrower: bars above and below.
        ViewportCase{"Taller", 1920, 1200, HD, {0, 60, 1920, 1080}},
        ViewportCase{"TallerOddDifference", 1600, 901, HD, {0, 0, 1600, 900}},
        // 3:2 video in a 16:9 window.
        ViewportCase{"ThreeByTwoInHd", 1280, 720, 1.5, {100, 0, 1080, 720}},
        // Sizes are truncated, offsets floored.
        ViewportCase{"TruncatedWidth", 1000, 563, HD, {0, 0, 1000, 562}},
        // A window of height 0 counts as height 1.
        ViewportCase{"ZeroHeight", 100, 0, HD, {49, 0, 1, 1}},
        // A video without a usable aspect fills the window instead of dividing by 0.
        ViewportCase{"NoAspect", 640, 480, 0.0, {0, 0, 640, 480}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tactline
