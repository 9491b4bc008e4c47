// The count-in counter over a solid yellow picture, read back from the
// player's window: with the dark outlines on its glyphs keep a dark ring,
// with them off they do not.
#include <GL/gl.h>
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "model/cue_manager.h"
#include "model/sequence_processor.h"
#include "model/settings.h"
#include "playback/player.h"
#include "support/outline_ring.h"
#include "support/player_thread.h"
#include "support/test_support.h"

namespace tactline {
namespace {

constexpr int W = 1920;
constexpr int H = 1080;

// A cue at 2 s with one bar of 4/4 at 120 counted in from 0 s.
BeatmapPtr count_in_beatmap(const test::TempDir& dir, const ojson& settings) {
    test::write_midi(dir / "cue.mid", 480,
                     {test::track_at({test::ts_at(0, 4, 4), test::tempo_at(0, 500000)}, 8 * 1920)});
    ojson entry = default_cue_entry("cue.mid");
    entry["start_time_smpte"] = "00:00:02:00";
    entry["count_in_bars"] = 1;
    const InspectorCache no_cache;
    return std::make_shared<const Beatmap>(generate_settings_beatmap(
        dir.path(), ojson::array({entry}), settings, &no_cache, 3.0, dir / "yellow.mp4"));
}

TEST(OutlineDisplay, CountInCounterOverYellowKeepsADarkRing) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    test::TempDir dir;
    const auto video = test::make_yellow_video(dir / "yellow.mp4");
    ASSERT_EQ(video.status, 0) << video.err;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();

    for (const bool outlines : {true, false}) {
        SCOPED_TRACE(outlines ? "outlines on" : "outlines off");
        ojson settings = default_settings();
        settings["frame_rate"] = 24.0;
        settings["overlay_states"]["audio_metronome"] = false;  // no sound card here
        settings["overlay_states"]["dark_outlines"] = outlines;
        PlayerParams params;
        params.video_path = dir / "yellow.mp4";
        params.apply_settings_record(settings);
        params.beatmap_data = count_in_beatmap(dir, settings);
        params.settings_update_queue = std::make_shared<SettingsUpdateQueue>();
        params.command_queue = std::make_shared<CommandQueue>();
        params.time_update_queue = std::make_shared<TimeUpdateQueue>();
        // Paused on frame 30 (1.25 s: beat 3 of the first count-in bar, no punch).
        params.command_queue->push(PlayerCommand::toggle_pause());
        params.command_queue->push(PlayerCommand::seek(1.25));
        std::vector<uint8_t> pixels;
        const auto commands = params.command_queue;
        params.on_frame_drawn = [&](const TickReport& report) {
            if (report.frame_index != 30 || !pixels.empty()) return;
            std::vector<uint8_t> bottom_up(static_cast<size_t>(W) * H * 3);
            glReadBuffer(GL_BACK);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
            pixels.resize(bottom_up.size());
            for (int y = 0; y < H; ++y) {
                std::copy_n(bottom_up.begin() + static_cast<ptrdiff_t>(H - 1 - y) * W * 3, W * 3,
                            pixels.begin() + static_cast<ptrdiff_t>(y) * W * 3);
            }
            commands->push(PlayerCommand::stop());
        };
        const test::PlayerThreadRun run =
            test::run_player_on_thread(std::move(params), {W, H}, std::chrono::seconds(60));
        ASSERT_EQ(run.error, "");
        ASSERT_FALSE(pixels.empty()) << "frame 30 was never drawn";

        // The counter and the bars-to-go text stand in the top rows.
        const test::OutlineRing ring = test::outline_ring(pixels, W, H, H / 50, H * 14 / 100);
        EXPECT_GT(ring.glyph_pixels, 2000);
        if (outlines) {
            EXPECT_GT(ring.dark_share(), 0.95) << ring.guarded_edge_pixels << "/" << ring.edge_pixels;
        } else {
            EXPECT_LT(ring.dark_share(), 0.05) << ring.guarded_edge_pixels << "/" << ring.edge_pixels;
        }
    }
    if (TTF_WasInit()) TTF_Quit();
    SDL_Quit();
}

}  // namespace
}  // namespace tactline
