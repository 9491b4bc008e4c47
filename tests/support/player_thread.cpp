/*
 * Runs the real player on a thread of its own and reads back the frame index a test video spells.
 * run_player_on_thread makes the window and GL context here, releases the context, puts both and a
 * fresh ready event into the parameters, and starts the player thread. It then sets the event and
 * pumps SDL events until the thread reports it has finished. read_frame_index reads from whichever
 * GL context is current on the calling thread.
 */
#include "support/player_thread.h"

#include <GL/gl.h>
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tactline::test {
namespace {

// How long a player may take to honour a stop before the program gives up.
constexpr auto STOP_GRACE = std::chrono::seconds(30);

}  // namespace

PlayerThreadRun run_player_on_thread(PlayerParams params, PlayerWindowSize size,
                                     std::chrono::seconds limit,
                                     const std::function<void()>& each_pump) {
    PlayerThreadRun run;
    SDL_Window* window =
        SDL_CreateWindow("player test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width,
                         size.height, SDL_WINDOW_OPENGL);
    if (!window) {
        run.error = std::string("no window: ") + SDL_GetError();
        return run;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    // Passing null releases the context from this thread, so the player thread can make it
    // current.
    if (!context || SDL_GL_MakeCurrent(window, nullptr) != 0) {
        run.error = std::string("no GL context: ") + SDL_GetError();
        if (context) SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        return run;
    }

    params.window = window;
    params.gl_context = context;
    params.context_ready_event = std::make_shared<OneShotEvent>();
    // These copies are taken before `params` is moved into the player thread, which leaves these
    // members empty here.
    const auto ready = params.context_ready_event;
    const auto commands = params.command_queue;
    std::atomic<bool> finished{false};
    // `run` is captured by reference: its result is written on the player thread and read here
    // only after the join.
    std::thread player_thread([&] {
        Player player(std::move(params));
        run.result = player.run();
        finished = true;
    });
    ready->set();

    const auto start = std::chrono::steady_clock::now();
    while (!finished) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        if (each_pump) each_pump();
        const auto waited = std::chrono::steady_clock::now() - start;
        // The stop is sent only once; the loop keeps pumping while the player honours it.
        if (!run.timed_out && waited > limit) {
            run.timed_out = true;
            commands->push(PlayerCommand::stop());
        }
        if (waited > limit + STOP_GRACE) {
            // The thread cannot be abandoned while it uses this frame's data.
            std::fprintf(stderr, "the player did not stop within %lld s of a stop command\n",
                         static_cast<long long>(STOP_GRACE.count()));
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    player_thread.join();
    SDL_DestroyWindow(window);
    return run;
}

long long read_frame_index(PlayerWindowSize size, int bits, int video_w) {
    std::vector<unsigned char> row(static_cast<size_t>(size.width) * 3);
    glReadBuffer(GL_BACK);
    // Packing alignment 1 keeps a row of 3-byte pixels unpadded, so `row` holds it exactly.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, size.height / 2, size.width, 1, GL_RGB, GL_UNSIGNED_BYTE, row.data());
    long long index = 0;
    for (int b = 0; b < bits; ++b) {
        // The centre of stripe b lies at 40b+20 px of the video, scaled to the window. For example
        // b = 3, a video 320 wide and a window 640 wide give x = 280; a green value of 128 or more
        // there sets bit 3.
        const int x = (40 * b + 20) * size.width / video_w;
        if (row[static_cast<size_t>(x) * 3 + 1] >= 128) index |= 1LL << b;
    }
    return index;
}

}  // namespace tactline::test
