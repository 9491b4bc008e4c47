// The soundtrack cache with the real ffmpeg/ffprobe on short generated videos.
#include "playback/audio_manager.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Builds a 160x120, 24 fps test-pattern clip with ffmpeg's lavfi sources; std::to_string(2.0)
// gives "2.000000" as the duration.
void make_video(const fs::path& out, double seconds, bool with_audio, const std::string& codec) {
    const std::string d = std::to_string(seconds);
    std::vector<std::string> argv = {
        "ffmpeg", "-v",    "error", "-y",
        "-f",     "lavfi", "-i",    "testsrc2=size=160x120:rate=24:duration=" + d};
    // The 440 Hz sine at 22050 Hz is added as a second input only on request; without audio, codec
    // is never read, so the silent clip passes "".
    if (with_audio) {
        argv.insert(argv.end(),
                    {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=" + d});
    }
    argv.insert(argv.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    // -shortest ends the output with the shorter stream, so the audio is not longer than the
    // video.
    if (with_audio) argv.insert(argv.end(), {"-c:a", codec, "-shortest"});
    argv.push_back(out.string());
    const auto result = test::run_command(argv);
    // A fatal assertion in a void helper returns only from the helper; the failure is recorded and
    // the caller carries on.
    ASSERT_EQ(result.status, 0) << result.err;
}

// Videos shared by the suite: made once, copied where a test needs its own.
class AudioManagerTest : public ::testing::Test {
protected:
    // Four clips are made once for the whole suite. long.mkv lasts 20 s, so its extraction lasts
    // long enough to be cancelled.
    static void SetUpTestSuite() {
        // A static raw pointer, because the directory must outlive every test and is freed only in
        // TearDownTestSuite.
        media_ = new TempDir;
        // PCM audio in Matroska: the decoded sample count is exact.
        make_video(*media_ / "tone.mkv", 2.0, true, "pcm_s16le");
        make_video(*media_ / "tone.mp4", 2.0, true, "aac");
        make_video(*media_ / "silent.mp4", 1.0, false, "");
        make_video(*media_ / "long.mkv", 20.0, true, "pcm_s16le");
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    // A copy of a shared video under `name` in this test's directory.
    fs::path video_named(const std::string& source, const std::string& name) {
        // Each test copies into its own dir_, so caches never collide across tests. copy_file
        // throws if the target already exists, so names within one test must differ.
        const fs::path target = dir_ / name;
        fs::copy_file(*media_ / source, target);
        return target;
    }

    // The error_code overload turns a missing cache directory into an empty list instead of an
    // exception.
    std::vector<fs::path> cache_dir_entries(const fs::path& video) const {
        std::vector<fs::path> entries;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(video.parent_path() / CACHE_DIR_NAME, ec))
            entries.push_back(e.path());
        return entries;
    }

    static TempDir* media_;
    TempDir dir_;
};

TempDir* AudioManagerTest::media_ = nullptr;

// Two seconds at 22050 Hz mono must give 2 × 22050 = 44100 samples, cached under audio_cache
// beside the video as the video's name plus ".22050hz.mono.npy".
TEST_F(AudioManagerTest, ExtractsDurationTimesSampleRateMonoSamplesAndReportsHundredLast) {
    const fs::path video = video_named("tone.mkv", "take3.mkv");
    std::vector<int> reports;
    const auto cache = get_or_create_audio_cache(video, [&](int p) { reports.push_back(p); });

    ASSERT_TRUE(cache);
    EXPECT_EQ(*cache, dir_ / "audio_cache" / "take3.mkv.22050hz.mono.npy");
    const auto data = read_audio_cache(*cache);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->sample_rate, 22050);
    EXPECT_EQ(data->channels, 1);
    EXPECT_EQ(data->samples.size(), 2u * 22050u);

    // A 440 Hz tone: never out of range and not silent.
    double energy = 0.0;
    // PCM in [-1, 1) is expected; the squares are summed for the RMS below.
    for (float s : data->samples) {
        ASSERT_GE(s, -1.0f);
        ASSERT_LT(s, 1.0f);
        energy += s * s;
    }
    // A silent track would give an RMS of 0; the tone must exceed 0.01.
    EXPECT_GT(std::sqrt(energy / data->samples.size()), 0.01);

    // Progress must be non-decreasing, must end at 100 and must reach 100 exactly once.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), 100), 1);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    // Only the cache file is left in the cache directory.
    EXPECT_EQ(cache_dir_entries(video), std::vector<fs::path>{*cache});
}

TEST_F(AudioManagerTest, AacSoundtrackLengthMatchesTheVideoWithinOneCodecFrame) {
    const fs::path video = video_named("tone.mp4", "tone.mp4");
    const auto cache = get_or_create_audio_cache(video);
    ASSERT_TRUE(cache);
    const auto data = read_audio_cache(*cache);
    ASSERT_TRUE(data);
    // AAC codes audio in frames of 1024 samples, so the decoded length may differ from 44100 by up
    // to one frame.
    EXPECT_NEAR(static_cast<double>(data->samples.size()), 2.0 * 22050, 1024);
}

TEST_F(AudioManagerTest, SecondCallReusesTheCacheWithoutRunningFfmpeg) {
    const fs::path video = video_named("tone.mkv", "again.mkv");
    const auto first = get_or_create_audio_cache(video);
    ASSERT_TRUE(first);
    // The write time taken here shows below that the second call did not rewrite the file.
    const auto written = fs::last_write_time(*first);

    // Without ffmpeg on the PATH only an existing cache can succeed.
    const std::string saved_path = std::getenv("PATH");
    TempDir empty_bin;
    // With PATH naming an empty folder, ffmpeg and ffprobe cannot be found, so only an existing
    // cache can succeed.
    setenv("PATH", empty_bin.path().c_str(), 1);
    test::LogCapture log;
    std::vector<int> reports;
    const auto second = get_or_create_audio_cache(video, [&](int p) { reports.push_back(p); });
    // PATH is restored before any assertion, so a failed ASSERT cannot leave it broken for later
    // tests.
    setenv("PATH", saved_path.c_str(), 1);

    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(fs::last_write_time(*second), written);
    // A cache hit reports progress only once, at 100.
    EXPECT_EQ(reports, std::vector<int>{100});
    EXPECT_TRUE(log.contains("✅ Audio cache found: again.mkv.22050hz.mono.npy"));
}

// A video without sound still gets a cache file with zero samples at TARGET_SAMPLE_RATE, and a
// second call finds it instead of extracting again.
TEST_F(AudioManagerTest, VideoWithoutAudioGivesAnEmptyCacheThatIsReused) {
    const fs::path video = video_named("silent.mp4", "silent.mp4");
    const auto cache = get_or_create_audio_cache(video);
    ASSERT_TRUE(cache);
    const auto data = read_audio_cache(*cache);
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->samples.empty());
    EXPECT_EQ(data->sample_rate, TARGET_SAMPLE_RATE);

    test::LogCapture log;
    EXPECT_EQ(get_or_create_audio_cache(video), cache);
    EXPECT_TRUE(log.contains("✅ Audio cache found: "));
}

TEST_F(AudioManagerTest, CancelKillsTheExtractionAndLeavesNoFile) {
    const fs::path video = video_named("long.mkv", "long.mkv");
    std::atomic<bool> cancel{false};
    std::vector<int> reports;
    // Cancelled at the first progress report, i.e. while ffmpeg is writing.
    const auto cache = get_or_create_audio_cache(
        video,
        [&](int p) {
            reports.push_back(p);
            // Setting the flag at the first report cancels while the extraction is still running.
            cancel = true;
        },
        &cancel);

    EXPECT_FALSE(cache);
    ASSERT_FALSE(reports.empty());
    EXPECT_LT(reports.back(), 100);
    // Neither a partial cache nor a temporary may stay in the cache directory.
    EXPECT_TRUE(cache_dir_entries(video).empty());

    // The next selection builds a complete cache.
    const auto rebuilt = get_or_create_audio_cache(video);
    ASSERT_TRUE(rebuilt);
    // 20 s × 22050 Hz = 441000 samples, so the rebuilt cache is complete.
    EXPECT_EQ(read_audio_cache(*rebuilt)->samples.size(), 20u * 22050u);
}

// Each name must reach ffmpeg as a single argument: spaces, quotes, $ and backticks must not be
// split or expanded, a leading dash must not be read as an option, and a colon must not be read as
// a protocol prefix.
TEST_F(AudioManagerTest, AwkwardFileNamesAreOneArgument) {
    const std::vector<std::string> names = {
        "with space.mkv",   "quote'and\"double.mkv", "dollar$HOME and `tick`.mkv",
        "ünïcödé – 音.mkv", "-leading-dash.mkv",     "proto:colon.mkv",
        "semi;rm -rf x.mkv"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path video = video_named("tone.mkv", name);
        const auto cache = get_or_create_audio_cache(video);
        ASSERT_TRUE(cache);
        EXPECT_EQ(cache->filename().string(), name + ".22050hz.mono.npy");
        const auto data = read_audio_cache(*cache);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->samples.size(), 2u * 22050u);
    }
}

TEST_F(AudioManagerTest, FailuresReturnNothingAndWriteNoCache) {
    struct Case {
        const char* what;
        const char* file_text;  // null: a real video
        bool hide_programs;
        const char* fake_ffmpeg;  // script put before the real ffmpeg on the PATH
    };
    // Each case changes either the file's content or what PATH finds. The last case's script
    // writes 8000 zero bytes and then fails, so output that ffmpeg has started must still be
    // dropped.
    const Case cases[] = {
        {"not a video", "this is text, not a video", false, nullptr},
        {"empty file", "", false, nullptr},
        {"ffmpeg and ffprobe missing", nullptr, true, nullptr},
        {"ffprobe succeeds, ffmpeg fails part-way", nullptr, false,
         "#!/bin/sh\nhead -c 8000 /dev/zero\necho 'Error while decoding' >&2\nexit 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path video = dir / "clip.mp4";
        if (c.file_text) {
            test::write_text(video, c.file_text);
        } else {
            fs::copy_file(*media_ / "tone.mkv", video);
        }
        const std::string saved_path = std::getenv("PATH");
        TempDir empty_bin;
        // Hiding replaces PATH with the empty folder, so neither program is found.
        if (c.hide_programs) setenv("PATH", empty_bin.path().c_str(), 1);
        if (c.fake_ffmpeg) {
            test::write_text(empty_bin / "ffmpeg", c.fake_ffmpeg);
            // owner_all includes execute permission, so the script can run as ffmpeg.
            fs::permissions(empty_bin / "ffmpeg", fs::perms::owner_all);
            // The fake folder is put before the saved PATH, so the fake ffmpeg shadows the real
            // one while ffprobe is still found.
            setenv("PATH", (empty_bin.path().string() + ":" + saved_path).c_str(), 1);
        }
        test::LogCapture log;
        const auto cache = get_or_create_audio_cache(video);
        setenv("PATH", saved_path.c_str(), 1);

        EXPECT_FALSE(cache);
        EXPECT_TRUE(
            log.contains("❌ Error creating audio cache. FFMPEG might not be installed or "
                         "the video is invalid. Error: "));
        EXPECT_FALSE(fs::exists(audio_cache_path_for(video)));
        std::error_code ec;
        // The cache directory may be absent, in which case is_empty sets ec, or present but empty;
        // either passes.
        EXPECT_TRUE(fs::is_empty(dir / "audio_cache", ec) || ec);
    }
}

// A missing file, an empty path and a directory all give no cache.
TEST_F(AudioManagerTest, MissingVideoGivesNothing) {
    EXPECT_FALSE(get_or_create_audio_cache(dir_ / "gone.mp4"));
    EXPECT_FALSE(get_or_create_audio_cache(""));
    EXPECT_FALSE(get_or_create_audio_cache(dir_.path()));  // a directory, not a file
}

TEST_F(AudioManagerTest, ACacheFileThatDoesNotReadBackIsRebuilt) {
    const fs::path video = video_named("tone.mkv", "torn.mkv");
    const fs::path cache = audio_cache_path_for(video);
    fs::create_directories(cache.parent_path());
    // The cache path holds bytes that do not read back as a cache, so the call must replace them
    // rather than return that file.
    test::write_text(cache, "TLACACHE and then nothing useful");

    const auto rebuilt = get_or_create_audio_cache(video);
    ASSERT_TRUE(rebuilt);
    ASSERT_TRUE(read_audio_cache(*rebuilt));
    EXPECT_EQ(read_audio_cache(*rebuilt)->samples.size(), 2u * 22050u);
}

TEST(AudioCacheFile, RoundTripsAndRefusesDamagedFiles) {
    TempDir dir;
    const fs::path path = dir / "x.npy";
    // Six floats over two channels make three frames at 48000 Hz.
    const std::vector<float> stereo = {0.5f, -0.5f, 0.25f, -1.0f, 0.0f, 0.999f};
    ASSERT_TRUE(write_audio_cache(path, stereo, 48000, 2));
    const auto data = read_audio_cache(path);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->samples, stereo);
    EXPECT_EQ(data->sample_rate, 48000);
    EXPECT_EQ(data->channels, 2);

    std::string bytes = test::slurp(path);
    struct Damage {
        const char* what;
        std::string content;
    };
    std::string bad_magic = bytes;
    // The first byte is changed, so the file no longer starts with the expected header.
    bad_magic[0] = 'X';
    std::string zero_channels = bytes;
    // Byte 20 is set to 0, which the case names as a zero channel count; the reader must refuse
    // it.
    zero_channels[20] = 0;
    const Damage damages[] = {
        {"truncated", bytes.substr(0, bytes.size() - 1)},
        {"extra byte", bytes + "x"},
        {"header only", bytes.substr(0, 20)},
        {"bad magic", bad_magic},
        {"zero channels", zero_channels},
        {"empty", ""},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        test::write_text(path, d.content);
        EXPECT_FALSE(read_audio_cache(path));
    }
    EXPECT_FALSE(read_audio_cache(dir / "missing.npy"));
    // A layout that does not divide into frames is refused before writing.
    EXPECT_FALSE(write_audio_cache(dir / "odd.npy", {0.1f, 0.2f, 0.3f}, 22050, 2));
    EXPECT_FALSE(fs::exists(dir / "odd.npy"));
}

}  // namespace
}  // namespace tactline
