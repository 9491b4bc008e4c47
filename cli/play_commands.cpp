// `play`: the real player in an SDL window, without the launcher. It is how
// playback is measured and how a user checks a machine before a session.
#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/project_input.h"
#include "cli/registry.h"
#include "media/video_decoder.h"
#include "model/cue_manager.h"
#include "model/json_io.h"
#include "model/log.h"
#include "model/sequence_processor.h"
#include "model/settings.h"
#include "playback/audio_manager.h"
#include "playback/player.h"
#include "playback/portaudio_session.h"

namespace tactline::cli {
namespace fs = std::filesystem;

namespace {

// Runs the Player on its own thread against an SDL window while the main thread acts as the GUI
// side. First the main thread loads the project settings without rewriting the file, builds the
// beatmap, and creates the window and a GL context, which it then releases so the player thread
// can take it. It then polls events every 16 ms, sending scripted --at commands when due and a
// stop once --seconds have passed. Time counts from the player's first tick, held in an atomic.
// PlayStats gathers per-tick timings, frame gaps and click timings from the player's callbacks,
// and with --stats they are printed as JSON after the thread is joined.
const char* const PLAY_USAGE =
    "play PROJECT_DIR VIDEO [--seconds N] [--seek T] [--at SECONDS=COMMAND]... [--stats]\n"
    "  --seconds and --at count from the start of playback; COMMAND is seek:T, pause, back,\n"
    "  forward or stop";

// One `--at SECONDS=COMMAND`: what to send to the player and when.
struct ScriptedCommand {
    // Seconds after the first tick at which the command is sent.
    double at_s = 0.0;
    // The COMMAND part as typed, kept for the stats report.
    std::string text;
    PlayerCommand command;
};

ScriptedCommand parse_scripted_command(const std::string& spec) {
    const size_t eq = spec.find('=');
    // Splits at the first '='. "2.5=seek:10" sends a seek to 10 s once 2.5 s of playback have
    // passed.
    if (eq == std::string::npos) throw UsageError("--at needs SECONDS=COMMAND, got '" + spec + "'");
    ScriptedCommand scripted;
    scripted.at_s = parse_real(spec.substr(0, eq), "--at");
    // The negated comparison also rejects NaN.
    if (!(scripted.at_s >= 0.0)) throw UsageError("--at needs a time of 0 or more");
    scripted.text = spec.substr(eq + 1);
    const std::string& c = scripted.text;
    // rfind from position 0 can only match at the start, so this is a prefix test. The text after
    // "seek:" is the target time.
    if (c.rfind("seek:", 0) == 0) {
        scripted.command = PlayerCommand::seek(parse_real(c.substr(5), "--at seek"));
    } else if (c == "pause") {
        scripted.command = PlayerCommand::toggle_pause();
    } else if (c == "back") {
        scripted.command = PlayerCommand::seek_backward();
    } else if (c == "forward") {
        scripted.command = PlayerCommand::seek_forward();
    } else if (c == "stop") {
        scripted.command = PlayerCommand::stop();
    } else {
        throw UsageError("--at: unknown command '" + c + "' (seek:T, pause, back, forward, stop)");
    }
    return scripted;
}

// The project's stored maps over the defaults, without touching the project
// file (the launcher's loading upgrades the file; a check run must not).
ojson project_settings(const ojson& project) {
    // Each of the three maps is merged key by key, so any key the project does not store keeps its
    // default. A missing map, or one that is not an object, is skipped.
    ojson settings = default_settings();
    for (const char* map : {"overlay_states", "animation_params", "audio_params"}) {
        auto stored = project.find(map);
        if (stored == project.end() || !stored->is_object()) continue;
        for (const auto& [key, value] : stored->items()) settings[map][key] = value;
    }
    // frame_rate and the two timecode keys replace the defaults whole when present.
    if (auto rate = project.find("frame_rate"); rate != project.end())
        settings["frame_rate"] = *rate;
    for (const char* key : {"timecode_counting", "drop_frame"}) {
        if (auto it = project.find(key); it != project.end()) settings[key] = *it;
    }
    return settings;
}

struct VideoFacts {
    int width = 0;
    int height = 0;
    double fps = 0.0;
    double duration_s = 0.0;
};

VideoFacts measure_video(const std::string& path) {
    const std::optional<VideoProbe> probe = probe_decoded_video(path);
    if (!probe) throw InputError("cannot open the video '" + path + "'");
    VideoFacts facts;
    // Upright, as the player shows it.
    facts.width = probe->upright_width();
    facts.height = probe->upright_height();
    facts.fps = probe->fps();
    facts.duration_s = probe->duration_s;
    return facts;
}

// Nearest-rank percentile on a sorted copy; the vector is taken by value, so the caller's order is
// untouched. With 10 values, p 0.5 picks the 5th smallest, p 0.99 picks entry ceil(9.9) = 10, the
// largest, and p 1.0 always gives the maximum. An empty list gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// Per-tick figures gathered on the player thread, read after it has ended.
struct PlayStats {
    // Set to 1 / frame_rate before playback. A tick whose work takes longer than this counts as
    // late.
    double frame_period_s = 0.0;
    long long ticks = 0;
    long long late_ticks = 0;
    double decode_sum_s = 0.0, decode_max_s = 0.0;
    double draw_sum_s = 0.0, draw_max_s = 0.0;
    double work_sum_s = 0.0, work_max_s = 0.0;
    double picture_sum_s = 0.0, overlays_sum_s = 0.0, swap_sum_s = 0.0;
    double picture_max_s = 0.0, overlays_max_s = 0.0, swap_max_s = 0.0;
    long long max_frame_gap = 0;
    // The frame rate that turns clock seconds into a frame number for the gap.
    double fps = 0.0;
    long long clicks_sounded = 0;
    long long clicks_dropped_late = 0;
    // Seconds since playback began, and the tick's frame gap.
    std::vector<std::pair<double, long long>> gaps;
    // Scripted commands as sent (seconds since playback began).
    std::vector<std::pair<double, std::string>> commands_sent;
    // Every click queued: its beat's time and the clock time it was queued at.
    std::mutex clicks_mutex;
    // Filled by on_click and read by clicks_json, both under clicks_mutex. The other fields are
    // filled during playback and read only after the player thread is joined.
    std::vector<std::pair<double, double>> clicks;

    // Sums and maxima cover every tick, paused or not. Only the frame gap is limited to playing
    // ticks that have a frame.
    void add(const TickReport& r, double since_start_s) {
        ++ticks;
        // The click counts are assigned, not summed, so the latest report's values replace the
        // earlier ones.
        clicks_sounded = r.clicks_sounded;
        clicks_dropped_late = r.clicks_dropped_late;
        if (r.work_s > frame_period_s) ++late_ticks;
        decode_sum_s += r.decode_s;
        decode_max_s = std::max(decode_max_s, r.decode_s);
        draw_sum_s += r.draw_s;
        draw_max_s = std::max(draw_max_s, r.draw_s);
        picture_sum_s += r.picture_s;
        picture_max_s = std::max(picture_max_s, r.picture_s);
        overlays_sum_s += r.overlays_s;
        overlays_max_s = std::max(overlays_max_s, r.overlays_s);
        swap_sum_s += r.swap_s;
        swap_max_s = std::max(swap_max_s, r.swap_s);
        work_sum_s += r.work_s;
        work_max_s = std::max(work_max_s, r.work_s);
        // The clock's frame when the picture reached the screen against the frame shown.
        if (!r.paused && r.frame_index >= 0) {
            // The clock time is truncated to a frame. At 24 fps a clock of 2.51 s is frame 60, so
            // showing frame 58 gives a gap of 2.
            const auto clock_frame = static_cast<long long>(r.clock_after_swap_s * fps);
            const long long gap = std::llabs(clock_frame - r.frame_index);
            max_frame_gap = std::max(max_frame_gap, gap);
            gaps.emplace_back(since_start_s, gap);
        }
    }

    // For each command sent, finds the largest frame gap among ticks in the second after it. The
    // send time is rounded to the millisecond.
    ojson commands_json() const {
        ojson list = ojson::array();
        for (const auto& [sent_s, text] : commands_sent) {
            long long largest = 0;
            for (const auto& [at_s, gap] : gaps) {
                if (at_s >= sent_s && at_s <= sent_s + 1.0) largest = std::max(largest, gap);
            }
            list.push_back({{"at_s", std::round(sent_s * 1e3) / 1e3},
                            {"command", text},
                            {"max_frame_gap_next_second", largest}});
        }
        return list;
    }

    // Queue time against beat time, in ms: negative is early (an output that
    // places clicks in time takes them ahead by its latency).
    ojson clicks_json() {
        // Takes the same lock on_click uses when it appends.
        std::lock_guard<std::mutex> lock(clicks_mutex);
        // Converts seconds to milliseconds rounded to the microsecond: 0.0123456 s gives 12.346.
        const auto ms = [](double s) { return std::round(s * 1e6) / 1e3; };
        ojson list = ojson::array();
        std::vector<double> magnitudes;
        for (const auto& [beat_s, queued_s] : clicks) {
            list.push_back({{"beat_s", std::round(beat_s * 1e4) / 1e4},
                            {"queued_minus_beat_ms", ms(queued_s - beat_s)}});
            // The percentiles use the size of the error, so early and late clicks count alike.
            magnitudes.push_back(std::abs(queued_s - beat_s));
        }
        ojson doc;
        // Queued by the scheduler, against what reached an output stream.
        doc["count"] = clicks.size();
        // count and queued hold the same number. sounded and dropped_late come from the player's
        // latest report.
        doc["queued"] = clicks.size();
        doc["sounded"] = clicks_sounded;
        doc["dropped_late"] = clicks_dropped_late;
        doc["abs_error_ms"] = {{"p50", ms(percentile(magnitudes, 0.5))},
                               {"p99", ms(percentile(magnitudes, 0.99))},
                               {"max", ms(percentile(magnitudes, 1.0))}};
        doc["list"] = std::move(list);
        return doc;
    }

    ojson to_json() const {
        const auto ms = [](double s) { return std::round(s * 1e6) / 1e3; };
        // With no ticks the sums are divided by 1, so the means stay 0 instead of NaN.
        const double n = ticks > 0 ? static_cast<double>(ticks) : 1.0;
        ojson doc;
        doc["ticks"] = ticks;
        doc["late_ticks"] = late_ticks;
        // Gives a percent with two decimals: 3 late ticks of 400 gives 30000 / 400 = 75, and 75 /
        // 100 is 0.75.
        doc["late_tick_percent"] = std::round(late_ticks * 1e4 / n) / 1e2;
        doc["frame_period_ms"] = ms(frame_period_s);
        doc["decode_ms"] = {{"mean", ms(decode_sum_s / n)}, {"max", ms(decode_max_s)}};
        doc["draw_ms"] = {{"mean", ms(draw_sum_s / n)}, {"max", ms(draw_max_s)}};
        // Where the drawing time goes; software GL renders during the swap.
        doc["draw_parts_ms"] = {
            {"picture_upload", {{"mean", ms(picture_sum_s / n)}, {"max", ms(picture_max_s)}}},
            {"overlays_text", {{"mean", ms(overlays_sum_s / n)}, {"max", ms(overlays_max_s)}}},
            {"swap", {{"mean", ms(swap_sum_s / n)}, {"max", ms(swap_max_s)}}}};
        doc["tick_work_ms"] = {{"mean", ms(work_sum_s / n)}, {"max", ms(work_max_s)}};
        doc["max_frame_gap"] = max_frame_gap;
        return doc;
    }
};

int cmd_play(Args& args) {
    const auto seconds_text = args.take_option("--seconds");
    const auto seek_text = args.take_option("--seek");
    std::vector<ScriptedCommand> script;
    while (const auto at = args.take_option("--at")) script.push_back(parse_scripted_command(*at));
    // The sort is stable, so commands given for the same time are sent in the order typed.
    std::stable_sort(script.begin(), script.end(),
                     [](const auto& a, const auto& b) { return a.at_s < b.at_s; });
    const bool stats_wanted = args.take_flag("--stats");
    const auto pos = args.positionals(2, PLAY_USAGE);
    std::optional<double> seconds;
    if (seconds_text) {
        seconds = parse_real(*seconds_text, "--seconds");
        if (!(*seconds > 0.0)) throw UsageError("--seconds must be more than 0");
    }
    std::optional<double> seek_to;
    // When given, the seek is queued before the player thread starts, ahead of any scripted
    // command.
    if (seek_text) seek_to = parse_real(*seek_text, "--seek");

    const fs::path dir = pos[0];
    const fs::path video = pos[1];
    std::error_code ec;
    // Passing ec keeps these checks from throwing; a failed check reads as false.
    if (!fs::is_directory(dir, ec)) throw InputError("no such project directory: '" + pos[0] + "'");
    if (!fs::is_regular_file(video, ec)) throw InputError("no such video: '" + pos[1] + "'");
    const VideoFacts facts = measure_video(video.string());

    const ojson project = load_project_file(dir);
    ojson settings = project_settings(project);
    // Without a project rate the video's own rate is the sensible clock.
    const double frame_rate =
        settings_frame_rate(settings).value_or(facts.fps > 0 ? facts.fps : 24.0);
    const ojson cues = project.contains("cues") ? project["cues"] : ojson::array();
    const InspectorCache no_cache;
    const MidiSequenceProcessor processor(dir, cues, timecode_format_of(settings, frame_rate),
                                          &no_cache, settings["animation_params"],
                                          facts.duration_s);
    // Shared as const with the player thread through params.beatmap_data.
    auto beatmap = std::make_shared<const Beatmap>(processor.generar_beatmap_secuencia(video));

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        throw InputError(std::string("cannot initialise SDL video: ") + SDL_GetError());
    }
    // Set before the window and context are created, since GL attributes apply to contexts made
    // afterwards.
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    // Falls back to 854x480 when the probe reports no size.
    SDL_Window* window = SDL_CreateWindow(
        video.filename().string().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
        facts.width > 0 ? facts.width : 854, facts.height > 0 ? facts.height : 480,
        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
            SDL_WINDOW_ALWAYS_ON_TOP);
    if (!window) {
        const std::string error = SDL_GetError();
        SDL_Quit();
        throw InputError("Error creating player window: " + error);
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    // The context is released from the main thread so the player thread can make it current. On
    // failure, every SDL resource made so far is freed before throwing. A null context skips this
    // step and is passed on unchanged.
    if (context && SDL_GL_MakeCurrent(window, nullptr) != 0) {
        const std::string error = SDL_GetError();
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        SDL_Quit();
        throw InputError("Could not detach GL context from main thread: " + error);
    }

    PlayerParams params;
    params.window = window;
    params.gl_context = context;
    params.context_ready_event = std::make_shared<OneShotEvent>();
    params.video_path = video;
    const fs::path cache = audio_cache_path_for(video);
    // The audio cache path is passed only when that file exists.
    if (fs::is_regular_file(cache, ec)) params.audio_cache_path = cache;
    params.apply_settings_record(settings);
    params.frame_rate = frame_rate;
    params.beatmap_data = beatmap;
    params.settings_update_queue = std::make_shared<SettingsUpdateQueue>();
    params.command_queue = std::make_shared<CommandQueue>();
    params.time_update_queue = std::make_shared<TimeUpdateQueue>();
    if (seek_to) params.command_queue->push(PlayerCommand::seek(*seek_to));

    PlayStats stats;
    stats.fps = frame_rate;
    stats.frame_period_s = 1.0 / frame_rate;
    // Playback begins with the first tick; --seconds and --at count from there.
    using Clock = std::chrono::steady_clock;
    // 0 means playback has not started. since_start then returns -1, and the loop below waits for
    // a non-negative time before sending scripted commands or the --seconds stop.
    std::atomic<Clock::rep> playback_start{0};
    const auto since_start = [&playback_start] {
        const Clock::rep start = playback_start.load();
        if (start == 0) return -1.0;
        return std::chrono::duration<double>(Clock::now() -
                                             Clock::time_point(Clock::duration(start)))
            .count();
    };
    params.on_tick = [&](const TickReport& r) {
        // Only the first tick finds 0 and records the start; later ticks leave it alone.
        if (playback_start.load() == 0) playback_start = Clock::now().time_since_epoch().count();
        stats.add(r, since_start());
    };
    // Guarded by clicks_mutex, which clicks_json also takes.
    params.on_click = [&stats](double beat_s, double queued_s) {
        std::lock_guard<std::mutex> lock(stats.clicks_mutex);
        stats.clicks.emplace_back(beat_s, queued_s);
    };
    portaudio_initialise();

    // The queue and event pointers are copied before params is moved into the thread, since params
    // cannot be relied on after the move.
    const auto commands = params.command_queue;
    const auto time_updates = params.time_update_queue;
    const auto ready = params.context_ready_event;
    std::atomic<bool> finished{false};
    int result = 0;
    // result is written before finished is set. The main thread reads result only after join.
    std::thread player_thread([&result, &finished, p = std::move(params)]() mutable {
        Player player(std::move(p));
        result = player.run();
        finished = true;
    });
    // Set only after this thread has released the context.
    ready->set();

    // The GUI side: poll SDL events every 16 ms, as the launcher does.
    bool stop_sent = false;
    size_t next_scripted = 0;
    while (!finished) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            // A window close sends stop once; the loop keeps polling until the player thread
            // finishes.
            if (event.type == SDL_QUIT && !stop_sent) {
                commands->push(PlayerCommand::stop());
                stop_sent = true;
            }
        }
        // The player's time updates are discarded each pass, not read.
        time_updates->clear();
        const double elapsed = since_start();
        // Sends every scripted command whose time has come, several in one pass if they fall due
        // together.
        while (elapsed >= 0.0 && next_scripted < script.size() &&
               elapsed >= script[next_scripted].at_s) {
            commands->push(script[next_scripted].command);
            stats.commands_sent.emplace_back(elapsed, script[next_scripted].text);
            ++next_scripted;
        }
        // Sends stop once when elapsed playback reaches --seconds. Playback ends when the player
        // handles it.
        if (seconds && elapsed >= *seconds && !stop_sent) {
            commands->push(PlayerCommand::stop());
            stop_sent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // The thread is joined before the window is destroyed, since the player runs against it.
    player_thread.join();
    SDL_DestroyWindow(window);
    // TTF is shut down only if it was initialised, which this function does not do itself.
    if (TTF_WasInit()) TTF_Quit();
    SDL_Quit();

    if (stats_wanted) {
        // Each section is built only after join; clicks_json still takes the lock.
        ojson doc = stats.to_json();
        doc["commands"] = stats.commands_json();
        doc["clicks"] = stats.clicks_json();
        const std::string text = dump_json(doc);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
    // Any nonzero result from Player::run becomes EXIT_UNUSABLE_INPUT.
    return result == 0 ? EXIT_OK : EXIT_UNUSABLE_INPUT;
}

const CommandRegistrar play_command{"play", PLAY_USAGE, cmd_play,
                                    "Play the project in a player window."};

}  // namespace
}  // namespace tactline::cli
