// The export on the forms real deliveries take: every output frame shows the
// source picture on screen at its time (read from the number burnt into it,
// checked against ffmpeg's decoding and against `render-frame`), the sound
// lines up with the picture to the millisecond, and the file is one any
// player or workstation takes: index in front, High profile at a fitting
// level, the source's colour tags, a timecode track, no decoding errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "export/export_frame_overlays.h"
#include "export/metronome_track.h"
#include "export/mp4_writer.h"
#include "export/soundtrack_mix.h"
#include "export/video_exporter.h"
#include "media/media_probe.h"
#include "model/cue_manager.h"
#include "model/sequence_processor.h"
#include "model/settings.h"
#include "model/time_utils.h"
#include "support/media_corpus.h"
#include "support/test_support.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tactline {
namespace {

namespace fs = std::filesystem;
using test::CorpusFile;
using test::run_command;

// Parses "{}" when ffprobe printed nothing, so a failed probe gives an empty object instead of a
// parse exception.
nlohmann::json ffprobe(const fs::path& file) {
    const auto r = run_command(
        {"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out.empty() ? "{}" : r.out);
}

// Returns the first stream whose codec_type matches, or null. The pointer points into `info` and
// is valid only while it lives.
const nlohmann::json* stream_of(const nlohmann::json& info, const std::string& type) {
    for (const auto& s : info["streams"]) {
        if (s["codec_type"] == type) return &s;
    }
    return nullptr;
}

// Mono float samples of a file's sound at its own rate (all channels summed
// as ffmpeg mixes them down).
std::vector<float> mono_sound(const fs::path& file) {
    // Decodes the first audio stream only, downmixed to one channel, as raw little-endian floats
    // on standard output.
    const auto r = run_command({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-f",
                                "f32le", "-ac", "1", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The sample count is the byte count divided by four; a trailing partial sample is dropped.
    std::vector<float> samples(r.out.size() / sizeof(float));
    std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
    return samples;
}

// Index of the first sample strictly louder than `level`, or -1 when none is.
int64_t first_above(const std::vector<float>& samples, float level) {
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > level) return static_cast<int64_t>(i);
    }
    return -1;
}

// The texts the overlays draw on a frame.
class TextRecorder : public OverlayRenderer {
public:
    using OverlayRenderer::draw_text;
    // Records each text in draw order and ignores its position, size, colour and flag.
    void draw_text(const std::string& text, double, double, double, const Rgba8&, bool) override {
        texts.push_back(text);
    }
    // Circles and bars are ignored: only the drawn texts matter here.
    void draw_circle(double, double, double, const RgbaF&) override {}
    void draw_vertical_bar(double, double, double, const RgbaF&) override {}
    std::vector<std::string> texts;
};

// Declared ahead because settings_for, defined before it, calls it.
ojson settings_without_clicks();

// The settings of a project that took the video's own start timecode as its
// origin, when it carries one (label counting, drop-frame as the video counts).
ojson settings_for(const CorpusFile& file) {
    ojson s = settings_without_clicks();
    // Without a start timecode in the file, the project keeps the 01:00:00:00 origin from
    // settings_without_clicks.
    if (file.timecode) take_video_start_timecode(s, *file.timecode);
    return s;
}

// A beatmap placed in that project's counting.
Beatmap beatmap_for(const CorpusFile& file) {
    Beatmap beatmap;
    // Counting and drop-frame are taken from the same settings the export gets, so the beatmap
    // counts as the project does.
    const TimecodeFormat format = timecode_format_of(settings_for(file), file.fps());
    beatmap.timecode_counting = format.counting;
    beatmap.drop_frame = format.drop_frame;
    return beatmap;
}

// The whole-frame timecode the overlay burns into frame 0.
std::string timecode_burnt_into_frame_0(const CorpusFile& file) {
    // Draws frame 0 with the same beatmap, settings and rate the export uses, on a 16:9 frame,
    // with a callback that does nothing.
    ExportFrameOverlays overlays(beatmap_for(file), settings_for(file), file.fps(), 16.0 / 9.0);
    TextRecorder recorder;
    overlays.draw_frame(0, recorder, [] {});
    for (const std::string& text : recorder.texts) {
        // The first text shaped HH:MM:SS?FF is taken; "01:00:00:00" is exactly 11 characters. The
        // third separator is not checked, so a drop-frame ';' passes, and anything after the 11th
        // character is cut off.
        if (text.size() >= 11 && text[2] == ':' && text[5] == ':') return text.substr(0, 11);
    }
    // Gives a readable text that makes the later comparison fail with a plain message.
    return "(no timecode drawn)";
}

ojson settings_without_clicks() {
    ojson s = default_settings();
    s["overlay_states"]["audio_metronome"] = false;
    // The same origin that SetUp writes into the project's cues.json, so render-frame and the
    // in-process export start from one origin.
    s["animation_params"]["smpte_origin_display_time"] = "01:00:00:00";
    return s;
}

// One corpus file per case, each made and exported in its own run.
class CorpusExport : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // Makes only the corpus file named by this case's parameter, in this test's own directory.
        const std::vector<CorpusFile> made = test::make_media_corpus(dir_.path(), GetParam());
        ASSERT_EQ(made.size(), 1u) << "no corpus file named " << GetParam();
        file_ = made.front();
        fs::create_directories(project());
        // An empty cue list, so `render-frame` draws only the overlays over the source picture.
        test::write_text(project() / "cues.json",
                         R"({"cues": [], "animation_params": )"
                         R"({"smpte_origin_display_time": "01:00:00:00"}})");
    }
    fs::path project() const { return dir_.path() / "project"; }

    fs::path export_of(const CorpusFile& file) const {
        const fs::path out = dir_.path() / ("out_" + file.name + ".mp4");
        const ojson s = settings_for(file);
        // Exports the whole source at draft quality, with the overlay, animation and audio
        // settings of settings_for and empty values for the other two arguments.
        const ExportOutcome outcome = export_video_with_overlays(
            beatmap_for(file), file.path, out, s["overlay_states"], s["animation_params"],
            s["audio_params"], {}, {}, QUALITY_DRAFT);
        EXPECT_TRUE(outcome.succeeded()) << outcome.error;
        return out;
    }

    // The source number `render-frame` shows at `t`.
    int render_frame_number(const CorpusFile& file, double t) const {
        const fs::path png = dir_.path() / "frame.png";
        const auto r =
            run_command({TACTLINE_CLI_PATH, "render-frame", project().string(), file.path.string(),
                         "--time", std::to_string(t), "--out", png.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        const cv::Mat gray = cv::imread(png.string(), cv::IMREAD_GRAYSCALE);
        // Returns -2 when the PNG could not be read or is not one continuous block, so the
        // caller's comparison fails showing that value.
        if (gray.empty() || !gray.isContinuous()) return -2;
        return test::burnt_in_number(gray.data, gray.cols, gray.rows);
    }

    test::TempDir dir_;
    CorpusFile file_;
};

TEST_P(CorpusExport, EachFormIsExportedUprightInTimeAndPlayableAnywhere) {
    const CorpusFile& file = file_;
    const fs::path out = export_of(file);
    ASSERT_TRUE(fs::exists(out));
    // Rounds an odd size up to the next even one for 4:2:0, e.g. 853 + (853 & 1) = 854 for the
    // odd_853x480 case. The sizes are those after rotation.
    const int width = file.upright_width + (file.upright_width & 1);
    const int height = file.upright_height + (file.upright_height & 1);
    const test::GrayFrames source =
        test::decode_gray(file.path, file.upright_width, file.upright_height);
    const test::GrayFrames exported = test::decode_gray(out, width, height);
    ASSERT_FALSE(source.numbers.empty());
    ASSERT_FALSE(exported.numbers.empty());
    const double fps = file.fps();

    // Picture: 20 project frames spread over the output, each the source's
    // picture at n / rate, as render-frame shows it.
    const int count = static_cast<int>(exported.numbers.size());
    for (int k = 0; k < 20; ++k) {
        // Spreads 20 samples from frame 0 to the last frame by integer division. With 240 frames,
        // k = 1 gives 239 / 19 = 12 and k = 19 gives 239.
        const int n = (count - 1) * k / 19;
        const double t = n / fps;
        // The number on the source frame that is on screen at time t, the reference for both the
        // export and render-frame.
        const int expected = test::number_shown_at(source, t, fps);
        EXPECT_EQ(exported.numbers[static_cast<size_t>(n)], expected) << "output frame " << n;
        // Half a frame in: render-frame shows the frame on screen then.
        EXPECT_EQ(render_frame_number(file, (n + 0.5) / fps), expected) << "render-frame at " << t;
    }
    // A constant rate and the source's length, within a frame.
    for (size_t n = 0; n < exported.times_s.size(); ++n) {
        // Every output frame must sit at n / fps within 1 ms, so a variable-rate source comes out
        // at a constant rate.
        ASSERT_NEAR(exported.times_s[n], n / fps, 1e-3) << "output frame " << n;
    }
    // The source runs until its last frame's time plus one frame duration.
    const double source_length = source.times_s.back() + 1.0 / fps;
    // The output's length may differ from the source's by at most one frame, plus a small epsilon
    // for rounding.
    EXPECT_NEAR(count / fps, source_length, 1.0 / fps + 1e-6);

    const nlohmann::json info = ffprobe(out);
    const nlohmann::json* video = stream_of(info, "video");
    const nlohmann::json* audio = stream_of(info, "audio");
    ASSERT_TRUE(video);
    // ffprobe reports the rate as a "num/den" string, e.g. 24000/1001 for a 23.976 source.
    EXPECT_EQ((*video)["r_frame_rate"],
              std::to_string(file.rate_num) + "/" + std::to_string(file.rate_den));
    EXPECT_EQ((*video)["profile"], "High");
    EXPECT_EQ((*video)["pix_fmt"], "yuv420p");
    // The level must be the one h264_level_for picks for the padded size, the rate and draft's bit
    // rate. The Mp4Level test checks that function on its own.
    EXPECT_EQ((*video)["level"].get<int>(),
              h264_level_for(width, height, fps, quality_level_for(QUALITY_DRAFT).bit_rate));
    const std::optional<VideoProbe> probe = probe_video(file.path);
    ASSERT_TRUE(probe);
    // Compares against the colour description resolved from the probe, which also takes the
    // picture height, and not against raw tags.
    const ColourDescription colour = effective_colour(probe->colour, probe->height);
    // The av_*_name functions turn the enum values into the same names ffprobe prints.
    EXPECT_EQ((*video)["color_space"],
              av_color_space_name(static_cast<AVColorSpace>(colour.matrix)));
    EXPECT_EQ((*video)["color_primaries"],
              av_color_primaries_name(static_cast<AVColorPrimaries>(colour.primaries)));
    EXPECT_EQ((*video)["color_transfer"],
              av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(colour.transfer)));
    // The timecode track starts at the timecode burnt into frame 0: for a
    // project on the video's own timecode, the video's (drop-frame kept).
    const nlohmann::json* timecode_track = stream_of(info, "data");
    ASSERT_TRUE(timecode_track);
    EXPECT_EQ((*timecode_track)["codec_tag_string"], "tmcd");
    const std::string burnt = timecode_burnt_into_frame_0(file);
    // value() gives an empty string when the track has no timecode tag, so a missing tag fails
    // against the burnt-in text.
    EXPECT_EQ((*timecode_track)["tags"].value("timecode", ""), burnt);
    // For a file with its own timecode, the project took it as origin, so frame 0 must show
    // exactly that timecode.
    if (file.timecode) {
        EXPECT_EQ(burnt, *file.timecode);
    }

    // The index comes before the media data.
    const std::string bytes = test::slurp(out);
    ASSERT_NE(bytes.find("moov"), std::string::npos);
    // The first "moov" must come before the first "mdat", so a player can read the index before
    // the media data.
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
    const auto check =
        run_command({"ffmpeg", "-v", "error", "-i", out.string(), "-f", "null", "-"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");

    // Sound: at the source's rate, starting with the picture, the beep
    // under the frame it was laid under. Without a source's sound or
    // clicks there is none.
    if (file.audio_channels == 0) {
        EXPECT_FALSE(audio);
        return;
    }
    ASSERT_TRUE(audio);
    EXPECT_EQ((*audio)["sample_rate"], std::to_string(file.audio_rate));
    // Mono stays mono; more than two channels are mixed down to stereo.
    EXPECT_EQ((*audio)["channels"], std::min(file.audio_channels, 2));
    // ffprobe gives start times as strings; sound and picture must start within 1 ms of each
    // other.
    EXPECT_NEAR(std::stod((*audio)["start_time"].get<std::string>()),
                std::stod((*video)["start_time"].get<std::string>()), 1e-3);
    // A negative beep_frame marks a corpus file without a beep, so only the stream checks above
    // apply.
    if (file.beep_frame < 0) return;
    const int rate = std::stoi((*audio)["sample_rate"].get<std::string>());
    const std::vector<float> sound = mono_sound(out);
    // Half the beep's peak: well above the pre-echo a lossy coder spreads
    // before an onset, reached within 0.1 ms of the beep's start.
    float peak = 0.0f;
    for (float v : sound) peak = std::max(peak, std::abs(v));
    // The onset is the first sample above half the loudest one.
    const int64_t onset = first_above(sound, 0.5f * peak);
    ASSERT_GE(onset, 0) << "no beep";
    int beep_output_frame = -1;
    // Finds the first output frame that shows the source frame the beep was laid under.
    for (int n = 0; n < count && beep_output_frame < 0; ++n) {
        if (exported.numbers[static_cast<size_t>(n)] == file.beep_frame) beep_output_frame = n;
    }
    ASSERT_GE(beep_output_frame, 0);
    // Onset time and frame time must agree within 1 ms. For example, at 48000 Hz an onset at
    // sample 48048 is 1.001 s, and so is frame 24 at 24000/1001 fps.
    EXPECT_NEAR(static_cast<double>(onset) / rate, beep_output_frame / fps, 0.001);
}

// Each name picks one corpus file and also becomes the case's name in the test output.
INSTANTIATE_TEST_SUITE_P(Forms, CorpusExport,
                         ::testing::Values("prores_23976_tc", "h264_2997_df", "variable_rate",
                                           "rotated_portrait", "h264_10bit_422", "odd_853x480",
                                           "starts_at_10s", "ts_mid_gop", "audio_gap", "no_audio",
                                           "surround_51"),
                         [](const auto& info) { return std::string(info.param); });

TEST(ExportSource, ALoudSourceUnderTheClicksIsLimitedNotClipped) {
    // A -1 dBFS tone under every click of the demo project.
    test::TempDir dir;
    // Makes the demo project without a video; the loud file made below serves as its source.
    const auto demo =
        run_command({TACTLINE_CLI_PATH, "demo", (dir / "demo").string(), "--no-video"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const fs::path loud = dir / "loud.mov";
    const auto made =
        run_command({"ffmpeg",    "-v",
                     "error",     "-y",
                     "-f",        "lavfi",
                     "-i",        "color=c=gray:s=160x90:r=25:d=12",
                     "-f",        "lavfi",
                     "-i",        "aevalsrc=exprs='0.891*sin(2*PI*220*t)':s=48000:d=12",
                     "-c:v",      "libx264",
                     "-preset",   "ultrafast",
                     "-pix_fmt",  "yuv420p",
                     "-c:a",      "pcm_s16le",
                     "-shortest", loud.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path out = dir / "out.mp4";
    const auto exported =
        run_command({TACTLINE_CLI_PATH, "export", (dir / "demo" / "project").string(),
                     loud.string(), out.string(), "--quality", "draft"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // The export's log on stderr must contain this exact word when the limiter acts.
    EXPECT_NE(exported.err.find("limitador"), std::string::npos) << exported.err;
    // Decodes the export's whole sound as interleaved floats on standard output.
    const auto r = run_command({"ffmpeg", "-v", "error", "-i", out.string(), "-f", "f32le", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<float> samples(r.out.size() / sizeof(float));
    std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
    int64_t over = 0;
    // Counts samples at or above full scale; none may reach it.
    for (float v : samples) over += std::abs(v) >= 1.0f;
    EXPECT_EQ(over, 0);
}

TEST(ExportSource, AnHdrSourceIsRefusedAndNothingIsWritten) {
    test::TempDir dir;
    const fs::path hdr = dir / "hdr.mp4";
    // A 10-bit clip tagged with the PQ transfer and BT.2020 primaries and matrix.
    const auto made = run_command({"ffmpeg",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc2=s=160x90:r=25:d=0.4",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "ultrafast",
                                   "-pix_fmt",
                                   "yuv420p10le",
                                   "-color_trc",
                                   "smpte2084",
                                   "-color_primaries",
                                   "bt2020",
                                   "-colorspace",
                                   "bt2020nc",
                                   hdr.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const ojson s = settings_without_clicks();
    const ExportOutcome outcome =
        export_video_with_overlays(Beatmap{}, hdr, dir / "out.mp4", s["overlay_states"],
                                   s["animation_params"], s["audio_params"], {}, {}, QUALITY_DRAFT);
    // The export must fail and say why, with "HDR" in its message.
    EXPECT_EQ(outcome.status, ExportStatus::failed);
    EXPECT_NE(outcome.error.find("HDR"), std::string::npos) << outcome.error;
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path());
    // Only hdr.mp4 may remain in the directory: no output file and no partial files.
    EXPECT_EQ(left.size(), 1u);
}

TEST(Mp4Level, TheLowestLevelThatFitsSizeRateAndBitRate) {
    struct Case {
        int width, height;
        double fps;
        int64_t bit_rate;
        int level;
    };
    // Levels are written as ten times the level number, so 40 is level 4.0. The last case has the
    // first case's size and rate, and its higher bit rate alone moves it from 40 to 41.
    for (const Case& c : {Case{1920, 1080, 24, 10'000'000, 40}, Case{1920, 1080, 60, 5'000'000, 42},
                          Case{1280, 720, 30, 5'000'000, 31}, Case{640, 360, 25, 2'000'000, 30},
                          Case{320, 180, 25, 2'000'000, 20}, Case{3840, 2160, 24, 10'000'000, 51},
                          Case{1920, 1080, 24, 30'000'000, 41}}) {
        EXPECT_EQ(h264_level_for(c.width, c.height, c.fps, c.bit_rate), c.level)
            << c.width << "x" << c.height << "@" << c.fps << " " << c.bit_rate;
    }
}

TEST(SoundBlocks, TheLimiterHoldsPeaksUnderFullScaleAndLeavesQuietSoundAlone) {
    // process() takes interleaved stereo, so each buffer holds twice as many floats as the frame
    // count passed.
    PeakLimiter limiter(48000);
    std::vector<float> quiet(2 * 4800, 0.5f);
    limiter.process(quiet.data(), 4800);
    // A 0.5 signal must pass bit for bit, and limited() must stay at 0.
    for (float v : quiet) ASSERT_EQ(v, 0.5f);
    EXPECT_EQ(limiter.limited(), 0);
    std::vector<float> loud(2 * 480, 1.6f);
    // One sample louder than the rest, on the right channel of frame 50, besides the constant 1.6.
    loud[101] = -2.5f;
    limiter.process(loud.data(), 480);
    // Every sample, the -2.5 peak included, must end at or under LIMIT_CEILING.
    for (float v : loud) ASSERT_LE(std::abs(v), LIMIT_CEILING + 1e-6f);
    EXPECT_GT(limiter.limited(), 0);
    // The gain comes back once the peaks have passed.
    std::vector<float> after(2 * 48000, 0.5f);
    limiter.process(after.data(), 48000);
    // After a second of 0.5 the last sample must be back within 0.005 of 0.5.
    EXPECT_NEAR(after.back(), 0.5f, 0.005f);
}

TEST(SoundBlocks, StreamedClicksMatchTheWholeTrackAtAnyBlockSize) {
    test::TempDir dir;
    const auto demo =
        run_command({TACTLINE_CLI_PATH, "demo", (dir / "demo").string(), "--no-video"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const fs::path project = dir / "demo" / "project";
    const ojson stored = load_cues(project);
    const InspectorCache no_cache;
    const MidiSequenceProcessor processor(project, stored["cues"], 25.0, &no_cache,
                                          stored["animation_params"], 20.0);
    const Beatmap beatmap = processor.generar_beatmap_secuencia({});
    ojson audio = {{"metronome_volume", 0.7}};
    // The reference track, made in one piece for 20 s.
    const StereoTrack whole = _generate_metronome_audio_track(beatmap, 20.0, audio);
    // Requires at least one non-zero sample, so two silent tracks cannot pass the comparison.
    ASSERT_TRUE(std::any_of(whole.samples.begin(), whole.samples.end(), [](float v) {
        return v != 0.0f;
    })) << "the demo's clicks are missing";
    for (const int block : {1, 1000, 4096}) {
        ClickStream stream(beatmap, audio, metronome_track::SAMPLE_RATE);
        std::vector<float> streamed;
        std::vector<float> piece;
        for (int64_t at = 0; at < whole.frame_count(); at += block) {
            // The last block is shortened to the frames left, so the streamed length equals the
            // whole track's.
            const int n = static_cast<int>(std::min<int64_t>(block, whole.frame_count() - at));
            // Each block is zeroed before the call, so whatever the stream writes or adds is all
            // that is compared.
            piece.assign(static_cast<size_t>(2 * n), 0.0f);
            stream.add_block(at, n, piece.data());
            streamed.insert(streamed.end(), piece.begin(), piece.end());
        }
        ASSERT_EQ(streamed.size(), whole.samples.size());
        for (size_t i = 0; i < streamed.size(); ++i) {
            // Each block size must reproduce the whole track sample for sample, within 1e-6.
            ASSERT_NEAR(streamed[i], whole.samples[i], 1e-6) << "block " << block << " at " << i;
        }
    }
}

}  // namespace
}  // namespace tactline
