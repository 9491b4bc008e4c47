// The export end to end, with real clips made by ffmpeg and the demo project:
// the file it writes, its frames against the offline renderer's, its clicks
// against the click track, its audio switches, ranges, and what it leaves
// behind after success, failure and cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>

#include "export/metronome_track.h"
#include "export/video_exporter.h"
#include "exported_media.h"
#include "model/cue_manager.h"
#include "model/sequence_processor.h"
#include "model/settings.h"
#include "support/test_support.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;
using test::decoded_audio;
using test::frame_of;
using test::luma_psnr;
using test::run_command;

constexpr double FPS = 24.0;
// 14 s at 24 fps is 336 frames.
constexpr int CLIP_SECONDS = 14;
constexpr double TONE_AMPLITUDE = 0.125;  // ffmpeg's sine source

// Everything in a folder, by name.
std::set<std::string> listing(const fs::path& dir) {
    // filename() is converted to string for the set, so entries compare by name alone.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// -count_frames decodes every frame so nb_read_frames is filled in; a failed run is reported here,
// and the parse below then throws on the empty output.
nlohmann::json probe(const fs::path& file) {
    const auto r = run_command(
        {"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
}

// Returns a pointer into `info`, valid only while it lives; the first stream of the type wins,
// nullptr if there is none.
const nlohmann::json* stream_of(const nlohmann::json& info, const std::string& type) {
    for (const auto& s : info["streams"]) {
        if (s["codec_type"] == type) return &s;
    }
    return nullptr;
}

// Left-channel positions where the signal first rises above `level` after at
// least 0.1 s below it: the click onsets.
std::vector<int64_t> onsets(const std::vector<float>& stereo, float level) {
    std::vector<int64_t> found;
    // Starts far above the gap so an onset on sample 0 counts.
    int64_t quiet = 1 << 30;
    for (size_t i = 0; i < stereo.size() / 2; ++i) {
        if (std::abs(stereo[2 * i]) > level) {
            // 4410 samples is 0.1 s only at 44.1 kHz, the rate the audio is assumed to be decoded
            // at.
            if (quiet >= 4410) found.push_back(static_cast<int64_t>(i));
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return found;
}

class VideoExport : public ::testing::Test {
protected:
    // Runs once for the suite: the demo project goes into a shared temp folder, then ffmpeg makes
    // a 14 s 320x240 24 fps clip with a 440 Hz tone and a 4 s clip with no audio stream.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        const auto demo =
            run_command({TACTLINE_CLI_PATH, "demo", dir_->path().string(), "--no-video"});
        ASSERT_EQ(demo.status, 0) << demo.err;
        const std::string length = std::to_string(CLIP_SECONDS);
        // The lambda returns void, which ASSERT needs.
        auto make = [](std::vector<std::string> args) {
            const auto r = run_command(args);
            ASSERT_EQ(r.status, 0) << r.err;
        };
        make({"ffmpeg",    "-v",
              "error",     "-y",
              "-f",        "lavfi",
              "-i",        "testsrc2=size=320x240:rate=24:duration=" + length,
              "-f",        "lavfi",
              "-i",        "sine=frequency=440:duration=" + length,
              "-c:v",      "libx264",
              "-preset",   "ultrafast",
              "-pix_fmt",  "yuv420p",
              "-c:a",      "aac",
              "-shortest", source().string()});
        make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc2=size=320x240:rate=24:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
              "-pix_fmt", "yuv420p", silent_source().string()});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static fs::path project() { return dir_->path() / "project"; }
    static fs::path source() { return dir_->path() / "source.mp4"; }
    static fs::path silent_source() { return dir_->path() / "silent.mp4"; }

    // Project settings from the cues file laid over the defaults.
    static ojson settings() {
        return merged_project_settings(default_settings(), load_cues(project()));
    }

    // An empty InspectorCache and the clip length as the video duration; the default is the full
    // clip.
    static Beatmap beatmap(double video_duration = CLIP_SECONDS) {
        const ojson stored = load_cues(project());
        const InspectorCache no_cache;
        const MidiSequenceProcessor processor(project(), stored["cues"], 24.0, &no_cache,
                                              stored["animation_params"], video_duration);
        return processor.generar_beatmap_secuencia({});
    }

    // Progress and phase vectors are optional: the callbacks hold the pointers and drop reports
    // when they are null.
    static ExportOutcome run_export(const fs::path& video, const fs::path& out,
                                    const ojson& s = settings(), const ExportControls& c = {},
                                    const std::string& quality = QUALITY_DRAFT,
                                    std::vector<int>* progress = nullptr,
                                    std::vector<std::string>* phases = nullptr) {
        return export_video_with_overlays(
            beatmap(), video, out, s["overlay_states"], s["animation_params"], s["audio_params"],
            [progress](int p) {
                if (progress) progress->push_back(p);
            },
            [phases](const std::string& phase) {
                if (phases) phases->push_back(phase);
            },
            quality, c);
    }

    // One full export of the source with the project's settings, shared by the tests that read it.
    static const fs::path& full_export() {
        // A function-local static, so the export runs on the first call only and later tests reuse
        // the file; full_progress_, full_phases_ and full_log_ are set only by that call, so tests
        // reading them must call full_export first.
        static const fs::path out = [] {
            const fs::path path = dir_->path() / "full" / "take.mp4";
            fs::create_directories(path.parent_path());
            // The capture covers only this export, so the log holds its lines alone.
            test::LogCapture log;
            full_progress_ = new std::vector<int>;
            full_phases_ = new std::vector<std::string>;
            const ExportOutcome outcome = run_export(source(), path, settings(), {}, QUALITY_MEDIUM,
                                                     full_progress_, full_phases_);
            EXPECT_TRUE(outcome.succeeded()) << outcome.error;
            full_log_ = new std::vector<std::string>(log.lines());
            return path;
        }();
        return out;
    }

    static test::TempDir* dir_;
    static std::vector<int>* full_progress_;
    static std::vector<std::string>* full_phases_;
    static std::vector<std::string>* full_log_;
};

test::TempDir* VideoExport::dir_ = nullptr;
std::vector<int>* VideoExport::full_progress_ = nullptr;
std::vector<std::string>* VideoExport::full_phases_ = nullptr;
std::vector<std::string>* VideoExport::full_log_ = nullptr;

TEST_F(VideoExport, WritesH264AndAacWithTheSourcesFramesSizeAndRate) {
    const fs::path& out = full_export();
    const auto info = probe(out);
    const auto* video = stream_of(info, "video");
    const auto* audio = stream_of(info, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*audio)["codec_name"], "aac");
    EXPECT_EQ((*video)["width"], 320);
    EXPECT_EQ((*video)["height"], 240);
    EXPECT_EQ((*video)["r_frame_rate"], "24/1");
    EXPECT_EQ((*video)["nb_read_frames"], std::to_string(CLIP_SECONDS * 24));
    // Only the output is left in its folder.
    EXPECT_EQ(listing(out.parent_path()), std::set<std::string>{"take.mp4"});
}

TEST_F(VideoExport, ReportsProgressEveryTwentyFramesThenOneHundredAndPhaseTwoOnce) {
    full_export();
    const std::vector<int>& p = *full_progress_;
    const int frames = CLIP_SECONDS * 24;
    // 336 frames give 336 / 20 = 16 reports every 20 frames plus the final 100, so 17 in all.
    ASSERT_EQ(p.size(), static_cast<size_t>(frames / 20 + 1));
    // Integer percent of frames done: the first is 20 * 100 / 336 = 5, the sixteenth 320 * 100 /
    // 336 = 95.
    for (size_t i = 0; i + 1 < p.size(); ++i) EXPECT_EQ(p[i], (20 * (int(i) + 1)) * 100 / frames);
    EXPECT_EQ(p.back(), 100);
    EXPECT_EQ(*full_phases_, std::vector<std::string>{EXPORT_PHASE_2});

    const std::vector<std::string>& log = *full_log_;
    // Index of the first log line containing the text, or -1 when none does.
    auto at = [&log](const std::string& text) {
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].find(text) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    };
    const int steps[] = {
        at("🕒 [Exporter] Using timecode offset of 3600.000s (video '00:00:00:00' -> display "
           "'01:00:00:00')"),
        // The sound is made while the pictures are encoded: its sources are
        // opened before the first frame, mixed at the end of the pass.
        at("   -> Usando preset de calidad: Media (medium, 5000k bitrate)"),
        at("✅ Audio original del vídeo cargado."),
        at("🎵 Generando pista de audio del metrónomo..."),
        at("--- Iniciando Fase 1: Renderizado de frames de vídeo con overlays ---"),
        at("--- Fase 1 Completa. Liberando recursos de vídeo. ---"),
        at("\n--- Iniciando Fase 2: Procesamiento de Audio y Mezcla Final ---"),
        at("✅ Pistas de audio mezcladas."),
        at("✍️  Escribiendo el fichero final en: " + full_export().string()),
    };
    // Every step must be logged, each after the one before.
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_GE(steps[i], 0) << "step " << i;
        if (i > 0) {
            EXPECT_GT(steps[i], steps[i - 1]) << "step " << i;
        }
    }
}

// Frames with the count-in, a streamer, a punch: the exported picture is the
// offline renderer's, allowing for the encode.
TEST_F(VideoExport, FrameNIsTheOfflineRenderersFrameN) {
    const fs::path& out = full_export();
    // Frames 72, 120, 264 and 330, at 3 s, 5 s, 11 s and 13.75 s.
    for (const int n : {72, 120, 264, 330}) {
        const fs::path rendered_png = dir_->path() / ("rendered_" + std::to_string(n) + ".png");
        // Asks for the middle of frame n, e.g. 72.5 / 24 = 3.0208 s, so the renderer picks frame n
        // and not its neighbour.
        const auto r = run_command({TACTLINE_CLI_PATH, "render-frame", project().string(),
                                    source().string(), "--time", std::to_string((n + 0.5) / FPS),
                                    "--out", rendered_png.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const cv::Mat expected = cv::imread(rendered_png.string(), cv::IMREAD_COLOR);
        const cv::Mat exported =
            frame_of(out, n, dir_->path() / ("exported_" + std::to_string(n) + ".png"));
        ASSERT_EQ(exported.size(), expected.size());
        // 35 dB of luma PSNR leaves room for the H.264 encode.
        EXPECT_GT(luma_psnr(exported, expected), 35.0) << "frame " << n;
    }
}

TEST_F(VideoExport, ClicksSitOnTheClickTrackAndTheSourceToneStays) {
    const std::vector<float> heard = decoded_audio(full_export());
    ojson s = settings();
    Beatmap bm = beatmap();
    // Stable sort by start time, so cues starting together keep their order.
    std::stable_sort(bm.works.begin(), bm.works.end(),
                     [](const Work& a, const Work& b) { return a.start_time_s < b.start_time_s; });
    const StereoTrack track = _generate_metronome_audio_track(bm, CLIP_SECONDS, s["audio_params"]);
    const std::vector<int64_t> expected = onsets(track.samples, 0.3f);
    // The tone adds up to its amplitude, so the threshold is raised by it and the tone alone
    // cannot set off an onset.
    const std::vector<int64_t> found = onsets(heard, 0.3f + TONE_AMPLITUDE);
    ASSERT_GE(expected.size(), 8u);
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // 44 samples is 1 ms at 44.1 kHz.
        EXPECT_LE(std::abs(found[i] - expected[i]), 44) << "click " << i;  // 1 ms
    }
    // Between clicks the tone plays at its own level.
    for (const double at_s : {0.5, 1.0, 1.5}) {
        const auto from = static_cast<size_t>(at_s * 44100);
        double sum = 0.0;
        // 2205 samples (0.05 s) of the left channel at each point.
        for (size_t i = from; i < from + 2205; ++i) sum += heard[2 * i] * heard[2 * i];
        // A sine's RMS is its amplitude over the square root of 2, about 0.088 here.
        EXPECT_NEAR(std::sqrt(sum / 2205), TONE_AMPLITUDE / std::sqrt(2.0), 0.015) << at_s;
    }
}

TEST_F(VideoExport, AudioSwitchesDecideTheSoundtrack) {
    ojson silent = settings();
    silent["overlay_states"]["original_video_audio"] = false;
    silent["overlay_states"]["audio_metronome"] = false;
    const fs::path none = dir_->path() / "switches" / "none.mp4";
    fs::create_directories(none.parent_path());
    // The silent clip with both switches off gives a file with no audio stream at all.
    ASSERT_TRUE(run_export(silent_source(), none, silent).succeeded());
    EXPECT_EQ(stream_of(probe(none), "audio"), nullptr);

    // A source without sound and the metronome on: the click alone.
    const fs::path clicks = dir_->path() / "switches" / "clicks.mp4";
    test::LogCapture log;
    ASSERT_TRUE(run_export(silent_source(), clicks).succeeded());
    EXPECT_TRUE(log.contains("⚠️ No se encontró audio en el vídeo original."));
    ASSERT_NE(stream_of(probe(clicks), "audio"), nullptr);
    const std::vector<float> heard = decoded_audio(clicks);
    const std::vector<int64_t> found = onsets(heard, 0.3f);
    ASSERT_FALSE(found.empty());
    // Away from the clicks there is silence, not the tone of another file.
    double peak = 0.0;
    // The first 0.1 s at 44.1 kHz is checked for near silence.
    for (size_t i = 0; i < 4410; ++i) peak = std::max(peak, double(std::abs(heard[2 * i])));
    EXPECT_LT(peak, 0.01);
}

// A range carries every overlay and the timecode of the full export at its frames.
TEST_F(VideoExport, ARangeIsTheFullExportsFramesFromItsStart) {
    const fs::path out = dir_->path() / "range" / "cue.mp4";
    fs::create_directories(out.parent_path());
    ExportControls controls;
    // 10 s to 12.5 s is 2.5 s, or 60 frames at 24 fps.
    controls.range = {10.0, 12.5};
    ASSERT_TRUE(run_export(source(), out, settings(), controls).succeeded());
    const auto info = probe(out);
    const auto* video = stream_of(info, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ((*video)["nb_read_frames"], "60");
    for (const int k : {0, 24, 59}) {
        // Frame k of the range is frame 240 + k of the full video, 10 s in.
        const int n = 240 + k;
        const fs::path rendered_png =
            dir_->path() / ("range_rendered_" + std::to_string(n) + ".png");
        const auto r = run_command({TACTLINE_CLI_PATH, "render-frame", project().string(),
                                    source().string(), "--time", std::to_string((n + 0.5) / FPS),
                                    "--out", rendered_png.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const cv::Mat expected = cv::imread(rendered_png.string(), cv::IMREAD_COLOR);
        const cv::Mat exported =
            frame_of(out, k, dir_->path() / ("range_exported_" + std::to_string(k) + ".png"));
        EXPECT_GT(luma_psnr(exported, expected), 35.0) << "frame " << n;
    }
    EXPECT_EQ(listing(out.parent_path()), std::set<std::string>{"cue.mp4"});
}

TEST_F(VideoExport, UnusableInputFailsBeforeWritingAnything) {
    const fs::path folder = dir_->path() / "refused";
    fs::create_directories(folder);
    test::write_text(folder / "not_a_video.mp4", "no video here");
    const auto raw = run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=160x120:rate=24:duration=1", "-c:v", "libx264",
                                  "-f", "h264", (folder / "raw.h264").string()});
    ASSERT_EQ(raw.status, 0) << raw.err;
    struct Case {
        const char* name;
        fs::path video;
        ExportRange range;
        const char* error;
    };
    const Case cases[] = {
        {"unreadable", folder / "not_a_video.mp4", {}, "Cannot open video file"},
        {"range after the end", source(), {20.0, std::nullopt}, "after the end of the video"},
        {"range past the end", source(), {2.0, 30.0}, "after the end of the video"},
    };
    for (const Case& c : cases) {
        // The listing before and after must match, so a refused export leaves no temp or output
        // file.
        const std::set<std::string> before = listing(folder);
        ExportControls controls;
        controls.range = c.range;
        const ExportOutcome outcome = run_export(c.video, folder / "out.mp4", settings(), controls);
        EXPECT_EQ(outcome.status, ExportStatus::failed) << c.name;
        EXPECT_NE(outcome.error.find(c.error), std::string::npos)
            << c.name << ": " << outcome.error;
        EXPECT_EQ(listing(folder), before) << c.name;
    }

    // A stream that states no frame count is read to its last frame.
    const ExportOutcome counted = run_export(folder / "raw.h264", folder / "raw.mp4");
    EXPECT_TRUE(counted.succeeded()) << counted.error;
    fs::remove(folder / "raw.mp4");

    // Writing over the source, directly or through a link to it, is refused.
    fs::copy_file(silent_source(), folder / "clip.temp.mp4");
    // The link's target is relative, so it resolves inside the same folder.
    fs::create_symlink("clip.temp.mp4", folder / "link.mp4");
    const std::string kept = test::slurp(folder / "clip.temp.mp4");
    const std::set<std::string> before = listing(folder);
    for (const char* out : {"clip.temp.mp4", "link.mp4"}) {
        const ExportOutcome outcome = run_export(folder / "clip.temp.mp4", folder / out);
        EXPECT_EQ(outcome.status, ExportStatus::failed) << out;
        EXPECT_NE(outcome.error.find("would overwrite the source video"), std::string::npos)
            << outcome.error;
        EXPECT_TRUE(test::slurp(folder / "clip.temp.mp4") == kept) << out;
        EXPECT_EQ(listing(folder), before) << out;
    }
    // A file of the user's named like an output with ".temp.mp4" is only read.
    const ExportOutcome beside = run_export(folder / "clip.temp.mp4", folder / "clip.mp4");
    EXPECT_EQ(beside.status, ExportStatus::succeeded) << beside.error;
    EXPECT_TRUE(test::slurp(folder / "clip.temp.mp4") == kept);
}

TEST_F(VideoExport, AFailedWriteLeavesNothingBehind) {
    // A folder that cannot hold files: its "parent" is a plain file.
    const fs::path folder = dir_->path() / "blocked";
    fs::create_directories(folder);
    test::write_text(folder / "file", "x");
    // The output's parent path runs through a plain file, so the folder cannot be made.
    const ExportOutcome outcome = run_export(silent_source(), folder / "file" / "out.mp4");
    EXPECT_EQ(outcome.status, ExportStatus::failed);
    EXPECT_NE(outcome.error.find("cannot write"), std::string::npos) << outcome.error;
    EXPECT_EQ(listing(folder), std::set<std::string>{"file"});
}

TEST_F(VideoExport, CancelStopsAtTheNextFrameAndRemovesEverything) {
    const fs::path folder = dir_->path() / "cancelled";
    fs::create_directories(folder);
    test::write_text(folder / "take.mp4", "the previous take");
    std::atomic<bool> cancel{false};
    ExportControls controls;
    controls.cancel = &cancel;
    int reports = 0;
    const ExportOutcome outcome = export_video_with_overlays(
        beatmap(), source(), folder / "take.mp4", settings()["overlay_states"],
        settings()["animation_params"], settings()["audio_params"],
        [&](int) {
            ++reports;
            cancel = true;
        },
        {}, QUALITY_DRAFT, controls);
    EXPECT_EQ(outcome.status, ExportStatus::cancelled);
    EXPECT_EQ(reports, 1);
    // The earlier file under the output's name is untouched, and nothing else is there.
    EXPECT_EQ(listing(folder), std::set<std::string>{"take.mp4"});
    EXPECT_EQ(test::slurp(folder / "take.mp4"), "the previous take");
}

TEST(QualityLevel, TheFirstMatchingWordWins) {
    const struct {
        const char* label;
        const char* preset;
        int64_t bit_rate;
    } cases[] = {
        {QUALITY_DRAFT, "ultrafast", 2'000'000}, {QUALITY_MEDIUM, "medium", 5'000'000},
        {QUALITY_HIGH, "slow", 10'000'000},      {"High Draft", "ultrafast", 2'000'000},
        {"anything", "medium", 5'000'000},       {"high", "medium", 5'000'000},
    };
    for (const auto& c : cases) {
        const QualityLevel level = quality_level_for(c.label);
        EXPECT_EQ(level.preset, c.preset) << c.label;
        EXPECT_EQ(level.bit_rate, c.bit_rate) << c.label;
    }
    EXPECT_EQ(quality_level_for("Draft").message,
              "   -> Usando preset de calidad: Borrador (ultrafast, 2000k bitrate)");
}

}  // namespace
}  // namespace tactline
