// Every writer of a file the user owns, killed with SIGKILL before each of its
// system calls: the file is always the old one or the new one, whole, and
// whatever a killed write leaves beside it is never read as the real file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/user_settings.h"
#include "editor/marker_manager.h"
#include "model/atomic_file.h"
#include "model/cue_manager.h"
#include "model/settings.h"
#include "playback/audio_manager.h"
#include "support/test_support.h"
#include "syscall_killer.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;
using test::marker_at;
using test::slurp;
using test::TempDir;
using test::tempo_at;
using test::track_at;
using test::ts_at;
using test::write_midi;
using test::write_text;

// One writer of a user file. `prepare` lays out the state before the write
// (the old file, or none); `write` is the write that gets killed; `read_back`
// says what the program reads from the directory afterwards.
struct UserFileCase {
    const char* name;
    std::string file;  // relative to the directory
    std::function<void(const fs::path&)> prepare;
    std::function<bool(const fs::path&)> write;
    std::function<std::string(const fs::path&)> read_back;
    int sampled_points = 0;  // 0: before every system call; else this many points spread out
};

// The file's bytes, or nullopt when it does not exist.
std::optional<std::string> bytes_of(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return slurp(path);
}

ojson cue(const std::string& name, const std::string& start) {
    ojson entry = default_cue_entry(name);
    entry["start_time_smpte"] = start;
    return entry;
}

ojson project_with_cues(int count, double frame_rate) {
    ojson data = default_settings();
    data["frame_rate"] = frame_rate;
    ojson cues = ojson::array();
    for (int i = 0; i < count; ++i) {
        char start[16];
        std::snprintf(start, sizeof start, "00:%02d:%02d:00", i / 60 % 60, i % 60);
        cues.push_back(cue("Cue " + std::to_string(i) + " \u00e9t\u00e9.mid", start));
    }
    data["cues"] = std::move(cues);
    return data;
}

std::string read_cues(const fs::path& dir) { return dump_json(load_cues(dir)); }

const char* const CUE_FILE = "cue.mid";

// Every marker of the cue's MIDI file as text, or a mark that it does not read.
std::string read_markers(const fs::path& dir) {
    MidiInspector inspector(dir / CUE_FILE);
    if (!inspector.analyze()) return "unreadable MIDI file";
    std::string text;
    for (const MarkerEvent& m : inspector.marker_events) {
        text += std::to_string(m.tick) + " " + m.text + "\n";
    }
    return text;
}

std::vector<float> tone(size_t count, float step) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i % 200) * step - 0.5f;
    return samples;
}

fs::path video_in(const fs::path& dir) { return dir / "picture.mkv"; }

std::string read_cache(const fs::path& dir) {
    const auto data = read_audio_cache(audio_cache_path_for(video_in(dir)));
    if (!data) return "no cache";
    return std::to_string(data->sample_rate) + "/" + std::to_string(data->channels) + ":" +
           std::string(reinterpret_cast<const char*>(data->samples.data()),
                       data->samples.size() * sizeof(float));
}

std::string read_session(const fs::path& dir) {
    std::string error;
    const auto session = read_user_settings(dir / SETTINGS_FILE, &error);
    if (!session) return "unreadable: " + error;
    return session->last_midi_directory + "|" + session->last_video_path;
}

// A short video with a tone, made once; the extraction case copies it.
fs::path shared_video() {
    static TempDir media;
    static const fs::path video = [] {
        const fs::path out = media / "picture.mkv";
        const auto r = test::run_command(
            {"ffmpeg", "-v",        "error",     "-y",
             "-f",     "lavfi",     "-i",        "testsrc2=size=64x48:rate=24:duration=1",
             "-f",     "lavfi",     "-i",        "sine=frequency=440:sample_rate=22050:duration=1",
             "-c:v",   "libx264",   "-pix_fmt",  "yuv420p",
             "-c:a",   "pcm_s16le", "-shortest", out.string()});
        if (r.status != 0) ADD_FAILURE() << "ffmpeg could not make the test video: " << r.err;
        return out;
    }();
    return video;
}

// Each writer of a user file has a row here.
std::vector<UserFileCase> user_file_cases() {
    return {
        {"ProjectFileSavedOverAnOlderOne", CUES_FILENAME,
         [](const fs::path& dir) { save_cues(dir, project_with_cues(3, 24.0)); },
         [](const fs::path& dir) { return save_cues(dir, project_with_cues(400, 25.0)); },
         read_cues},
        {"ProjectFileCreated", CUES_FILENAME, [](const fs::path&) {},
         [](const fs::path& dir) { return save_cues(dir, project_with_cues(2, 30.0)); }, read_cues},
        // No writer replaces an unreadable file; "Restore" writes the last good
        // content back over it.
        {"ProjectFileRestoredOverAnUnreadableOne", CUES_FILENAME,
         [](const fs::path& dir) { write_text(dir / CUES_FILENAME, "{\"cues\": [ torn"); },
         [](const fs::path& dir) {
             return write_file_atomic(dir / CUES_FILENAME, dump_json(project_with_cues(5, 24.0)));
         },
         read_cues},
        // Read, change the settings maps, write back: the cue list survives.
        {"ProjectSettingsSaved", CUES_FILENAME,
         [](const fs::path& dir) { save_cues(dir, project_with_cues(50, 24.0)); },
         [](const fs::path& dir) {
             ojson record = default_settings();
             record["animation_params"]["counter_scale"] = 6.5;
             record["frame_rate"] = 29.97;
             return _save_project_settings(record, dir);
         },
         read_cues},
        // The marker write-back: every other event of the file stays as it was.
        {"MidiMarkersWrittenBack", CUE_FILE,
         [](const fs::path& dir) {
             write_midi(dir / CUE_FILE, 480,
                        {track_at({ts_at(0, 4, 4), marker_at(1920, "Punch")}, 40 * 1920),
                         track_at({tempo_at(0, 500000)}, 40 * 1920)});
         },
         [](const fs::path& dir) {
             auto inspector = std::make_shared<MidiInspector>(dir / CUE_FILE);
             if (!inspector->analyze()) return false;
             // The same markers whatever the file holds, so a rewrite lands on the same bytes.
             std::vector<MarkerEvent> streamers;
             for (int64_t bar = 1; bar < 40; ++bar) streamers.push_back({bar * 1920, "Streamer"});
             MidiMarkerManager markers(inspector);
             markers.set_markers(streamers);
             return markers.save();
         },
         read_markers},
        {"UserSettingsFile", SETTINGS_FILE,
         [](const fs::path& dir) {
             write_user_settings(dir / SETTINGS_FILE, "/music/old project", std::nullopt, nullptr);
         },
         [](const fs::path& dir) {
             return write_user_settings(dir / SETTINGS_FILE, "/music/new pr\u00f8ject",
                                        "/film/reel \"final\".mov", nullptr);
         },
         read_session},
        {"SoundtrackCacheReplaced",
         fs::path(CACHE_DIR_NAME) / audio_cache_path_for(video_in("")).filename(),
         [](const fs::path& dir) {
             fs::create_directories(dir / CACHE_DIR_NAME);
             write_audio_cache(audio_cache_path_for(video_in(dir)), tone(1000, 0.001f),
                               TARGET_SAMPLE_RATE, 1);
         },
         [](const fs::path& dir) {
             return write_audio_cache(audio_cache_path_for(video_in(dir)), tone(300000, 0.003f),
                                      TARGET_SAMPLE_RATE, 1);
         },
         read_cache},
        // The real extraction: ffprobe, then ffmpeg streaming into the cache.
        {"SoundtrackCacheExtracted",
         fs::path(CACHE_DIR_NAME) / audio_cache_path_for(video_in("")).filename(),
         [](const fs::path& dir) { fs::copy_file(shared_video(), video_in(dir)); },
         [](const fs::path& dir) { return get_or_create_audio_cache(video_in(dir)).has_value(); },
         read_cache, 12},
    };
}

void PrintTo(const UserFileCase& c, std::ostream* os) { *os << c.name; }

class KilledWrite : public ::testing::TestWithParam<UserFileCase> {};

// What is left beside the file after a killed write must be the writer's own
// hidden temporary file, or a copy of the old file kept whole under a new name.
void expect_only_harmless_leftovers(const fs::path& file, const std::optional<std::string>& old,
                                    long point) {
    const std::string name = file.filename().string();
    if (!fs::is_directory(file.parent_path())) return;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string other = entry.path().filename().string();
        if (other == name || entry.is_directory()) continue;
        if (other.starts_with("." + name + ".")) continue;
        if (other.starts_with(TEMPORARY_PREFIX) && other.ends_with(name + ".tmp")) continue;
        if (other.starts_with(name + ".") && old && slurp(entry.path()) == *old) continue;
        if (other == "picture.mkv") continue;
        ADD_FAILURE() << "killed before system call " << point << ": stray file " << other;
    }
}

TEST_P(KilledWrite, LeavesTheOldFileOrTheNewOneNeverATornOne) {
    const UserFileCase& c = GetParam();
    TempDir reference;
    c.prepare(reference.path());
    const std::optional<std::string> old_bytes = bytes_of(reference / c.file);
    const std::string old_read = c.read_back(reference.path());
    ASSERT_TRUE(c.write(reference.path()));
    const std::optional<std::string> new_bytes = bytes_of(reference / c.file);
    const std::string new_read = c.read_back(reference.path());
    ASSERT_TRUE(new_bytes.has_value());
    ASSERT_TRUE(old_bytes != new_bytes) << "the write must change the file";

    auto killed_write = [&](const fs::path& dir) {
        return [&c, dir] {
            set_log_sink(nullptr);
            return c.write(dir) ? 0 : 1;
        };
    };
    std::vector<long> points;
    if (c.sampled_points == 0) {
        for (long n = 1; n < 100000; ++n) points.push_back(n);
    } else {
        TempDir dir;
        c.prepare(dir.path());
        const test::KillResult whole = test::run_and_kill_at_syscall(killed_write(dir.path()), 0);
        ASSERT_EQ(whole.exit_status, 0) << "the uninterrupted write failed";
        const long total = whole.syscalls;
        for (int i = 0; i < c.sampled_points; ++i)
            points.push_back(1 + i * (total - 1) / (c.sampled_points - 1));
    }

    int interrupted = 0;
    int torn = 0;
    bool finished = false;
    for (long n : points) {
        TempDir dir;
        c.prepare(dir.path());
        const test::KillResult result = test::run_and_kill_at_syscall(killed_write(dir.path()), n);
        if (!result.killed) {
            EXPECT_EQ(result.exit_status, 0) << "the uninterrupted write failed";
            finished = true;
            if (c.sampled_points == 0) break;
            continue;
        }
        ++interrupted;
        const std::optional<std::string> now = bytes_of(dir / c.file);
        if (now != old_bytes && now != new_bytes) {
            ++torn;
            ADD_FAILURE() << "killed before system call " << n << ": the file is "
                          << (now ? std::to_string(now->size()) + " bytes" : "missing")
                          << ", neither the old nor the new one";
        }
        const std::string read = c.read_back(dir.path());
        EXPECT_TRUE(read == old_read || read == new_read)
            << "killed before system call " << n << ": the program reads something else";
        expect_only_harmless_leftovers(dir / c.file, old_bytes, n);
        // The next write is not disturbed by what the killed one left.
        set_log_sink(nullptr);
        const bool rewritten = c.write(dir.path());
        set_log_sink(stdout_log_sink());
        EXPECT_TRUE(rewritten) << "rewriting after a kill before system call " << n;
        EXPECT_TRUE(bytes_of(dir / c.file) == new_bytes)
            << "the rewrite after a kill before system call " << n << " did not land";
    }
    EXPECT_TRUE(finished || c.sampled_points > 0)
        << "no kill point lay after the last system call of the write";
    EXPECT_GT(interrupted, 0);
    EXPECT_EQ(torn, 0);
    std::printf("kill test %s: %d writes interrupted, %d torn files\n", c.name, interrupted, torn);
    RecordProperty("writes_interrupted", interrupted);
    RecordProperty("torn_files", torn);
}

INSTANTIATE_TEST_SUITE_P(UserFiles, KilledWrite, ::testing::ValuesIn(user_file_cases()),
                         [](const ::testing::TestParamInfo<UserFileCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tactline
