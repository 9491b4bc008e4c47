// `demo DIR`: a small, complete project to try the program with: three cues
// covering meter changes (7/8 with a click pattern, 6/8, 2/2), tempo changes,
// start/end markers and every kind of streamer and punch, plus a test-pattern
// video with a tone made by ffmpeg.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/registry.h"
#include "model/atomic_file.h"
#include "model/cue_manager.h"
#include "model/json_io.h"
#include "model/settings.h"
#include "model/smf.h"

// posix_spawnp needs the environment block, and no standard header declares `environ`, so it is
// declared here to pass the current environment to the child.
extern char** environ;

namespace tactline::cli {
namespace fs = std::filesystem;

namespace {

constexpr const char* DEMO_USAGE = "demo DIR [--no-video] [--force]";
// Ticks per quarter note, used as the file's division and as the base of every tick computed
// below.
constexpr int TPB = 480;
// One length shared by the test picture and the tone, so neither input outlasts the other.
constexpr double DEMO_VIDEO_SECONDS = 100.0;

// Builds one track from events placed at absolute ticks.
class TrackBuilder {
public:
    // Events may be added in any order: build() sorts them by tick.
    void at(int64_t tick, MidiEvent e) { events_.push_back({tick, std::move(e)}); }
    // A note-on (0x90) on channel 0, then a note-off (0x80) with velocity 0 `length` ticks later.
    void note(int64_t tick, int64_t length, uint8_t key, uint8_t velocity = 90) {
        at(tick, make_channel(0, 0x90, key, velocity));
        at(tick + length, make_channel(0, 0x80, key, 0));
    }
    MidiTrack build(int64_t end_tick) {
        // The sort is stable, so events on the same tick keep their insertion order. At tick 0 the
        // track name therefore stays ahead of the tempo and the first meter.
        std::stable_sort(events_.begin(), events_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        MidiTrack track;
        int64_t now = 0;
        for (auto& [tick, e] : events_) {
            // Absolute ticks become the delta times the file stores, each relative to the event
            // before it.
            e.delta = tick - now;
            now = tick;
            track.events.push_back(std::move(e));
        }
        // End of track is padded out to end_tick. The padding is clamped at 0 when an event lies
        // past end_tick, so no delta is ever negative.
        track.events.push_back(make_end_of_track(std::max<int64_t>(0, end_tick - now)));
        return track;
    }

private:
    std::vector<std::pair<int64_t, MidiEvent>> events_;
};

// A meter section: `bars` bars of num/den.
struct Section {
    int bars;
    int num;
    int den;
};

// Writes a two-track file: track 0 with tempo, meters and markers, track 1 with
// a simple pulse melody following the meters. Returns the end tick.
void write_cue(const fs::path& path, const std::vector<Section>& sections,
               const std::vector<std::pair<int64_t, uint32_t>>& tempos,
               const std::vector<std::pair<int64_t, std::string>>& markers) {
    TrackBuilder conductor, melody;
    conductor.at(0, make_meta(0, meta::TRACK_NAME, {'D', 'e', 'm', 'o'}));
    for (const auto& [tick, tempo] : tempos) conductor.at(tick, make_tempo(0, tempo));
    int64_t tick = 0;
    uint8_t key = 60;
    for (const Section& s : sections) {
        conductor.at(tick, make_time_signature(0, s.num, s.den));
        // Ticks per beat of the meter's denominator: 480 * 4 / 8 = 240 for eighths, 960 for
        // halves.
        const int64_t unit = TPB * 4 / s.den;
        for (int b = 0; b < s.bars; ++b) {
            for (int p = 0; p < s.num; ++p) {
                // The first pulse of each bar sounds an octave higher, so downbeats stand out.
                melody.note(tick, unit / 2, static_cast<uint8_t>(key + (p == 0 ? 12 : 0)));
                tick += unit;
            }
            // The key rises a whole tone each bar and wraps within the octave: 60, 62, ..., 70,
            // then back to 60.
            key = static_cast<uint8_t>(60 + (key - 60 + 2) % 12);
        }
    }
    // The markers are placed only after all the sections, at their given ticks, and do not move
    // the running tick.
    for (const auto& [at, text] : markers) conductor.at(at, make_marker(0, text));
    MidiFile file;
    file.format = 1;
    file.division = TPB;
    // Both tracks end at the tick where the last section ends.
    file.tracks.push_back(conductor.build(tick));
    file.tracks.push_back(melody.build(tick));
    std::string error;
    if (!write_midi_file(path, file, &error))
        throw InputError("cannot write " + path.string() + ": " + error);
}

// Ticks in 64 bits: bars_of(1, 7, 8) = 7 * 480 * 4 / 8 = 1680.
int64_t bars_of(int count, int num, int den) { return int64_t{count} * num * TPB * 4 / den; }
int64_t beat_of(int den) { return TPB * 4 / den; }

void write_demo_midi(const fs::path& dir) {
    // 01: 4/4 with a 3/4 bar, a tempo change, a start marker on bar 2 and an end marker.
    {
        const int64_t q = beat_of(4);
        const int64_t bar = bars_of(1, 4, 4);
        // The tempos are MIDI microseconds per quarter note: 500000 is 120 bpm and 600000 is 100
        // bpm.
        write_cue(dir / "01 Opening.mid", {{6, 4, 4}, {1, 3, 4}, {4, 4, 4}},
                  {{0, 500000}, {bar * 4, 600000}},
                  {{bar, "Start"},
                   {bar * 2, "StandardStreamer<punch>"},
                   {bar * 3 + 2 * q, "CustomStreamer<#ff8800><punch:color>"},
                   {bar * 4, "StandardPunch"},
                   {bar * 5 + q, "CustomPunch<#00ff00>"},
                   {bar * 6, "Verse 2"},
                   {bar * 6 + 3 * q + bars_of(2, 4, 4), "End<punch>"}});
    }
    // 02: 7/8 grouped 2+2+3, then 6/8, then back to 4/4 at a faster tempo.
    {
        const int64_t b78 = bars_of(1, 7, 8);
        const int64_t b68 = bars_of(1, 6, 8);
        const int64_t e = beat_of(8);
        // start68 = 6 * 1680 = 10080, and start44 = 10080 + 6 * 1440 = 18720; the second tempo
        // takes effect at the same tick.
        const int64_t start68 = b78 * 6;
        const int64_t start44 = start68 + b68 * 6;
        write_cue(dir / "02 Seven Eight.mid", {{6, 7, 8}, {6, 6, 8}, {4, 4, 4}},
                  {{0, 400000}, {start44, 450000}},
                  {{b78 * 2, "CustomStreamer<#33ccff><punch>"},
                   {b78 * 4 + 4 * e, "StandardStreamer"},
                   {start68, "StandardStreamer<punch>"},
                   {start68 + b68 * 2 + 3 * e, "CustomPunch<#ff0000>"},
                   {start44 + bars_of(1, 4, 4), "CustomStreamer<#ffff00><punch:color>"}});
    }
    // 03: cut time and 6/8 with the file's own bar numbers kept from the start marker.
    {
        const int64_t b22 = bars_of(1, 2, 2);
        // b22 = 2 * 480 * 4 / 2 = 1920, so the 6/8 section starts at 15360. The End marker lands
        // at 15360 + 5760 + 3840 - 480 = 24480, one quarter before the end tick of 24960.
        const int64_t start68 = b22 * 8;
        write_cue(dir / "03 Finale.mid", {{8, 2, 2}, {4, 6, 8}, {2, 4, 4}}, {{0, 500000}},
                  {{b22 * 2, "Start<absolute>"},
                   {b22 * 4, "StandardPunch"},
                   {start68, "CustomStreamer<#9400d3><punch:color>"},
                   {start68 + bars_of(4, 6, 8) + bars_of(2, 4, 4) - beat_of(4), "End"}});
    }
}

void write_demo_cues(const fs::path& dir) {
    ojson project;
    project["frame_rate"] = 24.0;
    // Each cue starts from default_cue_entry's fields, and only the ones listed here are
    // overridden.
    auto cue = [](const char* name, const char* start, int count_in, int extra, bool subdivisions,
                  ojson patterns) {
        ojson c = default_cue_entry(name);
        c["start_time_smpte"] = start;
        c["count_in_bars"] = count_in;
        c["extra_end_bars"] = extra;
        c["enable_subdivisions"] = subdivisions;
        c["click_patterns"] = std::move(patterns);
        return c;
    };
    project["cues"] = ojson::array({
        cue("01 Opening.mid", "01:00:06:00", 2, 0, false, ojson::object()),
        cue("02 Seven Eight.mid", "01:00:34:00", 2, 1, true, ojson{{"7/8", "2, 2, 3"}}),
        cue("03 Finale.mid", "01:01:10:12", 1, 2, false, ojson::object()),
    });
    ojson settings = default_settings();
    settings["animation_params"]["smpte_origin_display_time"] = "01:00:00:00";
    // Only these three sections are copied from the defaults; the project's frame_rate and cues
    // set above are left as they are.
    for (const char* key : {"overlay_states", "animation_params", "audio_params"}) {
        project[key] = settings[key];
    }
    std::string error;
    if (!write_json_file(dir / CUES_FILENAME, project, &error)) {
        throw InputError("cannot write cues.json: " + error);
    }
}

// Runs a program with an argument list (never a shell); its output is left to
// our standard error so the user sees ffmpeg's own diagnostics.
int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // posix_spawnp takes non-const char pointers. The strings in `argv` outlive the call, and the
    // array ends with the null entry it needs.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output is duplicated onto our standard error, so our standard output
    // carries only the JSON document.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A non-zero rc means the program could not be spawned at all (for example, not found on
    // PATH); it is reported as -1, apart from any exit status.
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // A child that did not exit normally, such as one ended by a signal, also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_demo_video(const fs::path& path) {
    const std::string seconds = std::to_string(static_cast<int>(DEMO_VIDEO_SECONDS));
    // ffmpeg writes into our own temporary, which replaces the video only when complete.
    std::string error;
    std::optional<UniqueTemporary> temporary = UniqueTemporary::create(path, &error);
    if (!temporary) throw InputError("cannot write the demo video: " + error);
    // The descriptor is closed here; ffmpeg opens the temporary by its path and, with "-y",
    // overwrites it.
    temporary->close_descriptor();
    // "-f mp4" states the container, so the temporary's name does not need an .mp4 extension.
    // "-shortest" ends the output with the shorter of the two inputs.
    const int rc = run_program(
        {"ffmpeg",    "-v",      "error",   "-y",
         "-f",        "lavfi",   "-i",      "testsrc2=size=1280x720:rate=24:duration=" + seconds,
         "-f",        "lavfi",   "-i",      "sine=frequency=440:duration=" + seconds,
         "-c:v",      "libx264", "-preset", "veryfast",
         "-pix_fmt",  "yuv420p", "-c:a",    "aac",
         "-shortest", "-f",      "mp4",     temporary->path().string()});
    // -1 covers both a spawn failure and an abnormal end; either is reported as ffmpeg not
    // starting.
    if (rc == -1) throw InputError("ffmpeg could not be started (is it installed?)");
    if (rc != 0)
        throw InputError("ffmpeg failed to make the demo video (exit " + std::to_string(rc) + ")");
    // Until commit, an existing demo.mp4 is left as it was; a failed run never reaches this line.
    if (!temporary->commit(&error)) throw InputError("cannot write the demo video: " + error);
}

// What of an earlier project (or demo) the demo would replace, if anything.
std::optional<std::string> existing_project_in(const fs::path& root) {
    std::error_code ec;
    const fs::path project = root / "project";
    // The checks run in order: cues file, then any .mid in the project folder, then demo.mp4; the
    // first one found is returned. A missing project folder sets `ec`, and the loop does not run.
    if (fs::exists(project / CUES_FILENAME, ec)) return (project / CUES_FILENAME).string();
    for (fs::directory_iterator it(project, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".mid") return it->path().string();
    }
    if (fs::exists(root / "demo.mp4", ec)) return (root / "demo.mp4").string();
    return std::nullopt;
}

int cmd_demo(Args& args) {
    const bool no_video = args.take_flag("--no-video");
    const bool force = args.take_flag("--force");
    const auto pos = args.positionals(1, DEMO_USAGE);
    const fs::path root = pos[0];
    const fs::path project = root / "project";
    // The check runs before anything is created, so a refusal leaves the directory untouched.
    if (const auto found = existing_project_in(root); found && !force) {
        throw InputError("'" + root.string() + "' already holds a project ('" + *found +
                         "'); nothing was written (--force replaces it)");
    }
    std::error_code ec;
    fs::create_directories(project, ec);
    if (ec) throw InputError("cannot create '" + project.string() + "': " + ec.message());
    // MIDI files and cues.json are written before the video, so an ffmpeg failure still leaves a
    // usable project behind, though the command reports an error.
    write_demo_midi(project);
    write_demo_cues(project);
    ojson doc;
    // Absolute paths, so the output can be used from any working directory.
    doc["project"] = fs::absolute(project).string();
    if (!no_video) {
        const fs::path video = root / "demo.mp4";
        write_demo_video(video);
        doc["video"] = fs::absolute(video).string();
    }
    const std::string text = dump_json(doc);
    std::printf("%s\n", text.c_str());
    return EXIT_OK;
}

const CommandRegistrar demo_command{
    "demo", DEMO_USAGE, cmd_demo,
    "Write a demo project to DIR/project and its video to DIR/demo.mp4; an existing project there "
    "is replaced only with --force."};

}  // namespace
}  // namespace tactline::cli
