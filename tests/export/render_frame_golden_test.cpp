// `render-frame` on the demo project: three frames compared with the images
// kept in tests/data/golden (count-in, meter change, marker punch). Run with
// TACTLINE_UPDATE_GOLDEN=1 to write the images anew after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/test_support.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;

struct GoldenFrame {
    const char* name;
    const char* time;
};

class RenderFrameGolden : public ::testing::TestWithParam<GoldenFrame> {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        const auto demo =
            test::run_command({TACTLINE_CLI_PATH, "demo", dir_->path().string(), "--no-video"});
        ASSERT_EQ(demo.status, 0) << demo.err;
        // A plain picture keeps the comparison about the overlays, and the
        // first 17 s reach all three moments.
        const auto video = test::run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                              "color=c=0x304058:s=640x360:r=24:d=17", "-c:v",
                                              "libx264", "-preset", "ultrafast", "-pix_fmt",
                                              "yuv420p", (dir_->path() / "plain.mp4").string()});
        ASSERT_EQ(video.status, 0) << video.err;
    }
    static void TearDownTestSuite() { delete dir_; }
    static test::TempDir* dir_;
};

test::TempDir* RenderFrameGolden::dir_ = nullptr;

TEST_P(RenderFrameGolden, MatchesTheKeptImage) {
    const GoldenFrame& g = GetParam();
    const fs::path out = dir_->path() / (std::string(g.name) + ".png");
    const auto r = test::run_command(
        {TACTLINE_CLI_PATH, "render-frame", (dir_->path() / "project").string(),
         (dir_->path() / "plain.mp4").string(), "--time", g.time, "--out", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat rendered = cv::imread(out.string(), cv::IMREAD_COLOR);
    ASSERT_EQ(rendered.size(), cv::Size(640, 360));

    const fs::path golden =
        fs::path(TACTLINE_TEST_DATA) / "golden" / ("render_frame_" + std::string(g.name) + ".png");
    if (std::getenv("TACTLINE_UPDATE_GOLDEN")) {
        fs::create_directories(golden.parent_path());
        ASSERT_TRUE(cv::imwrite(golden.string(), rendered));
    }
    const cv::Mat expected = cv::imread(golden.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(expected.empty()) << golden;
    ASSERT_EQ(expected.size(), rendered.size());

    // Decoders may differ by a level or two; a misplaced or missing overlay
    // changes thousands of pixels by far more.
    cv::Mat diff;
    cv::absdiff(rendered, expected, diff);
    const double mean = cv::mean(diff.reshape(1))[0];
    const int far_off = cv::countNonZero(diff.reshape(1) > 40);
    EXPECT_LT(mean, 1.0);
    EXPECT_LT(far_off, static_cast<int>(0.002 * diff.total() * 3));
}

INSTANTIATE_TEST_SUITE_P(DemoProject, RenderFrameGolden,
                         ::testing::Values(GoldenFrame{"count_in", "3.0"},
                                           GoldenFrame{"meter_change", "16.0"},
                                           GoldenFrame{"marker_punch", "11.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RenderFrame, UnreadableVideoOrTimeLeavesNoOutput) {
    test::TempDir dir;
    ASSERT_EQ(
        test::run_command({TACTLINE_CLI_PATH, "demo", dir.path().string(), "--no-video"}).status,
        0);
    test::write_text(dir / "broken.mp4", "not a video");
    const fs::path out = dir / "out.png";
    const auto r =
        test::run_command({TACTLINE_CLI_PATH, "render-frame", (dir / "project").string(),
                           (dir / "broken.mp4").string(), "--time", "1", "--out", out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot open video file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tactline
