// Sub-commands that show what the export draws on a frame: the drawing calls
// as data (`overlay-calls`) and the finished picture (`render-frame`).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "cli/project_input.h"
#include "cli/registry.h"
#include "export/export_frame_overlays.h"
#include "export/opencv_renderer.h"
#include "model/atomic_file.h"
#include "model/cue_manager.h"
#include "model/json_io.h"
#include "model/limits.h"
#include "model/sequence_processor.h"
#include "model/settings.h"
#include "model/text_utils.h"

namespace tactline::cli {
namespace fs = std::filesystem;

namespace {

// Both commands follow the same path. They read the options, load the project file and merge its
// settings over the defaults, build the beatmap, then let ExportFrameOverlays draw one frame
// through an OverlayRenderer. overlay-calls passes a RecordingRenderer and prints the calls it
// made as a JSON array, so it needs no video. render-frame decodes the video's frame, passes an
// OpenCvRenderer bound to that image, and writes the result as a PNG. Each passes the watermark as
// a callback, so draw_frame decides where among the calls it is drawn.
constexpr const char* OVERLAY_CALLS_USAGE =
    "overlay-calls PROJECT_DIR --frame N [--fps F] [--aspect A] [--video-duration S]";
constexpr const char* RENDER_FRAME_USAGE =
    "render-frame PROJECT_DIR VIDEO --time SECONDS --out FILE.png";

// Shape colours travel as floats; written back as the shortest decimal that
// reads as the same float, 0.6 stays 0.6 rather than 0.6000000238418579.
double float_as_decimal(float value) {
    // to_chars gets one byte less than the buffer, so the '\0' written at result.ptr stays inside
    // it.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    // Parsing the shortest float text as a double gives the value the JSON writer prints as that
    // short decimal: 0.6f becomes the text "0.6", then the double 0.6.
    return std::strtod(text, nullptr);
}

// Shape colours come out as [r, g, b, a] with each float channel trimmed by float_as_decimal. Text
// colours stay as 8-bit integers.
ojson float_color(const RgbaF& c) {
    return ojson::array({float_as_decimal(c.r), float_as_decimal(c.g), float_as_decimal(c.b),
                         float_as_decimal(c.a)});
}

// Keeps every drawing call as a JSON record, in order.
class RecordingRenderer : public OverlayRenderer {
public:
    using OverlayRenderer::draw_text;
    // Text records keep the 8-bit colour and the cacheable flag. The using declaration above keeps
    // the base class's other draw_text overloads visible beside this override.
    void draw_text(const std::string& text, double x, double y, double scale, const Rgba8& color,
                   bool cacheable) override {
        ojson call;
        call["op"] = "text";
        call["text"] = text;
        call["x"] = x;
        call["y"] = y;
        call["scale"] = scale;
        call["color"] = ojson::array({color.r, color.g, color.b, color.a});
        call["cacheable"] = cacheable;
        calls.push_back(std::move(call));
    }
    void draw_circle(double cx, double cy, double r, const RgbaF& color) override {
        ojson call;
        call["op"] = "circle";
        call["cx"] = cx;
        call["cy"] = cy;
        call["r"] = r;
        call["color"] = float_color(color);
        calls.push_back(std::move(call));
    }
    void draw_vertical_bar(double x_pos, double width, double height, const RgbaF& color) override {
        ojson call;
        call["op"] = "bar";
        call["x"] = x_pos;
        call["width"] = width;
        call["height"] = height;
        call["color"] = float_color(color);
        calls.push_back(std::move(call));
    }
    // This is not an override. It is reached only through the callback passed to draw_frame, so
    // the record shows where the watermark falls among the other calls.
    void watermark() { calls.push_back(ojson{{"op", "watermark"}}); }

    // Grows by one record per call and is printed whole once draw_frame returns.
    ojson calls = ojson::array();
};

// "16/9" or a plain number.
double parse_aspect(const std::string& text) {
    // "16/9" divides 16 by 9, giving about 1.778. Text without a slash is read as a single number.
    const auto slash = text.find('/');
    double value = 0.0;
    if (slash == std::string::npos) {
        value = parse_real(text, "--aspect");
    } else {
        value = parse_real(text.substr(0, slash), "--aspect") /
                parse_real(text.substr(slash + 1), "--aspect");
    }
    // The negated comparison also rejects NaN, as "0/0" gives. isfinite rejects "1/0", and zero or
    // negatives fail value > 0.
    if (!(value > 0.0) || !std::isfinite(value)) {
        throw UsageError("--aspect must be a positive number or a ratio such as 16/9");
    }
    return value;
}

int cmd_overlay_calls(Args& args) {
    const auto frame_text = args.take_option("--frame");
    const auto fps_text = args.take_option("--fps");
    const auto aspect_text = args.take_option("--aspect");
    const auto duration_text = args.take_option("--video-duration");
    const auto pos = args.positionals(1, OVERLAY_CALLS_USAGE);
    // --frame has no default, so leaving it out is a usage error.
    if (!frame_text) throw UsageError(std::string("usage: ") + OVERLAY_CALLS_USAGE);
    const long long frame = parse_integer(*frame_text, "--frame");
    if (frame < 0) throw UsageError("--frame must be 0 or more");
    // Without --aspect the frame is laid out as 16:9.
    const double aspect = aspect_text ? parse_aspect(*aspect_text) : 16.0 / 9.0;
    // 0 means no video length is known. The past-the-video check below is then skipped, and 0 is
    // what project_beatmap receives.
    const double video_duration =
        duration_text ? parse_real(*duration_text, "--video-duration") : 0.0;
    if (!(video_duration >= 0.0) || !time_within_limits(video_duration)) {
        throw UsageError("--video-duration must be 0 or more seconds, up to 100 hours");
    }

    const fs::path dir = project_directory(pos[0]);
    const ojson project = load_project_file(dir);
    const ojson settings = merged_project_settings(default_settings(), project);
    // The project's own rate wins over the 24 fps fallback. --fps wins over both when given, but
    // only within FRAME_RATE_MIN to FRAME_RATE_MAX.
    double fps = settings_frame_rate(settings).value_or(24.0);
    if (fps_text) {
        fps = parse_real(*fps_text, "--fps");
        if (!(fps >= FRAME_RATE_MIN && fps <= FRAME_RATE_MAX))
            throw UsageError("--fps must be between 1 and 240");
    }
    // Drawing a frame replays the frames before it, so a frame past the
    // video (or, without one, past the time limit) is refused, not drawn.
    const double frame_time_s = static_cast<double>(frame) / fps;
    // At 24 fps, frame 48 starts at 2.0 s. With --video-duration 2 it is refused, since the last
    // frame, 47, starts at about 1.958 s.
    if (video_duration > 0.0 && frame_time_s >= video_duration) {
        throw InputError(format_text("frame %lld (%.3f s) is beyond the video (%.3f s)", frame,
                                     frame_time_s, video_duration));
    }
    if (!time_within_limits(frame_time_s)) {
        throw InputError(format_text("frame %lld (%.0f s) is further than 100 hours from 0", frame,
                                     frame_time_s));
    }

    const Beatmap beatmap = project_beatmap(dir, project, video_duration);
    ExportFrameOverlays overlays(beatmap, settings, fps, aspect);
    RecordingRenderer recorder;
    // The lambda adds the watermark record when draw_frame calls it.
    overlays.draw_frame(frame, recorder, [&recorder] { recorder.watermark(); });
    // The calls appear in the order draw_frame made them.
    print_document(recorder.calls);
    return EXIT_OK;
}

int cmd_render_frame(Args& args) {
    const auto time_text = args.take_option("--time");
    const auto out_text = args.take_option("--out");
    const auto pos = args.positionals(2, RENDER_FRAME_USAGE);
    if (!time_text || !out_text) throw UsageError(std::string("usage: ") + RENDER_FRAME_USAGE);
    const double time_s = parse_real(*time_text, "--time");
    if (!(time_s >= 0.0) || !time_within_limits(time_s)) {
        throw UsageError("--time must be 0 or more seconds, up to 100 hours");
    }

    const fs::path dir = project_directory(pos[0]);
    refuse_special_file(pos[1], "video");
    cv::VideoCapture capture(pos[1]);
    if (!capture.isOpened()) throw InputError("Cannot open video file: " + pos[1]);
    // The frame clock here comes from the video itself, while overlay-calls takes it from the
    // project.
    const double fps = capture.get(cv::CAP_PROP_FPS);
    if (!(fps > 0.0)) throw InputError("the video's frame rate cannot be read: " + pos[1]);
    // The count may be 0 when the container reports none. That case is handled where the beatmap
    // is built below.
    const double frame_count = capture.get(cv::CAP_PROP_FRAME_COUNT);

    // The frame on screen at that time: the last one that starts at or before
    // it (a billionth of a frame of slack for times typed in decimal).
    const auto frame = static_cast<long long>(std::floor(time_s * fps + 1e-9));
    cv::Mat image;
    // grab advances without handing back an image. The loop stops early at the end of the stream,
    // so the read below fails and reports the missing frame.
    for (long long n = 0; n < frame; ++n) {
        if (!capture.grab()) break;
    }
    // After `frame` grabs, read returns the frame with that number, counting from 0.
    if (!capture.read(image) || image.empty()) {
        throw InputError("the video has no frame at " + *time_text + " s: " + pos[1]);
    }

    const ojson project = load_project_file(dir);
    const ojson settings = merged_project_settings(default_settings(), project);
    // A reported count gives the video length, so 750 frames at 25 fps is 30 s. Without a count
    // the length is 0.
    const Beatmap beatmap =
        project_beatmap(dir, project, frame_count > 0.0 ? frame_count / fps : 0.0);
    // The aspect follows the decoded picture, so 1920x1080 gives 16/9. The zero-rows check keeps
    // the division defined.
    const double aspect =
        image.rows == 0 ? 16.0 / 9.0 : static_cast<double>(image.cols) / image.rows;
    ExportFrameOverlays overlays(beatmap, settings, fps, aspect);
    ExportAssets assets;
    // The renderer draws straight into `image`, so after draw_frame the same Mat holds the frame
    // with its overlays.
    OpenCvRenderer renderer(image, assets);
    overlays.draw_frame(frame, renderer, [&renderer] { renderer.draw_watermark(); });

    // The PNG is encoded in memory first, so the file is written in a single write_file_atomic
    // call.
    std::vector<uchar> png;
    if (!cv::imencode(".png", image, png))
        throw InputError("the frame could not be encoded as PNG");
    std::string error;
    if (!write_file_atomic(*out_text,
                           std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                           &error)) {
        throw InputError("cannot write '" + *out_text + "': " + error);
    }
    ojson doc;
    doc["frame"] = frame;
    // Reports the time the overlays used for that frame. This can be earlier than the typed
    // --time, because the frame chosen starts at or before it.
    doc["time_s"] = overlays.elapsed_of(frame);
    // The path is made absolute, so the printed path names the same file wherever the caller runs
    // from.
    doc["out"] = fs::absolute(*out_text).string();
    print_document(doc);
    return EXIT_OK;
}

// Both registrars are built at program start like any namespace-scope object. Each gets the
// command name, its usage text, its handler and a one-line summary.
const CommandRegistrar overlay_calls_command{
    "overlay-calls", OVERLAY_CALLS_USAGE, cmd_overlay_calls,
    "Print the drawing calls the export makes for one frame."};
const CommandRegistrar render_frame_command{
    "render-frame", RENDER_FRAME_USAGE, cmd_render_frame,
    "Draw the video's frame at a time with every overlay, as the export does, into a PNG file."};

}  // namespace
}  // namespace tactline::cli
