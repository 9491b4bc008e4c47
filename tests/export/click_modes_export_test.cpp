// Click modes and the visual click end to end, through the command line on a
// real MIDI file: a cue that starts Visual, a `Click:Tacet` at bar 3 and a
// `Click:Audio` at bar 5. The drawing calls, the click track and an exported
// video (its frames against `render-frame`, its sound) must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "exported_media.h"
#include "support/test_support.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::decoded_audio;
using test::frame_of;
using test::luma_psnr;
using test::run_command;

// Four beats of the 480-tick quarter note given to write_midi, so bar k of the file starts at tick
// (k - 1) * BAR44.
constexpr int64_t BAR44 = 1920;  // 2 s at the file's 120 bpm
// The cue's start timecode 00:00:10:00, which at 24 fps is frame 240, the first lit frame in the
// cases below.
constexpr double WORK_START_S = 10.0;
// The cue starts at 10 s and each bar lasts 2 s, so the Click:Audio marker at tick 4 * BAR44 falls
// at 10 + 4 * 2 = 18 s.
constexpr double AUDIO_BACK_S = 18.0;           // bar 5
constexpr float MINUS_90_DBFS = 3.1622777e-5f;  // 10^(-90/20)

// Gives the largest absolute sample of interleaved stereo at 44100 Hz between two times. Indices
// are sample frames times two, so 0 to 18 s reads samples 0 to 1587600. The end is clamped to the
// buffer, and a start past the end gives 0.
float peak_between(const std::vector<float>& stereo, double from_s, double to_s) {
    const auto first = static_cast<size_t>(from_s * 44100) * 2;
    const auto last = std::min(stereo.size(), static_cast<size_t>(to_s * 44100) * 2);
    float peak = 0.0f;
    for (size_t i = first; i < last; ++i) peak = std::max(peak, std::abs(stereo[i]));
    return peak;
}

class ClickModes : public ::testing::Test {
protected:
    // Builds one project that every test in the suite shares. It holds a 4/4 MIDI file eight bars
    // long with the three markers, and a cues.json that places it at 10 s with two count-in bars,
    // starting in visual mode.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        fs::create_directories(project());
        test::write_midi(project() / "cue.mid", 480,
                         {test::track_at({test::ts_at(0, 4, 4), test::marker_at(0, "Start"),
                                          test::marker_at(2 * BAR44, "Click:Tacet"),
                                          test::marker_at(4 * BAR44, "Click:Audio")},
                                         8 * BAR44)});
        json cues = json::parse(R"({"frame_rate": 24.0, "cues": [{"file_name": "cue.mid",
            "start_time_smpte": "00:00:10:00", "count_in_bars": 2, "click_mode": "visual"}]})");
        // With the video's own sound off, only the clicks can make the export's sound.
        cues["overlay_states"] = {{"original_video_audio", false}};
        cues["animation_params"] = json::object();
        cues["audio_params"] = {{"metronome_volume", 0.6}};
        test::write_text(project() / "cues.json", cues.dump(4));
    }
    static void TearDownTestSuite() { delete dir_; }

    static fs::path project() { return dir_->path() / "project"; }

    // The visual click's disc among a frame's drawing calls (null when dark).
    static json visual_click(long long frame) {
        // Asks the CLI for one frame's drawing calls and returns the first circle centred at x
        // 1.45, y 0. The match is exact on the JSON numbers, so a disc drawn with a shifted centre
        // counts as dark.
        const auto r = run_command({TACTLINE_CLI_PATH, "overlay-calls", project().string(),
                                    "--frame", std::to_string(frame)});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto& c : json::parse(r.out)) {
            if (c["op"] == "circle" && c["cx"] == 1.45 && c["cy"] == 0.0) return c;
        }
        return nullptr;
    }

    // A 24 fps clip long enough for bars 1-5, exported once.
    static const fs::path& exported() {
        // The static lambda runs on the first call only, so the 20 s source is made and exported
        // once for all callers. At 24 fps that is 480 frames, past bar 5 at frame 432. Failures
        // are only recorded, and the path is returned anyway.
        static const fs::path out = [] {
            const fs::path source = dir_->path() / "source.mp4";
            // A dark grey picture, so the disc's colours read plainly.
            const auto made =
                run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=0x303030:s=320x180:r=24:d=20", "-c:v", "libx264", "-preset",
                             "ultrafast", "-pix_fmt", "yuv420p", source.string()});
            EXPECT_EQ(made.status, 0) << made.err;
            const fs::path result = dir_->path() / "out.mp4";
            const auto r = run_command({TACTLINE_CLI_PATH, "export", project().string(),
                                        source.string(), result.string(), "--quality", "high"});
            EXPECT_EQ(r.status, 0) << r.err;
            return result;
        }();
        return out;
    }

    static test::TempDir* dir_;
};

test::TempDir* ClickModes::dir_ = nullptr;

TEST_F(ClickModes, VisualBeatsFlashForATenthOfASecondAndTacetHidesThem) {
    const json downbeat = json::parse("[1.0,0.188,0.188,1.0]");
    const json beat = json::parse("[1.0,1.0,1.0,1.0]");
    struct Case {
        long long frame;
        const json* color;  // null: no visual click
    };
    // At 24 fps a beat comes every 12 frames and a tenth of a second is 2.4 frames. So the
    // downbeat lights 240 to 242 and 243 is dark again, and the beat at 252 lights 252 to 254.
    // Frame 288 is bar 2 at 12 s, 336 and 348 fall in the Tacet bars from 14 s, and 432 and 444
    // come after Audio returns at 18 s.
    const Case cases[] = {
        {239, nullptr}, {240, &downbeat}, {241, &downbeat}, {242, &downbeat},
        {243, nullptr}, {251, nullptr},   {252, &beat},     {254, &beat},
        {255, nullptr}, {288, &downbeat},  // bar 2, still Visual
        {336, nullptr}, {348, nullptr},    // bars 3-4: Tacet
        {432, nullptr}, {444, nullptr},    // bar 5 on: Audio, heard and not shown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        const json disc = visual_click(c.frame);
        if (!c.color) {
            EXPECT_TRUE(disc.is_null()) << disc.dump();
            continue;
        }
        // Ends this test at the first missing disc, before its fields are read.
        ASSERT_FALSE(disc.is_null());
        EXPECT_EQ(disc["r"], 0.2);
        ASSERT_EQ(disc["color"].size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            // Each RGBA channel must lie within 0.002 of the expected colour.
            EXPECT_NEAR(disc["color"][k].get<double>(), (*c.color)[k].get<double>(), 0.002);
        }
    }
}

TEST_F(ClickModes, TheClickTrackIsSilentUntilAudioComesBack) {
    const fs::path wav = dir_->path() / "click.wav";
    // Asks for 24 s of click track, which covers the count-in, the Visual and Tacet bars, and two
    // Audio downbeats.
    const auto r = run_command({TACTLINE_CLI_PATH, "click-track", project().string(), "--duration",
                                "24", "--out", wav.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<float> track = decoded_audio(wav);
    // The count-in follows the Visual start: shown, not heard.
    EXPECT_LT(peak_between(track, 0.0, AUDIO_BACK_S), MINUS_90_DBFS);
    // Bar 5's downbeat at 18 s must be heard within its first 50 ms.
    EXPECT_GT(peak_between(track, AUDIO_BACK_S, AUDIO_BACK_S + 0.05), 0.3);
    // The same holds for bar 6's downbeat, one 2 s bar later at 20 s.
    EXPECT_GT(peak_between(track, 20.0, 20.05), 0.3);
}

TEST_F(ClickModes, TheExportDrawsAndSoundsTheSame) {
    const fs::path& out = exported();
    ASSERT_TRUE(fs::exists(out));
    // Frame 240 shows the downbeat disc, 252 the beat disc, 243 is dark after the flash, and 336
    // is dark in the Tacet bars.
    for (const int n : {240, 243, 252, 336}) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const fs::path rendered = dir_->path() / ("rendered_" + std::to_string(n) + ".png");
        const auto r = run_command({TACTLINE_CLI_PATH, "render-frame", project().string(),
                                    (dir_->path() / "source.mp4").string(), "--time",
                                    std::to_string((n + 0.5) / 24.0), "--out", rendered.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const cv::Mat expected = cv::imread(rendered.string(), cv::IMREAD_COLOR);
        const cv::Mat got =
            frame_of(out, n, dir_->path() / ("exported_" + std::to_string(n) + ".png"));
        ASSERT_EQ(got.size(), expected.size());
        // The whole picture must come within 30 dB luma PSNR of render-frame's, so the export
        // draws what render-frame draws.
        EXPECT_GE(luma_psnr(got, expected), 30.0);
        // The disc's centre: x = 1.45 of 16/9 -> (1.45 + A) / 2A of the width.
        const double a = 320.0 / 180.0;
        // With A = 320 / 180 ≈ 1.778, (1.45 + 1.778) / 3.556 ≈ 0.908 of 320 gives column 290. Row
        // 90 below is the vertical middle because cy is 0.
        const int x = static_cast<int>((1.45 + a) / (2 * a) * 320);
        for (const cv::Mat* picture : {&expected, &got}) {
            const cv::Vec3b centre = picture->at<cv::Vec3b>(90, x);
            // OpenCV pixels are stored BGR, so index 2 is red. Each of the two pictures must be
            // lit red only at 240 and white only at 252.
            const bool lit_red = centre[2] > 200 && centre[1] < 90 && centre[0] < 90;
            const bool lit_white = centre[0] > 220 && centre[1] > 220 && centre[2] > 220;
            EXPECT_EQ(lit_red, n == 240);
            EXPECT_EQ(lit_white, n == 252);
        }
    }
    const std::vector<float> sound = decoded_audio(out);
    // Silent up to 50 ms before 18 s, then a click above 0.1 within 50 ms after it.
    EXPECT_LT(peak_between(sound, 0.0, AUDIO_BACK_S - 0.05), MINUS_90_DBFS);
    EXPECT_GT(peak_between(sound, AUDIO_BACK_S, AUDIO_BACK_S + 0.05), 0.1);
}

}  // namespace
}  // namespace tactline
