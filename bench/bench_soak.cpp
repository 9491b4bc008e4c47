// A long session with the real player: a project's video played in an SDL
// window with the click on a JACK device, a scripted command every 5 to 10 s
// (seeks both ways, pauses of random length, jumps to a bar's downbeat,
// resumes), the click's output recorded by a JACK client of our own. Run it
// through bench/soak.sh, which makes the video and the project and starts a
// private JACK server and an X server.
//
// usage: bench_soak PROJECT_DIR VIDEO --seconds N [--seed S]
//
// Which clicks are due: while the clock runs, every main beat it passes, at
// the steady time the clock showed it (the clock runs on the steady counter),
// the beat on a seek's target included. Each due click is matched with the
// onsets heard within 40 ms: none is a missed click, two or more a doubled one.
#include <SDL.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/jack_recorder.h"
#include "model/cue_manager.h"
#include "model/log.h"
#include "model/sequence_processor.h"
#include "model/settings.h"
#include "playback/audio_manager.h"
#include "playback/player.h"
#include "playback/portaudio_session.h"
#include "support/player_thread.h"

namespace {

using namespace tactline;
using bench::OnsetRecorder;
using bench::percentile;
using bench::steady_seconds;
namespace fs = std::filesystem;

constexpr double MATCH_S = 0.04;
// Silence before an onset: the tones end in exact silence, so 2 ms tells
// apart a click on a jump's target from one that ended just before it.
constexpr double QUIET_S = 0.002;

// What the program holds from malloc (in its arenas and in blocks of their
// own): beside the RSS it tells a leak (both grow) from an allocator that
// keeps freed pages (only the RSS grows).
long heap_in_use_kib() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// What malloc has taken from the system (its arenas' spans and its own
// mappings): growth here with the use flat is freed room the allocator keeps.
long heap_held_kib() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.arena + info.hblkhd) / 1024);
}

// With SOAK_SMAPS_DIR set, the process's mappings at the start and at each
// minute go there, to tell which of them grew.
void save_smaps(const char* name) {
    const char* dir = std::getenv("SOAK_SMAPS_DIR");
    if (!dir) return;
    std::ifstream in("/proc/self/smaps");
    std::ofstream out(std::string(dir) + "/" + name);
    out << in.rdbuf();
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

struct TickSample {
    double steady_s = 0.0;
    double clock_s = 0.0;
    bool paused = false;
    long long frame = -1;
    bool late = false;
    long long commands = 0;  // commands the player had taken by this tick
};

// A click the player's metronome thread queued, as it reported it.
struct QueuedClick {
    double steady_s = 0.0;
    double beat_s = 0.0;
    double clock_s = 0.0;
};

struct Command {
    double at_s = 0.0;  // steady
    std::string text;
    std::optional<double> target_s;  // where a seek lands
};

// A signed time in seconds, for the listings.
std::string format_seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.3f s", s);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_soak PROJECT_DIR VIDEO --seconds N [--seed S]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const fs::path video = argv[2];
    double seconds = 300.0;
    unsigned seed = 21;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = static_cast<unsigned>(std::atoi(argv[++i]));
        }
    }
    set_log_sink([](const std::string&) {});

    const ojson project = load_cues(dir);
    const ojson settings = merged_project_settings(default_settings(), project);
    const double fps = settings_frame_rate(settings).value_or(30.0);
    const ojson cues = project.contains("cues") ? project["cues"] : ojson::array();
    const InspectorCache no_cache;
    const MidiSequenceProcessor processor(dir, cues, fps, &no_cache, settings["animation_params"],
                                          seconds + 60.0);
    auto beatmap = std::make_shared<const Beatmap>(processor.generar_beatmap_secuencia(video));
    std::vector<double> beats;
    std::vector<double> downbeats;
    for (const Work& work : beatmap->works) {
        for (const Beat& b : get_flat_beat_list(&work)) {
            if (!b.is_main_beat) continue;
            beats.push_back(b.time_s);
            if (b.display_beat_in_bar == 1) downbeats.push_back(b.time_s);
        }
    }
    std::sort(beats.begin(), beats.end());
    if (beats.empty()) {
        std::fprintf(stderr, "the project has no beats\n");
        return 2;
    }

    OnsetRecorder recorder;
    if (!recorder.open("soak-recorder", seconds + 30.0, QUIET_S)) {
        std::fprintf(stderr, "no JACK server (start one: see bench/soak.sh)\n");
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "no display: %s\n", SDL_GetError());
        return 2;
    }
    portaudio_initialise();

    PlayerParams params;
    params.video_path = video;
    if (auto cache = get_or_create_audio_cache(video, {})) params.audio_cache_path = *cache;
    params.apply_settings_record(settings);
    params.frame_rate = fps;
    params.beatmap_data = beatmap;
    params.settings_update_queue = std::make_shared<SettingsUpdateQueue>();
    params.command_queue = std::make_shared<CommandQueue>();
    params.time_update_queue = std::make_shared<TimeUpdateQueue>();
    const auto commands = params.command_queue;
    const auto updates = params.time_update_queue;

    // Written in place, as the recorder's are: nothing of ours grows while it
    // runs, so the memory at the end is the player's.
    std::vector<TickSample> ticks(static_cast<size_t>((seconds + 60.0) * fps * 1.2));
    size_t tick_count = 0;
    std::mutex ticks_mutex;
    long rss_start = 0;
    long rss_end = 0;
    // The RSS once every kind of command has been taken: from there on, every
    // path of the player has run at least once.
    long rss_warm = 0;
    double warm_at_s = 0.0;
    // resume, pause, bar, seek forward, seek back
    constexpr size_t COMMAND_KINDS = 5;
    std::vector<std::string> kinds_sent;
    kinds_sent.reserve(COMMAND_KINDS);
    std::vector<long> rss_by_minute;  // whether growth levels off or keeps on
    rss_by_minute.reserve(static_cast<size_t>(seconds / 60.0) + 2);
    std::vector<long> heap_by_minute;
    heap_by_minute.reserve(rss_by_minute.capacity());
    std::vector<long> held_by_minute;
    held_by_minute.reserve(rss_by_minute.capacity());
    long long clicks_sounded = 0, clicks_dropped = 0;
    params.on_tick = [&](const TickReport& r) {
        std::lock_guard<std::mutex> lock(ticks_mutex);
        if (tick_count < ticks.size()) {
            ticks[tick_count++] =
                TickSample{steady_seconds(), r.clock_after_swap_s, r.paused,
                           r.frame_index,    r.work_s > 1.0 / fps, r.commands_taken};
        }
        clicks_sounded = r.clicks_sounded;
        clicks_dropped = r.clicks_dropped_late;
    };

    // Written from the metronome thread into room made here, so nothing of
    // ours grows while the player runs.
    std::vector<QueuedClick> queued(static_cast<size_t>(beats.size() * 2 + 1024));
    std::atomic<size_t> queued_count{0};
    params.on_click = [&](double beat_s, double clock_s) {
        const size_t k = queued_count.load();
        if (k < queued.size()) {
            queued[k] = QueuedClick{steady_seconds(), beat_s, clock_s};
            queued_count = k + 1;
        }
    };

    std::mt19937 random(seed);
    const auto uniform = [&](double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(random);
    };
    std::vector<Command> sent;
    sent.reserve(static_cast<size_t>(seconds / 2.0) + 16);
    double start_s = 0.0;
    double next_command_s = 0.0;
    bool paused = false;
    bool connected = false;
    const double video_s = beats.back();
    const auto each_pump = [&] {
        updates->clear();
        const double now = steady_seconds();
        if (!connected) {
            // The click's stream is the first output PortAudio makes.
            std::lock_guard<std::mutex> lock(ticks_mutex);
            if (tick_count == 0) return;
            connected = recorder.connect();
            start_s = now;
            next_command_s = now + uniform(5.0, 10.0);
            rss_start = rss_kib();
            save_smaps("start.smaps");
            return;
        }
        if (now - start_s >= 60.0 * static_cast<double>(rss_by_minute.size() + 1)) {
            rss_by_minute.push_back(rss_kib());
            heap_by_minute.push_back(heap_in_use_kib());
            held_by_minute.push_back(heap_held_kib());
            save_smaps(("minute" + std::to_string(rss_by_minute.size()) + ".smaps").c_str());
        }
        if (now - start_s >= seconds) {
            if (rss_end == 0) {
                rss_end = rss_kib();
                commands->push(PlayerCommand::stop());
            }
            return;
        }
        if (now < next_command_s) return;
        double clock_s = 0.0;
        {
            std::lock_guard<std::mutex> lock(ticks_mutex);
            clock_s = ticks[tick_count - 1].clock_s;
        }
        if (rss_warm == 0 && kinds_sent.size() == COMMAND_KINDS) {
            rss_warm = rss_kib();
            warm_at_s = now - start_s;
            save_smaps("warm.smaps");
        }
        Command c{now, {}, std::nullopt};
        if (paused) {
            c.text = "resume";
            commands->push(PlayerCommand::toggle_pause());
            paused = false;
            next_command_s = now + uniform(5.0, 10.0);
        } else {
            const int kind = static_cast<int>(uniform(0.0, 4.0));
            if (kind == 0) {
                c.text = "pause";
                commands->push(PlayerCommand::toggle_pause());
                paused = true;
                next_command_s = now + uniform(0.5, 4.0);
            } else {
                if (kind == 3) {
                    const double left_s = seconds - (now - start_s);
                    const auto usable =
                        static_cast<size_t>(std::upper_bound(downbeats.begin(), downbeats.end(),
                                                             video_s - left_s - 10.0) -
                                            downbeats.begin());
                    const auto i = static_cast<size_t>(
                        uniform(0.0, 1.0) * static_cast<double>(std::max<size_t>(usable, 1)));
                    c.target_s = downbeats[std::min(i, downbeats.size() - 1)];
                    c.text = "bar";
                    commands->push(PlayerCommand::seek_to_bar(*c.target_s));
                } else {
                    const double jump = kind == 1 ? uniform(5.0, 60.0) : -uniform(5.0, 60.0);
                    // Never so far on that the rest of the run would play past the end.
                    const double left_s = seconds - (now - start_s);
                    c.target_s =
                        std::clamp(clock_s + jump, 0.0, std::max(0.0, video_s - left_s - 10.0));
                    c.text = kind == 1 ? "seek forward" : "seek back";
                    commands->push(PlayerCommand::seek(*c.target_s));
                }
                next_command_s = now + uniform(5.0, 10.0);
            }
        }
        if (std::find(kinds_sent.begin(), kinds_sent.end(), c.text) == kinds_sent.end()) {
            kinds_sent.push_back(c.text);
        }
        sent.push_back(c);
    };
    const test::PlayerThreadRun run = test::run_player_on_thread(
        std::move(params), {1920, 1080},
        std::chrono::seconds(static_cast<long long>(seconds + 120.0)), each_pump);
    recorder.close();
    ticks.resize(tick_count);
    if (!run.error.empty() || !connected) {
        std::fprintf(stderr, "the player did not run: %s\n",
                     run.error.empty() ? "no click output to record" : run.error.c_str());
        return 2;
    }

    // The beats due while the clock ran, at the steady time it showed each.
    std::vector<double> due;
    std::vector<double> due_beat;  // the beat time of each
    for (size_t i = 0; i + 1 < ticks.size(); ++i) {
        const TickSample& a = ticks[i];
        const TickSample& b = ticks[i + 1];
        if (a.steady_s < start_s) continue;
        if (b.paused && a.paused) continue;
        double from = a.clock_s;
        double to = b.clock_s;
        double anchor_steady = b.steady_s;
        double anchor_clock = b.clock_s;
        // The command this tick took, if any: a seek lands where it was sent
        // to, however near the clock that is.
        const Command* taken = nullptr;
        if (b.commands > a.commands && b.commands <= static_cast<long long>(sent.size())) {
            taken = &sent[static_cast<size_t>(b.commands - 1)];
        }
        const bool jumped = taken && taken->target_s;
        if (b.paused) {
            anchor_steady = a.steady_s;
            anchor_clock = a.clock_s;
        } else if (a.paused || jumped ||
                   std::abs((b.clock_s - a.clock_s) - (b.steady_s - a.steady_s)) > 0.02) {
            // A resume or a seek: from where the clock set off.
            from = b.clock_s - 1e-9;
            if (jumped) {
                if (b.clock_s - *taken->target_s >= 0.0 && b.clock_s - *taken->target_s < 0.5) {
                    from = *taken->target_s;
                }
            } else if (a.paused) {
                from = a.clock_s;
            }
            // The clock stands on where it set off for one click lead after a
            // resume or a jump: a tick in that time tells nothing of when it
            // moves. The next tick that has moved on from it does.
            if (i + 2 < ticks.size()) {
                const TickSample& c = ticks[i + 2];
                if (!c.paused && c.clock_s > b.clock_s && c.clock_s - b.clock_s < 0.5) {
                    const double lag = (c.steady_s - b.steady_s) - (c.clock_s - b.clock_s);
                    if (lag > 0.0 && lag < 0.05) {
                        anchor_steady = c.steady_s;
                        anchor_clock = c.clock_s;
                    }
                }
            }
        }
        const auto first = std::lower_bound(beats.begin(), beats.end(), from);
        for (auto it = first; it != beats.end() && *it < to; ++it) {
            due.push_back(anchor_steady + (*it - anchor_clock));
            due_beat.push_back(*it);
        }
    }

    const size_t onset_count = recorder.onset_count.load();
    const std::vector<double> starts = recorder.scheduled_starts();
    // The click stream's reported latency is not known here: the median
    // error is taken as it, and the spread around it is the onset error.
    std::vector<double> heard = recorder.heard_s(starts, 0.0);
    std::sort(heard.begin(), heard.end());
    long missed = 0, doubled = 0;
    std::vector<double> errors;
    std::vector<double> error_due;  // the due time of each error's click
    // A click already handed to the device when a command came sounds where
    // the old position put it: from the command until the player's next tick
    // (when it takes the command) and one lead after. Such an onset is in
    // flight, neither extra nor a doubled beat; and a beat due while one
    // still sounds cannot be heard apart from it (the recorder needs a
    // moment of quiet before an onset), so it is counted as masked.
    std::vector<bool> in_flight(heard.size(), false);
    for (size_t k = 0; k < sent.size(); ++k) {
        const Command& c = sent[k];
        // The tick that took it.
        const auto next =
            std::lower_bound(ticks.begin(), ticks.end(), static_cast<long long>(k + 1),
                             [](const TickSample& t, long long n) { return t.commands < n; });
        const double until = (next != ticks.end() ? next->steady_s : c.at_s) + 0.015;
        for (auto it = std::lower_bound(heard.begin(), heard.end(), c.at_s);
             it != heard.end() && *it <= until; ++it) {
            in_flight[static_cast<size_t>(it - heard.begin())] = true;
        }
    }
    // Each onset heard apart from a command belongs to the due beat nearest
    // to it: a beat sounded again because a seek went back over it is then
    // its own due beat's, not a second onset of the one before the seek.
    const double window = MATCH_S + 0.03;
    std::vector<size_t> by_due(due.size());
    for (size_t n = 0; n < due.size(); ++n) by_due[n] = n;
    std::sort(by_due.begin(), by_due.end(), [&](size_t x, size_t y) { return due[x] < due[y]; });
    std::vector<long> owner(heard.size(), -1);
    std::vector<int> owned(due.size(), 0);
    for (size_t k = 0; k < heard.size(); ++k) {
        if (in_flight[k]) continue;
        const auto at = std::lower_bound(by_due.begin(), by_due.end(), heard[k],
                                         [&](size_t n, double t) { return due[n] < t; });
        long nearest = -1;
        double distance = window;
        for (auto it = at == by_due.begin() ? at : at - 1; it != by_due.end() && it <= at; ++it) {
            if (std::abs(due[*it] - heard[k]) < distance) {
                distance = std::abs(due[*it] - heard[k]);
                nearest = static_cast<long>(*it);
            }
        }
        if (nearest < 0) continue;
        owner[k] = nearest;
        ++owned[static_cast<size_t>(nearest)];
    }
    long masked = 0;
    std::vector<double> missed_due;
    std::vector<double> missed_beat;
    std::vector<size_t> doubled_due;
    for (size_t n = 0; n < due.size(); ++n) {
        const double d = due[n];
        double best = 1e9;
        bool best_in_flight = false;
        for (auto it = std::lower_bound(heard.begin(), heard.end(), d - window);
             it != heard.end() && *it < d + window; ++it) {
            const auto k = static_cast<size_t>(it - heard.begin());
            if (!in_flight[k] && owner[k] != static_cast<long>(n)) continue;
            if (std::abs(*it - d) < std::abs(best)) {
                best = *it - d;
                best_in_flight = in_flight[k];
            }
        }
        if (best_in_flight && best < -0.005) {
            ++masked;
        } else if (owned[n] == 0 && !best_in_flight) {
            ++missed;
            missed_due.push_back(d);
            missed_beat.push_back(due_beat[n]);
        } else {
            if (owned[n] > 1) {
                ++doubled;
                doubled_due.push_back(n);
            }
            errors.push_back(best);
            error_due.push_back(d);
        }
    }
    long extra = 0, flying = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        if (in_flight[i]) {
            ++flying;
        } else if (owner[i] < 0) {
            ++extra;
        }
    }
    const double median = percentile(errors, 0.5);
    std::vector<double> spread;
    for (double e : errors) spread.push_back(std::abs(e - median) * 1e3);

    // Where the spread comes from: the clicks off by more than a millisecond,
    // each with the command before it, and the spread apart from the clicks
    // in the second after a command.
    // The commands were sent in time order.
    const auto command_before = [&](double at) -> const Command* {
        const auto after = std::upper_bound(sent.begin(), sent.end(), at,
                                            [](double t, const Command& c) { return t < c.at_s; });
        return after == sent.begin() ? nullptr : &*(after - 1);
    };
    std::vector<double> settled;
    int listed = 0;
    for (size_t i = 0; i < errors.size(); ++i) {
        const double off_ms = (errors[i] - median) * 1e3;
        const Command* c = command_before(error_due[i]);
        const double since = c ? error_due[i] - c->at_s : 1e9;
        if (since > 1.0) settled.push_back(std::abs(off_ms));
        if (std::abs(off_ms) > 1.0 && listed < 40) {
            ++listed;
            std::printf("  off %+.3f ms at %.3f s, %.3f s after %s\n", off_ms,
                        error_due[i] - start_s, since, c ? c->text.c_str() : "the start");
        }
    }
    // Where a beat was missed: the command before it, the nearest xrun, and
    // whether the recorder itself lost frames there (a gap in the device's
    // frame count between two of its cycles).
    const std::vector<double> xrun_times = [&] {
        const int n =
            std::min<int>(recorder.xruns.load(), static_cast<int>(recorder.xrun_s.size()));
        return std::vector<double>(recorder.xrun_s.begin(), recorder.xrun_s.begin() + n);
    }();
    const size_t cycle_count = recorder.cycle_count.load();
    const auto cycles_end = recorder.cycles.begin() + static_cast<long>(cycle_count);
    const size_t queued_total = std::min(queued_count.load(), queued.size());
    const auto nearest_xrun = [&](double d) {
        double nearest = 1e9;
        for (const double x : xrun_times) {
            if (std::abs(x - d) < std::abs(nearest)) nearest = x - d;
        }
        return xrun_times.empty() ? std::string("none") : format_seconds(nearest);
    };
    // The cycles are in time order: only those around the time are read.
    const auto frames_lost_near = [&](double d) {
        long lost_frames = 0;
        auto it = std::lower_bound(recorder.cycles.begin(), cycles_end, d - 0.5,
                                   [](const auto& cycle, double t) { return cycle.steady_s < t; });
        if (it != recorder.cycles.begin()) --it;
        for (; it + 1 < cycles_end && it->steady_s <= d + 0.5; ++it) {
            const long step = static_cast<long>((it + 1)->frame - it->frame);
            const long period = static_cast<long>((it + 1)->first - it->first);
            if (step > period) lost_frames += step - period;
        }
        return lost_frames;
    };
    // An onset that is not a click of its own (a click cut in two by an
    // output that missed a cycle) comes with an xrun near it.
    int extras_listed = 0;
    for (size_t i = 0; i < heard.size() && extras_listed < 20; ++i) {
        if (owner[i] >= 0 || in_flight[i]) continue;
        ++extras_listed;
        const Command* c = command_before(heard[i]);
        std::printf(
            "  extra onset at %.3f s, %.3f s after %s; nearest xrun %s; recorder lost %ld "
            "frame(s) within 0.5 s\n",
            heard[i] - start_s, c ? heard[i] - c->at_s : 0.0, c ? c->text.c_str() : "the start",
            nearest_xrun(heard[i]).c_str(), frames_lost_near(heard[i]));
    }
    for (size_t m = 0; m < doubled_due.size() && m < 20; ++m) {
        const size_t n = doubled_due[m];
        const Command* c = command_before(due[n]);
        std::string around;
        for (size_t k = 0; k < heard.size(); ++k) {
            if (owner[k] == static_cast<long>(n)) around += " " + format_seconds(heard[k] - due[n]);
        }
        int times_queued = 0;
        for (size_t q = 0; q < queued_total; ++q) {
            if (std::abs(queued[q].beat_s - due_beat[n]) < 1e-6 &&
                std::abs(queued[q].steady_s - due[n]) < 1.0) {
                ++times_queued;
            }
        }
        std::printf(
            "  doubled beat %.3f s of the video at %.3f s, %.3f s after %s; heard:%s; queued %d "
            "time(s); nearest xrun %s; recorder lost %ld frame(s) within 0.5 s\n",
            due_beat[n], due[n] - start_s, c ? due[n] - c->at_s : 0.0,
            c ? c->text.c_str() : "the start", around.c_str(), times_queued,
            nearest_xrun(due[n]).c_str(), frames_lost_near(due[n]));
    }
    for (size_t m = 0; m < missed_due.size() && m < 20; ++m) {
        const double d = missed_due[m];
        const Command* c = command_before(d);
        const std::string xrun = nearest_xrun(d);
        const long lost_frames = frames_lost_near(d);
        std::printf(
            "  missed beat at %.3f s, %.3f s after %s; nearest xrun %s; recorder lost %ld "
            "frame(s) within 0.5 s\n",
            d - start_s, c ? d - c->at_s : 0.0, c ? c->text.c_str() : "the start", xrun.c_str(),
            lost_frames);
        // Whether the player queued the beat (and when), and what the
        // recorder heard around it: a click queued and not heard is the
        // output's or the recorder's, one never queued the scheduler's.
        std::string queued_text = "never queued by the player";
        for (size_t q = 0; q < queued_total; ++q) {
            const QueuedClick& k = queued[q];
            if (std::abs(k.beat_s - missed_beat[m]) < 1e-6 && std::abs(k.steady_s - d) < 1.0) {
                queued_text = "queued " + format_seconds(k.steady_s - d) + " from its due time";
                break;
            }
        }
        std::string around;
        for (auto h = std::lower_bound(heard.begin(), heard.end(), d - 0.2);
             h != heard.end() && *h < d + 0.2; ++h) {
            around += " " + format_seconds(*h - d) +
                      (in_flight[static_cast<size_t>(h - heard.begin())] ? " (in flight)" : "");
        }
        std::printf("    beat %.3f s of the video, %s; heard within 0.2 s:%s\n", missed_beat[m],
                    queued_text.c_str(), around.empty() ? " nothing" : around.c_str());
    }
    std::printf("onset spread of the clicks more than 1 s after a command: p99 %.3f max %.3f ms\n",
                percentile(settled, 0.99), percentile(settled, 1.0));

    long late_ticks = 0;
    for (const TickSample& t : ticks) late_ticks += t.late ? 1 : 0;
    std::printf("soak: %.0f s, seed %u, %zu commands, %zu ticks, JACK %.0f Hz, xruns %d\n", seconds,
                seed, sent.size(), ticks.size(), recorder.rate, recorder.xruns.load());
    std::printf("clicks: expected %zu | heard %zu | missed %ld | doubled %ld | extra %ld\n",
                due.size(), onset_count, missed, doubled, extra);
    std::printf("in flight when a command came: %ld heard | %ld beats masked by one\n", flying,
                masked);
    std::printf("player's counts: sounded %lld | dropped late %lld\n", clicks_sounded,
                clicks_dropped);
    std::printf(
        "onset against the beat, less the median (%.3f ms, the output's latency): "
        "p50 %.3f p99 %.3f max %.3f ms\n",
        median * 1e3, percentile(spread, 0.5), percentile(spread, 0.99), percentile(spread, 1.0));
    std::printf("late ticks: %ld of %zu\n", late_ticks, ticks.size());
    long long largest_gap = 0;
    for (const Command& c : sent) {
        long long gap = 0;
        for (const TickSample& t : ticks) {
            if (t.steady_s < c.at_s || t.steady_s > c.at_s + 1.0 || t.paused || t.frame < 0) {
                continue;
            }
            gap = std::max(gap, std::llabs(static_cast<long long>(t.clock_s * fps) - t.frame));
        }
        largest_gap = std::max(largest_gap, gap);
    }
    std::printf("largest frame gap in the second after a command: %lld frames\n", largest_gap);
    std::printf("RSS: start %.1f MiB | end %.1f MiB | growth %.1f MiB\n", rss_start / 1024.0,
                rss_end / 1024.0, (rss_end - rss_start) / 1024.0);
    if (rss_warm > 0) {
        std::printf(
            "RSS after warm-up (each kind of command taken once, at %.0f s): %.1f MiB | growth "
            "since %.1f MiB\n",
            warm_at_s, rss_warm / 1024.0, (rss_end - rss_warm) / 1024.0);
    }
    std::printf("RSS each minute (MiB):");
    for (long r : rss_by_minute) std::printf(" %.1f", r / 1024.0);
    std::printf("\n");
    std::printf("malloc in use each minute (MiB):");
    for (long h : heap_by_minute) std::printf(" %.1f", h / 1024.0);
    std::printf("\n");
    std::printf("malloc held from the system each minute (MiB):");
    for (long h : held_by_minute) std::printf(" %.1f", h / 1024.0);
    std::printf("\n");
    return run.result == 0 ? 0 : 1;
}
