// The count-in counter over a solid yellow picture in an exported video: with
// the dark outlines on its glyphs keep a dark ring, with them off they do not.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "model/cue_manager.h"
#include "model/settings.h"
#include "support/outline_ring.h"
#include "support/test_support.h"

namespace tactline {
namespace {

// Exports the same yellow video twice, with dark outlines on and then off, and checks the share of
// dark pixels around the counter's glyphs in one frame.
TEST(OutlineExport, CountInCounterOverYellowKeepsADarkRing) {
    test::TempDir dir;
    const auto video = test::make_yellow_video(dir / "yellow.mp4");
    ASSERT_EQ(video.status, 0) << video.err;

    for (const bool outlines : {true, false}) {
        SCOPED_TRACE(outlines ? "outlines on" : "outlines off");
        // Each pass gets its own project directory, so the second export cannot read or overwrite
        // the first one's files.
        const auto project = dir / (outlines ? "on" : "off");
        std::filesystem::create_directories(project);
        // A cue at 2 s with one bar of 4/4 at 120 counted in from 0 s.
        test::write_midi(
            project / "cue.mid", 480,
            {test::track_at({test::ts_at(0, 4, 4), test::tempo_at(0, 500000)}, 8 * 1920)});
        ojson data = default_settings();
        data["frame_rate"] = 24.0;
        data["overlay_states"]["dark_outlines"] = outlines;
        ojson entry = default_cue_entry("cue.mid");
        // With one bar of 4/4 at 500000 µs per quarter (4 × 0.5 s = 2 s), the count-in runs from 0
        // s up to this 2 s start.
        entry["start_time_smpte"] = "00:00:02:00";
        entry["count_in_bars"] = 1;
        data["cues"] = ojson::array({entry});
        test::write_text(project / "cues.json", dump_json(data));

        const auto out = project / "out.mp4";
        const auto exported =
            test::run_command({TACTLINE_CLI_PATH, "export", project.string(),
                               (dir / "yellow.mp4").string(), out.string(), "--quality", "draft"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        // Frame 30 (1.25 s): beat 3 of the first count-in bar, no punch.
        const auto png = project / "frame.png";
        // The backslash keeps ffmpeg from reading the comma as a filter separator; n counts frames
        // from 0.
        const auto grabbed =
            test::run_command({"ffmpeg", "-v", "error", "-y", "-i", out.string(), "-vf",
                               "select=eq(n\\,30)", "-frames:v", "1", png.string()});
        ASSERT_EQ(grabbed.status, 0) << grabbed.err;
        const cv::Mat bgr = cv::imread(png.string(), cv::IMREAD_COLOR);
        ASSERT_EQ(bgr.size(), cv::Size(1920, 1080));
        // Swaps blue and red into a packed, row-major RGB buffer for outline_ring.
        std::vector<uint8_t> rgb(static_cast<size_t>(bgr.total()) * 3);
        for (int y = 0; y < bgr.rows; ++y) {
            for (int x = 0; x < bgr.cols; ++x) {
                const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                uint8_t* q = &rgb[(static_cast<size_t>(y) * bgr.cols + x) * 3];
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
            }
        }
        // For 1080 rows, integer division makes these two size arguments 21 and 151.
        const test::OutlineRing ring =
            test::outline_ring(rgb, bgr.cols, bgr.rows, bgr.rows / 50, bgr.rows * 14 / 100);
        // This must pass in both runs, so the share checks below always rest on a counter that was
        // found.
        EXPECT_GT(ring.glyph_pixels, 2000);
        if (outlines) {
            EXPECT_GT(ring.dark_share(), 0.95) << ring.guarded_edge_pixels << "/" << ring.edge_pixels;
        } else {
            EXPECT_LT(ring.dark_share(), 0.05) << ring.guarded_edge_pixels << "/" << ring.edge_pixels;
        }
    }
}

}  // namespace
}  // namespace tactline
