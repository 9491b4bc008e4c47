// The real player on the forms real deliveries take: at 20 times spread over
// each file the window shows the source picture the file shows then (read
// from the number burnt into it, against ffmpeg's decoding), upright and at
// the picture's own size; and `tactline-cli play --stats` plays each one.
#include <GL/gl.h>
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "model/json_io.h"
#include "playback/player.h"
#include "support/media_corpus.h"
#include "support/player_thread.h"
#include "support/test_support.h"

namespace tactline {
namespace {

using test::CorpusFile;

ojson all_overlays_off() {
    ojson states = ojson::object();
    for (const char* key : {"title_overlay", "preroll_yellow_bar", "preroll_green_bar",
                            "preroll_counter", "smpte_overlay", "counter_overlay", "circle_overlay",
                            "time_signature_overlay", "marker_overlay", "audio_metronome"}) {
        states[key] = false;
    }
    return states;
}

// The number in the back buffer of a window `size` large, showing the
// picture at its own size.
int window_number(test::PlayerWindowSize size) {
    std::vector<unsigned char> rgb(static_cast<size_t>(size.width) * size.height * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, size.width, size.height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    std::vector<uint8_t> gray(static_cast<size_t>(size.width) * size.height);
    for (int y = 0; y < size.height; ++y) {
        // GL counts rows from the bottom.
        const unsigned char* row = &rgb[static_cast<size_t>(size.height - 1 - y) * size.width * 3];
        for (int x = 0; x < size.width; ++x)
            gray[static_cast<size_t>(y) * size.width + x] = row[3 * x + 1];
    }
    return test::burnt_in_number(gray.data(), size.width, size.height);
}

class PlayerCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        dir_ = new test::TempDir;
        corpus_ = new std::vector<CorpusFile>(test::make_media_corpus(dir_->path()));
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        if (TTF_WasInit()) TTF_Quit();
        SDL_Quit();
        delete corpus_;
        delete dir_;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
    static test::TempDir* dir_;
    static std::vector<CorpusFile>* corpus_;
};
test::TempDir* PlayerCorpus::dir_ = nullptr;
std::vector<CorpusFile>* PlayerCorpus::corpus_ = nullptr;

TEST_F(PlayerCorpus, SeeksShowThePictureTheFileShowsAtThatTimeUpright) {
    ASSERT_EQ(corpus_->size(), 11u);
    for (const CorpusFile& file : *corpus_) {
        SCOPED_TRACE(file.name);
        const test::GrayFrames reference =
            test::decode_gray(file.path, file.upright_width, file.upright_height);
        ASSERT_FALSE(reference.numbers.empty());
        const double fps = file.fps();
        // The player clamps a seek to a tenth of a second before the end.
        const double length = reference.times_s.back() + 1.0 / fps;
        const int last = static_cast<int>(std::floor((length - 0.1) * fps)) - 1;
        std::vector<int> frames;
        for (int k = 0; k < 20; ++k) frames.push_back(last * k / 19);

        PlayerParams params;
        params.video_path = file.path;
        params.frame_rate = fps;
        params.overlay_states = all_overlays_off();
        params.command_queue = std::make_shared<CommandQueue>();
        params.time_update_queue = std::make_shared<TimeUpdateQueue>();
        params.settings_update_queue = std::make_shared<SettingsUpdateQueue>();
        params.command_queue->push(PlayerCommand::toggle_pause());
        const test::PlayerWindowSize window{file.upright_width, file.upright_height};
        std::vector<int> seen;
        std::vector<long long> indexes;
        // Each seek is sent once the previous picture is drawn: seeks that wait
        // together are merged into the latest.
        std::shared_ptr<CommandQueue> commands = params.command_queue;
        params.on_frame_drawn = [&, commands](const TickReport& report) {
            seen.push_back(window_number(window));
            indexes.push_back(report.frame_index);
            const size_t next = seen.size() - 1;
            // Half a frame in: the seek's frame is trunc(t x fps).
            if (next < frames.size()) {
                commands->push(PlayerCommand::seek((frames[next] + 0.5) / fps));
            } else if (next == frames.size()) {
                commands->push(PlayerCommand::stop());
            }
        };
        const test::PlayerThreadRun run =
            test::run_player_on_thread(std::move(params), window, std::chrono::seconds(60));
        ASSERT_EQ(run.error, "");
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.result, 0);
        // One drawn tick for the pause, then one per seek.
        ASSERT_EQ(seen.size(), frames.size() + 1);
        for (size_t k = 0; k < frames.size(); ++k) {
            const int n = frames[k];
            EXPECT_EQ(indexes[k + 1], n);
            EXPECT_EQ(seen[k + 1], test::number_shown_at(reference, n / fps, fps))
                << "project frame " << n;
        }
    }
}

TEST_F(PlayerCorpus, EachFormPlaysThroughTheCommandLineWithStats) {
    test::TempDir project;
    for (const CorpusFile& file : *corpus_) {
        SCOPED_TRACE(file.name);
        const auto played = test::run_command({TACTLINE_CLI_PATH, "play", project.path().string(),
                                               file.path.string(), "--seconds", "1", "--stats"});
        ASSERT_EQ(played.status, 0) << played.err;
        const ojson stats = ojson::parse(played.out);
        EXPECT_GT(stats["ticks"].get<long long>(), 0);
    }
}

}  // namespace
}  // namespace tactline
