// The real player steered over OSC by Debian's `oscsend`, with `oscdump`
// subscribed for its feedback and a liblo client of the test's own for the
// answers, each on a free port. On a video whose frames spell their own
// index: a pause, a locate by timecode and one by display seconds, a cue
// entered by its number with roll (a count-in and a streamer before its
// start, then playing), a pause again; a malformed datagram leaves it
// answering; the subscriber reads the timecode and the state. Following time
// code, a locate is answered "chasing" and a quit still ends the player.
#include <SDL.h>
#include <SDL_ttf.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "playback/player.h"
#include "playback/portaudio_session.h"
#include "support/player_thread.h"
#include "support/test_support.h"

namespace tactline {
namespace {

constexpr test::PlayerWindowSize WINDOW{320, 240};
constexpr double FPS = 25.0;

// A UDP port of 127.0.0.1 that nothing holds right now.
int free_udp_port() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// `oscsend localhost PORT PATH [TYPES ARGS...]`, as a controller would.
void oscsend(int port, const std::vector<std::string>& message) {
    std::vector<std::string> argv = {"oscsend", "localhost", std::to_string(port)};
    argv.insert(argv.end(), message.begin(), message.end());
    const test::RunResult sent = test::run_command(argv);
    EXPECT_EQ(sent.status, 0) << sent.err;
}

// Sends from its own socket and keeps the answers that come back to it.
class AnswerClient {
public:
    AnswerClient() {
        server_ = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
        lo_server_add_method(server_, nullptr, nullptr, &AnswerClient::on_message, this);
    }
    ~AnswerClient() { lo_server_free(server_); }
    void send(int port, const char* path, lo_message m) {
        lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
        lo_send_message_from(to, server_, path, m);
        lo_address_free(to);
        lo_message_free(m);
    }
    void poll() {
        while (lo_server_recv_noblock(server_, 0) > 0) {
        }
    }
    std::vector<std::string> answers;  // "path text"

private:
    static int on_message(const char* path, const char* types, lo_arg** argv, int argc, lo_message,
                          void* self) {
        std::string line = path;
        if (argc > 0 && types[0] == 's') line += std::string(" ") + &argv[0]->s;
        static_cast<AnswerClient*>(self)->answers.push_back(line);
        return 0;
    }
    lo_server server_;
};

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void send_garbage(int port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char junk[] = {'/', 't', 'a', 'c', 't', 0xff, 0x01};
    ::sendto(s, junk, sizeof junk, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(s);
}

// "1m3_remote" at 5.0 s: one bar of 4/4 at 120 (2 s), one bar of count-in.
// With 1 s streamers it is entered at 5 - 2 - 1 = 2.0 s, frame 50.
BeatmapPtr one_cue() {
    auto bm = std::make_shared<Beatmap>();
    bm->frame_rate = FPS;
    Work w;
    w.work_title = "1m3_remote";
    w.placed = true;
    w.start_time_s = 5.0;
    w.count_in_bars = 1;
    w.duration_seconds = 2.0;
    Bar bar;
    for (int p = 1; p <= 4; ++p) {
        Beat beat;
        beat.beat_in_bar = p;
        beat.display_beat_in_bar = p;
        beat.time_s = 5.0 + (p - 1) * 0.5;
        bar.beats.push_back(beat);
    }
    w.bars.push_back(bar);
    bm->works.push_back(w);
    return bm;
}

PlayerParams remote_params(const std::string& video, int port) {
    PlayerParams params;
    params.video_path = video;
    params.frame_rate = FPS;
    params.settings_update_queue = std::make_shared<SettingsUpdateQueue>();
    params.command_queue = std::make_shared<CommandQueue>();
    params.time_update_queue = std::make_shared<TimeUpdateQueue>();
    params.make_click_stream = [] { return std::unique_ptr<ClickStream>(); };
    ojson states = ojson::object();
    for (const char* key : {"title_overlay", "preroll_yellow_bar", "preroll_green_bar",
                            "preroll_counter", "smpte_overlay", "counter_overlay", "circle_overlay",
                            "time_signature_overlay", "marker_overlay", "audio_metronome"}) {
        states[key] = false;
    }
    params.overlay_states = states;
    params.animation_params["smpte_origin_video_time"] = "00:00:00:00";
    params.animation_params["smpte_origin_display_time"] = "01:00:00:00";
    params.animation_params["swipe_duration"] = 1.0;
    params.beatmap_data = one_cue();
    params.remote.osc_enabled = true;
    params.remote.osc_port = port;
    return params;
}

class PlayerRemoteTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        video_ = (dir_ / "index.mp4").string();
        const auto made =
            test::run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "color=c=black:s=320x240:r=25:d=8,format=gray,"
                               "geq=lum='if(gt(bitand(N\\,pow(2\\,floor(X/40)))\\,0)\\,255\\,0)'",
                               "-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p", video_});
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        if (TTF_WasInit()) TTF_Quit();
        SDL_Quit();
    }

    test::TempDir dir_;
    std::string video_;
};

struct Tick {
    long long frame;
    bool paused;
};

TEST_F(PlayerRemoteTest, LocatesCuesPausesAndFeedsBackOverOsc) {
    const int port = free_udp_port();
    const int dump_port = free_udp_port();
    PlayerParams params = remote_params(video_, port);
    std::mutex ticks_mutex;
    std::vector<Tick> ticks;
    params.on_frame_drawn = [&](const TickReport& report) {
        const long long frame = test::read_frame_index(WINDOW);
        std::lock_guard<std::mutex> lock(ticks_mutex);
        ticks.push_back({frame, report.paused});
    };
    const std::string dumped = (dir_ / "oscdump.txt").string();
    test::Child dump({"oscdump", "-L", std::to_string(dump_port)}, dumped);
    ASSERT_TRUE(dump.started());
    AnswerClient client;
    test::LogCapture log;

    // Each step: what to send, and what the last ticks must show before the next.
    struct Step {
        const char* name;
        std::function<void()> send;
        std::function<bool(const std::vector<Tick>&)> reached;
    };
    auto last_are = [](size_t n, auto pred) {
        return [n, pred](const std::vector<Tick>& t) {
            if (t.size() < n) return false;
            return std::all_of(t.end() - static_cast<long>(n), t.end(), pred);
        };
    };
    // A located frame may be passed in less than a feedback period on a busy
    // machine: the step waits until the subscriber has heard it too.
    auto heard = [&dumped](const char* timecode, auto shown) {
        return [&dumped, timecode, shown](const std::vector<Tick>& t) {
            return shown(t) && test::slurp(dumped).find(std::string("/tactline/tc s \"") +
                                                        timecode + "\"") != std::string::npos;
        };
    };
    const std::vector<Step> steps = {
        {"subscribe",
         [&] {
             lo_message m = lo_message_new();
             lo_message_add_int32(m, dump_port);
             client.send(port, "/tactline/subscribe", m);
         },
         [](const std::vector<Tick>&) { return true; }},
        {"pause", [&] { oscsend(port, {"/tactline/pause"}); },
         last_are(3, [](const Tick& t) { return t.paused; })},
        {"locate_timecode",
         [&] {
             oscsend(port, {"/tactline/locate", "s", "01:00:02:00"});
         },
         heard("01:00:02:00",
               last_are(5, [](const Tick& t) { return t.paused && t.frame == 50; }))},
        {"locate_seconds",
         [&] {
             oscsend(port, {"/tactline/locate", "f", "3603.0"});
         },
         heard("01:00:03:00",
               last_are(5, [](const Tick& t) { return t.paused && t.frame == 75; }))},
        {"cue_with_roll",
         [&] {
             oscsend(port, {"/tactline/cue", "si", "1M3", "1"});
         },
         last_are(10, [](const Tick& t) { return !t.paused && t.frame > 50 && t.frame < 100; })},
        {"pause_again", [&] { oscsend(port, {"/tactline/pause"}); },
         last_are(3, [](const Tick& t) { return t.paused; })},
        {"malformed_then_ping",
         [&] {
             send_garbage(port);
             client.send(port, "/tactline/ping", lo_message_new());
         },
         [&](const std::vector<Tick>&) {
             client.poll();
             return has(client.answers, "/tactline/pong");
         }},
    };
    size_t step = 0;
    size_t sent_at = 0;
    std::vector<size_t> step_ticks;  // the tick each step was sent at
    bool ready = false;
    const test::PlayerThreadRun run =
        test::run_player_on_thread(std::move(params), WINDOW, std::chrono::seconds(90), [&] {
            std::lock_guard<std::mutex> lock(ticks_mutex);
            if (!ready) {
                ready = log.contains("OSC remote listening") && ticks.size() > 3;
                if (!ready) return;
            }
            // A step is judged on the ticks drawn since it was sent, never on none.
            if (step > 0 && step <= steps.size() &&
                (ticks.size() <= sent_at ||
                 !steps[step - 1].reached(
                     std::vector<Tick>(ticks.begin() + static_cast<long>(sent_at), ticks.end())))) {
                return;
            }
            if (step < steps.size()) {
                sent_at = ticks.size();
                step_ticks.push_back(sent_at);
                steps[step].send();
                ++step;
            } else if (step == steps.size()) {
                oscsend(port, {"/tactline/quit"});
                ++step;
            }
        });
    ASSERT_EQ(run.error, "");
    EXPECT_FALSE(run.timed_out) << "stuck at step " << step << "\n" << log.joined();
    EXPECT_EQ(run.result, 0) << log.joined();
    EXPECT_EQ(step, steps.size() + 1) << log.joined();
    EXPECT_TRUE(log.contains("🛑 [Remote] Quit received. Shutting down player."));
    EXPECT_TRUE(log.contains("⚠️ [Remote] Dropped a malformed packet from 127.0.0.1:"));

    // The cue landed on its entry frame before it rolled on.
    {
        std::lock_guard<std::mutex> lock(ticks_mutex);
        ASSERT_GE(step_ticks.size(), 5u);
        bool entry_seen = false;
        std::string shown;
        for (size_t i = step_ticks[4]; i < step_ticks[5]; ++i) {
            entry_seen = entry_seen || ticks[i].frame == 50 || ticks[i].frame == 51;
            shown += " " + std::to_string(ticks[i].frame) + (ticks[i].paused ? "p" : "");
        }
        EXPECT_TRUE(entry_seen) << "the cue's entry frame 50 was never shown; shown:" << shown;
    }

    // The subscriber heard the timecode and both states.
    ASSERT_TRUE(test::wait_until(
        [&] { return test::slurp(dumped).find("\"playing\"") != std::string::npos; },
        std::chrono::milliseconds(5000)));
    const std::string feedback = test::slurp(dumped);
    EXPECT_NE(feedback.find("/tactline/tc s \"01:00:02:00\""), std::string::npos) << feedback;
    EXPECT_NE(feedback.find("/tactline/tc s \"01:00:03:00\""), std::string::npos);
    EXPECT_NE(feedback.find("/tactline/state s \"paused\""), std::string::npos);
    EXPECT_NE(feedback.find("/tactline/cue s \"1M3\""), std::string::npos);
    EXPECT_NE(feedback.find("/tactline/time f 3603.0"), std::string::npos);
}

// Following time code (no sender yet: the reader waits for its port), the
// transport and locates belong to the workstation: a locate is answered
// "chasing", the click switch and the quit are carried out.
TEST_F(PlayerRemoteTest, WhileFollowingTimeCodeALocateIsAnsweredChasing) {
    if (!test::JackServer::available()) GTEST_SKIP() << "needs jackd (package jackd2)";
    test::JackServer jack(dir_.path());
    ASSERT_TRUE(jack.start());
    const int port = free_udp_port();
    PlayerParams params = remote_params(video_, port);
    params.sync_mode = "mtc";
    params.mtc_port_name = "tactline-remote-test:absent";
    AnswerClient client;
    test::LogCapture log;
    int phase = 0;
    const test::PlayerThreadRun run =
        test::run_player_on_thread(std::move(params), WINDOW, std::chrono::seconds(60), [&] {
            client.poll();
            if (phase == 0 && log.contains("OSC remote listening")) {
                lo_message locate = lo_message_new();
                lo_message_add_string(locate, "01:00:02:00");
                client.send(port, "/tactline/locate", locate);
                lo_message click = lo_message_new();
                lo_message_add_int32(click, 0);
                client.send(port, "/tactline/click", click);
                client.send(port, "/tactline/play", lo_message_new());
                phase = 1;
            } else if (phase == 1 && client.answers.size() >= 2 &&
                       log.contains("📡 [Remote] 127.0.0.1:") && log.contains("/tactline/click")) {
                client.send(port, "/tactline/quit", lo_message_new());
                phase = 2;
            }
        });
    ASSERT_EQ(run.error, "");
    EXPECT_FALSE(run.timed_out) << "phase " << phase << "\n" << log.joined();
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(client.answers,
              (std::vector<std::string>{"/tactline/error chasing", "/tactline/error chasing"}));
    EXPECT_TRUE(log.contains("🛑 [Remote] Quit received. Shutting down player."));
    portaudio_terminate();
}

}  // namespace
}  // namespace tactline
