#pragma once
// The real player on a thread of its own, run the way the launcher runs it:
// the SDL window and its GL context are made on the test's thread and
// released, handed over with the ready event, and the test's thread pumps
// SDL events until the player ends. Also reads back the frame index that a
// test video spells in eight (or more) binary stripes.
#include <chrono>
#include <functional>
#include <string>

#include "playback/player.h"

namespace tactline::test {

struct PlayerWindowSize {
    int width = 320;
    int height = 240;
};

struct PlayerThreadRun {
    int result = -1;         // what Player::run returned
    bool timed_out = false;  // still running at the limit, so told to stop
    std::string error;       // the window or its GL context could not be made
};

// Runs `params` (its window, context and ready event are filled in here)
// until the player ends. `each_pump` runs on the test's thread after every
// pump (about sixty a second). A player still running after `limit` is sent
// a stop; one that ignores it ends the test program with a message.
// SDL's video subsystem must be initialised by the caller.
PlayerThreadRun run_player_on_thread(PlayerParams params, PlayerWindowSize size,
                                     std::chrono::seconds limit,
                                     const std::function<void()>& each_pump = {});

// The index spelled by the middle row of the current context's back buffer:
// stripe b (40 px of a video `video_w` wide, drawn across the window's
// width) white means bit b.
long long read_frame_index(PlayerWindowSize size, int bits = 8, int video_w = 320);

}  // namespace tactline::test
