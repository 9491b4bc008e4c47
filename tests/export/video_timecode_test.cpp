// Videos that carry their own start timecode, made by ffmpeg: the probe reads
// the tag (QuickTime timecode track, a container tag, drop-frame), and a
// 23.976 project that takes it counts labels the way the workstation does,
// from the cue list through the beatmap to the exported frame and the
// timecode burnt into it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "export/video_start_timecode.h"
#include "model/cue_manager.h"
#include "model/settings.h"
#include "support/test_support.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

void make(const std::vector<std::string>& argv) {
    const auto r = test::run_command(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

// One second of grey at `rate`, with `options` (the timecode) before the output.
fs::path short_clip(const test::TempDir& dir, const std::string& name, const std::string& rate,
                    std::vector<std::string> options) {
    std::vector<std::string> argv = {
        "ffmpeg", "-v",      "error",   "-y",
        "-f",     "lavfi",   "-i",      "color=c=gray:s=64x32:r=" + rate + ":d=1",
        "-c:v",   "libx264", "-preset", "ultrafast"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back((dir / name).string());
    make(argv);
    return dir / name;
}

TEST(ProbeVideoStartTimecode, ReadsTheTagWithItsDropFrameFlag) {
    test::TempDir dir;
    struct Case {
        const char* name;
        fs::path video;
        std::optional<std::string> text;
        bool drop_frame;
        double fps;
    };
    const Case cases[] = {
        {"quicktime track at 23.976",
         short_clip(dir, "a.mov", "24000/1001", {"-timecode", "01:00:00:00"}), "01:00:00:00", false,
         24000.0 / 1001.0},
        {"mp4 at 29.97 drop-frame",
         short_clip(dir, "b.mp4", "30000/1001", {"-timecode", "01:00:00;00"}), "01:00:00;00", true,
         30000.0 / 1001.0},
        {"container tag of a matroska file",
         short_clip(dir, "c.mkv", "25", {"-metadata", "timecode=10:00:00:00"}), "10:00:00:00",
         false, 25.0},
        {"no timecode", short_clip(dir, "d.mp4", "25", {}), std::nullopt, false, 0.0},
        {"not a video",
         [&] {
             test::write_text(dir / "e.mp4", "not a video");
             return dir / "e.mp4";
         }(),
         std::nullopt, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<VideoStartTimecode> tc = probe_video_start_timecode(c.video);
        ASSERT_EQ(tc.has_value(), c.text.has_value());
        if (!tc) continue;
        EXPECT_EQ(tc->text, *c.text);
        EXPECT_EQ(tc->drop_frame, c.drop_frame);
        EXPECT_NEAR(tc->frame_rate, c.fps, 1e-6);
    }
}

// Twelve minutes at 24000/1001 starting at 01:00:00:00, each frame spelling
// its own number in 16 bars of 8 pixels (white = 1, lowest bit left); a new
// project takes the video's timecode as its origin and counts labels.
class LabelProject : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        video_ = dir_->path() / "reel.mov";
        make(
            {"ffmpeg",       "-v",
             "error",        "-y",
             "-f",           "lavfi",
             "-i",           "color=c=black:s=128x16:r=24000/1001:d=721",
             "-vf",          "geq=lum='if(mod(floor(N/pow(2,floor(X/8))),2),235,16)':cb=128:cr=128",
             "-c:v",         "libx264",
             "-preset",      "ultrafast",
             "-qp",          "0",
             "-pix_fmt",     "yuv420p",
             "-timecode",    "01:00:00:00",
             video_.string()});
        const fs::path project = dir_->path() / "project";
        fs::create_directories(project);
        // 4/4 at 120 bpm, four bars.
        test::write_midi(project / "cue.mid", 480,
                         {test::track_at({test::ts_at(0, 4, 4)}, 4 * 1920)});

        const std::optional<VideoStartTimecode> tc = probe_video_start_timecode(video_);
        ASSERT_TRUE(tc);
        ojson record = default_settings();
        record["frame_rate"] = 23.976;
        take_video_start_timecode(record, tc->text);
        ASSERT_TRUE(_save_project_settings(record, project));
        ojson file = load_cues(project);
        ojson entry = default_cue_entry("cue.mid");
        entry["start_time_smpte"] = "01:10:00:00";
        file["cues"] = ojson::array({entry});
        ASSERT_TRUE(save_cues(project, file));

        // The same project with every overlay off, for reading the picture.
        const fs::path bare = dir_->path() / "bare";
        fs::create_directories(bare);
        fs::copy_file(project / "cue.mid", bare / "cue.mid");
        for (auto& [key, value] : file["overlay_states"].items()) value = false;
        ASSERT_TRUE(save_cues(bare, file));
    }
    static void TearDownTestSuite() { delete dir_; }

    static json cli(std::vector<std::string> args) {
        args.insert(args.begin(), TACTLINE_CLI_PATH);
        const auto r = test::run_command(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? json::parse(r.out) : json();
    }
    static std::string project() { return (dir_->path() / "project").string(); }

    static test::TempDir* dir_;
    static fs::path video_;
};

test::TempDir* LabelProject::dir_ = nullptr;
fs::path LabelProject::video_;

TEST_F(LabelProject, TheProjectTookTheVideosTimecodeAndCountsLabels) {
    const json stored = json::parse(test::slurp(dir_->path() / "project" / "cues.json"));
    EXPECT_EQ(stored["timecode_counting"], "label");
    EXPECT_EQ(stored["drop_frame"], false);
    EXPECT_EQ(stored["animation_params"]["smpte_origin_video_time"], "00:00:00:00");
    EXPECT_EQ(stored["animation_params"]["smpte_origin_display_time"], "01:00:00:00");
}

TEST_F(LabelProject, ALabelFromTheSpottingListLandsOnItsFrame) {
    // 01:10:00:00 is 14400 label frames after 01:00:00:00: 600.6 s of picture.
    const json beatmap = cli({"beatmap", project(), "--video-duration", "721"});
    ASSERT_EQ(beatmap["works"].size(), 1u);
    EXPECT_NEAR(beatmap["works"][0]["start_time_s"].get<double>(), 600.6, 1e-9);

    // The export's frame at that time is source frame 14400...
    const fs::path png = dir_->path() / "frame.png";
    const json rendered = cli({"render-frame", (dir_->path() / "bare").string(), video_.string(),
                               "--time", "600.6", "--out", png.string()});
    EXPECT_EQ(rendered["frame"], 14400);
    const cv::Mat image = cv::imread(png.string(), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(image.empty());
    long long spelled = 0;
    for (int bit = 0; bit < 16; ++bit) {
        if (image.at<uchar>(image.rows / 2, bit * 8 + 4) > 128) spelled |= 1LL << bit;
    }
    EXPECT_EQ(spelled, 14400);

    // ... the timecode burnt into it reads the label, and the work starts on it.
    const json calls =
        cli({"overlay-calls", project(), "--frame", "14400", "--fps", "23.976023976023978"});
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0]["text"], "01:10:00:00");
    bool counter_shown = false;
    for (const auto& call : calls) counter_shown |= call["op"] == "text" && call["text"] == "1 | 1";
    EXPECT_TRUE(counter_shown) << calls.dump();
    const json before =
        cli({"overlay-calls", project(), "--frame", "14399", "--fps", "23.976023976023978"});
    EXPECT_EQ(before[0]["text"], "01:09:59:23");
}

}  // namespace
}  // namespace tactline
