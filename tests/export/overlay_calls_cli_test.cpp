// `overlay-calls`: the export's drawing calls for one frame of the demo
// project, as JSON, without any video.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace tactline {
namespace {

using json = nlohmann::ordered_json;

class OverlayCallsCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        const auto r =
            test::run_command({TACTLINE_CLI_PATH, "demo", dir_->path().string(), "--no-video"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() { delete dir_; }

    static json calls(std::vector<std::string> extra) {
        std::vector<std::string> argv = {TACTLINE_CLI_PATH, "overlay-calls",
                                         (dir_->path() / "project").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto r = test::run_command(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out);
    }
    static std::vector<std::string> texts(const json& calls) {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            if (c["op"] == "text") out.push_back(c["text"]);
        }
        return out;
    }

    static test::TempDir* dir_;
};

test::TempDir* OverlayCallsCli::dir_ = nullptr;

TEST_F(OverlayCallsCli, CountInFrameInTheDocumentedForm) {
    // Frame 72 at the project's 24 fps is 3.0 s: the first work's count-in
    // (downbeat at 6.0 s, two bars of 4/4 at 120 bpm) on its third beat.
    const json c = calls({"--frame", "72"});
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[0], json::parse(R"({"op":"text","text":"01:00:03:00","x":-1.25,"y":0.84,
        "scale":2.8,"color":[255,255,0,230],"cacheable":false})"));
    EXPECT_EQ(c[1]["text"], "Next: 01 Opening in 00:03");
    EXPECT_DOUBLE_EQ(c[1]["scale"].get<double>(), 2.8 * 1.1);
    EXPECT_EQ(c[2]["op"], "bar");  // green pre-roll streamer
    EXPECT_EQ(c[2]["color"], json::parse("[0.0,1.0,0.0,1.0]"));
    EXPECT_EQ(c[2]["height"], 1.4);
    EXPECT_EQ(c[3]["text"], "1 | 3");
    EXPECT_EQ(c[3]["color"], json::parse("[255,220,100,255]"));
    EXPECT_EQ(c[4]["text"], "2 bars to 4/4");
    EXPECT_EQ(c[5], json::parse(R"({"op":"circle","cx":0.0,"cy":0.0,"r":0.7,
        "color":[1.0,1.0,1.0,1.0]})"));
    EXPECT_EQ(c[6]["op"], "bar");  // the Start marker's green streamer
    EXPECT_EQ(c[7], json::parse(R"({"op":"watermark"})"));
}

TEST_F(OverlayCallsCli, FinishedWorkStaysTheContextForTheSwipeAndHalfASecond) {
    // "01 Opening" ends at 24.0 s; with the 4.0 s swipe it is the context
    // until just before 28.5 s.
    EXPECT_EQ(texts(calls({"--frame", "683"}))[1], "01 Opening");
    const auto after = texts(calls({"--frame", "684"}));
    // No counter without a context work; the next work's count-in warning shows.
    EXPECT_EQ(after, (std::vector<std::string>{"01:00:28:12", "Next: 02 Seven Eight in 00:05",
                                               "2 bars of 7/8 to start"}));
}

TEST_F(OverlayCallsCli, RateAndAspectOptions) {
    // At 25 fps frame 75 is 3.0 s too, and the timecode counts in 25ths.
    EXPECT_EQ(texts(calls({"--frame", "75", "--fps", "25"}))[0], "01:00:03:00");
    EXPECT_EQ(texts(calls({"--frame", "76", "--fps", "25"}))[0], "01:00:03:01");
    const json wide = calls({"--frame", "72"});
    const json square = calls({"--frame", "72", "--aspect", "4/3"});
    EXPECT_NE(wide[2]["x"], square[2]["x"]);
    EXPECT_EQ(square[2], calls({"--frame", "72", "--aspect", "1.3333333333333333"})[2]);
}

TEST_F(OverlayCallsCli, SettingsAreTheDefaultsMergedWithTheStoredMapsAndNothingIsWritten) {
    namespace fs = std::filesystem;
    auto counter_scale = [](const json& calls) {
        for (const auto& c : calls) {
            if (c["op"] == "text" && c["text"] == "3 | 1") return c["scale"].get<double>();
        }
        return -1.0;
    };
    test::TempDir copy;
    fs::copy(dir_->path() / "project", copy.path(), fs::copy_options::recursive);
    const fs::path cues = copy / "cues.json";
    json project = json::parse(test::slurp(cues));
    project["animation_params"]["counter_scale"] = 5.0;
    test::write_text(cues, project.dump());
    auto run = [&] {
        const auto r = test::run_command(
            {TACTLINE_CLI_PATH, "overlay-calls", copy.path().string(), "--frame", "240"});
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out);
    };
    // 10.0 s is the downbeat of bar 3 of the first work.
    EXPECT_EQ(counter_scale(run()), 5.0);

    // A file missing one of the maps would be upgraded to the defaults.
    project.erase("audio_params");
    const std::string stored = project.dump();
    test::write_text(cues, stored);
    EXPECT_EQ(counter_scale(run()), 4.6);
    EXPECT_EQ(test::slurp(cues), stored);
}

// At 25 fps a cue at 01:01:10:12 (origin 01:00:00:00) starts at
// 70.48000000000002 s: every bar's downbeat falls on a frame through
// floating-point error and must show on that frame, punch and counter alike.
TEST(OverlayCallsOnFrames, ABeatOnAFrameShowsOnThatFrame) {
    test::TempDir dir;
    test::write_midi(dir / "cue.mid", 480, {test::track_at({test::ts_at(0, 4, 4)}, 12 * 1920)});
    json project = json::parse(R"({"frame_rate": 25.0, "cues": [{"file_name": "cue.mid",
        "start_time_smpte": "01:01:10:12", "count_in_bars": 0}]})");
    project["overlay_states"] = json::object();
    project["animation_params"] = {{"smpte_origin_display_time", "01:00:00:00"}};
    project["audio_params"] = json::object();
    test::write_text(dir / "cues.json", project.dump());
    auto frame_calls = [&](long long frame) {
        const auto r = test::run_command({TACTLINE_CLI_PATH, "overlay-calls", dir.path().string(),
                                          "--frame", std::to_string(frame)});
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out);
    };
    for (int bar = 1; bar <= 12; ++bar) {
        SCOPED_TRACE("bar " + std::to_string(bar));
        const long long downbeat = 1762 + 50LL * (bar - 1);  // two seconds a bar
        const json on = frame_calls(downbeat);
        bool counter = false;
        bool punch = false;
        for (const auto& c : on) {
            counter |= c.value("text", "") == std::to_string(bar) + " | 1";
            punch |= c["op"] == "circle";
        }
        EXPECT_TRUE(counter) << on.dump();
        EXPECT_TRUE(punch) << on.dump();
        for (const auto& c : frame_calls(downbeat - 1)) {
            EXPECT_NE(c.value("text", ""), std::to_string(bar) + " | 1");
        }
    }
}

TEST_F(OverlayCallsCli, BadArgumentsAreUsageErrors) {
    const std::string project = (dir_->path() / "project").string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"overlay-calls", project},
             {"overlay-calls", project, "--frame", "-1"},
             {"overlay-calls", project, "--frame", "1", "--fps", "0"},
             {"overlay-calls", project, "--frame", "1", "--aspect", "0/9"}}) {
        std::vector<std::string> argv = {TACTLINE_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(test::run_command(argv).status, 2) << args.back();
    }
    EXPECT_EQ(
        test::run_command({TACTLINE_CLI_PATH, "overlay-calls", "/nonexistent", "--frame", "1"})
            .status,
        1);
}

}  // namespace
}  // namespace tactline
