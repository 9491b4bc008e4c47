/*
 * Turns a beatmap and a source video into an MP4 with the overlays burnt in and an optional mixed
 * soundtrack. export_video_with_overlays gathers the settings into one object, builds an Exporter,
 * runs it once, maps each outcome or exception to a status, and always calls clean_up. run checks
 * the output path and reserves a temporary file beside it before any decoding work. It then works
 * out the frame range, opens the sound sources and drives a picture pass whose per-frame callback
 * checks for cancellation, mixes sound up to the frames written so far and reports progress.
 * Finally it tops up the sound, finishes the muxer and renames the temporary into place.
 */
#include "export/video_exporter.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "export/metronome_track.h"
#include "export/picture_pass.h"
#include "export/soundtrack_mix.h"
#include "media/av_handles.h"
#include "media/picture.h"
#include "media/video_decoder.h"
#include "model/atomic_file.h"
#include "model/log.h"
#include "model/settings.h"
#include "model/text_utils.h"
#include "model/time_utils.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

// Thrown inside the export when the caller asks it to stop.
struct Cancelled {};

// The error_code overloads never throw, and a path that does not exist yet, such as a new output,
// is simply not the same file.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// A range as output frame indices on the rate's grid, plus the exact time of its first frame.
struct FrameSpan {
    int64_t first = 0;
    std::optional<int64_t> end;  // exclusive; none: to the source's last frame
    double from_s = 0.0;
};

// The output frames of a range, on the grid of `rate`; av::ExportError for a
// range the video cannot give. `duration_s` 0 means the length is not known
// before reading (the end is then the last frame the decoder gives).
FrameSpan frames_for(const ExportRange& range, Rational rate, double duration_s) {
    const double fps = rate.value();
    const double from_s = range.from_s.value_or(0.0);
    const std::string length = format_text("%.3f s", duration_s);
    // The negated comparison also rejects a NaN start, which fails every comparison.
    if (!(from_s >= 0.0) || !std::isfinite(from_s) || (range.to_s && !std::isfinite(*range.to_s))) {
        throw av::ExportError("the range must lie inside the video (0 to " + length + ")");
    }
    if (duration_s > 0.0 && from_s >= duration_s) {
        throw av::ExportError(format_text("the range starts at %.3f s, ", from_s) +
                              "at or after the end of the video (" + length + ")");
    }
    // Half a frame of slack: a typed end time rarely falls on a frame exactly.
    if (range.to_s && duration_s > 0.0 && *range.to_s > duration_s + 0.5 / fps) {
        throw av::ExportError(format_text("the range ends at %.3f s, ", *range.to_s) +
                              "after the end of the video (" + length + ")");
    }
    if (range.to_s && *range.to_s <= from_s)
        throw av::ExportError("the range ends before it starts");
    FrameSpan span;
    // A frame belongs to the range when its time lies in [from, to).
    span.first = static_cast<int64_t>(std::ceil(from_s * fps - 1e-9));
    if (range.to_s) {
        span.end = static_cast<int64_t>(std::ceil(*range.to_s * fps - 1e-9));
        // At 25 fps, 1.001 s to 1.02 s gives first = ceil(25.025) = 26 and end = ceil(25.5) = 26,
        // so no frame lies in the range.
        if (*span.end <= span.first) throw av::ExportError("the range holds no frame");
    }
    // Taken back from the frame index, so the seek and the sound start on the frame grid: frame
    // 240 at 24000/1001 is 10.01 s.
    span.from_s = static_cast<double>(span.first) * rate.den / rate.num;
    return span;
}

// Frame `frames` of `rate` in samples of `sample_rate`, exactly.
int64_t samples_at(int64_t frames, Rational rate, int sample_rate) {
    // The arithmetic stays in integers (av_rescale rounds to nearest), so sound positions never
    // drift from the picture. For example, frame 240 at 24000/1001 and 48000 Hz gives
    // 240·1001·48000/24000 = 480480.
    return av_rescale(frames, static_cast<int64_t>(rate.den) * sample_rate, rate.num);
}

// Frames of sound mixed per step, so memory stays bounded whatever the length.
constexpr int SOUND_BLOCK = 4096;
constexpr int SILENT_EXPORT_RATE = 48000;

// One export's state. run is called once and clean_up after it, whatever happened. It holds
// references to the caller's callbacks and controls, so it must not outlive that call.
class Exporter {
public:
    Exporter(Beatmap beatmap, fs::path video_path, fs::path output_path, ojson settings,
             const ExportProgressCallback& progress, const ExportPhaseCallback& phase,
             std::string quality_preset, const ExportControls& controls)
        : beatmap_(std::move(beatmap)),
          video_path_(std::move(video_path)),
          output_path_(std::move(output_path)),
          settings_(std::move(settings)),
          progress_(progress),
          phase_(phase),
          quality_preset_(std::move(quality_preset)),
          controls_(controls) {}

    void run() {
        std::unique_ptr<VideoDecoder> source = VideoDecoder::open(video_path_);
        if (!source) throw av::ExportError("Cannot open video file: " + video_path_.string());
        // Both checks come before any decoding, so a refused output costs no work and leaves no
        // partial file behind.
        check_paths();
        reserve_file();
        const VideoProbe& probe = source->probe();
        if (probe.hdr()) {
            throw av::ExportError(
                "the video uses an HDR transfer (PQ or HLG), which the export cannot "
                "convert yet: " +
                video_path_.string());
        }
        const Rational rate = probe.frame_rate;
        if (!rate.valid()) {
            throw av::ExportError(
                "the video's frame rate reads as 0, so its frames cannot be "
                "timed: " +
                video_path_.string());
        }
        const FrameSpan span = frames_for(controls_.range, rate, probe.duration_s);
        // The stable sort keeps works with equal start times in their beatmap order. The overlays
        // and click track built below read the sorted list.
        std::stable_sort(
            beatmap_.works.begin(), beatmap_.works.end(),
            [](const Work& a, const Work& b) { return a.start_time_s < b.start_time_s; });
        if (span.first > 0) source->seek(span.from_s);
        check_cancel();

        const std::string video_origin =
            anim_param_text(settings_, "smpte_origin_video_time", "00:00:00:00");
        const std::string display_origin =
            anim_param_text(settings_, "smpte_origin_display_time", "00:00:00:00");
        UprightPicture format(probe);
        const double aspect = static_cast<double>(format.width()) / format.height();
        ExportFrameOverlays overlays(beatmap_, settings_, rate.value(), aspect);
        log(format_text("🕒 [Exporter] Using timecode offset of %.3fs (video '%s' -> display '%s')",
                        overlays.timecode_offset_s(), video_origin.c_str(),
                        display_origin.c_str()));
        if (probe.rotation != 0) {
            log(format_text("   -> The video is turned %d° to stand upright.", probe.rotation));
        }
        ExportAssets assets;
        const QualityLevel quality = quality_level_for(quality_preset_);
        log(quality.message);

        // Opened with the range's start, so sample 0 of the source's sound is the first exported
        // frame.
        open_sound(source->origin_s(), span.from_s);
        check_cancel();

        Mp4Layout layout;
        layout.width = format.width();
        layout.height = format.height();
        layout.frame_rate = rate;
        // Under a quarter turn a pixel's width and height swap, so the sample aspect ratio is
        // inverted.
        layout.sample_aspect = probe.rotation % 180 == 0
                                   ? probe.sample_aspect
                                   : Rational{probe.sample_aspect.den, probe.sample_aspect.num};
        layout.colour = effective_colour(probe.colour, probe.height);
        // Pixel format names starting with "yuvj" carry full-range samples, so the range is marked
        // as JPEG.
        if (probe.pixel_format.rfind("yuvj", 0) == 0) layout.colour.range = AVCOL_RANGE_JPEG;
        layout.h264 = {quality.preset, quality.bit_rate, 4};
        layout.audio_rate = sound_rate_;
        layout.audio_channels = sound_channels();
        // The timecode the overlay burns into the first frame, in the
        // project's counting, so a workstation places the file where it shows.
        layout.timecode =
            smpte_whole_frames(std::max(span.from_s + overlays.timecode_offset_s(), 0.0),
                               timecode_format_of(settings_, rate.value()));

        // Set just before the muxer opens the temporary, so clean_up logs a removed partial file
        // only once something may have been written into it.
        wrote_partial_ = true;
        Mp4Writer writer(temporary_->path().string(), layout);
        // The range start in video-time samples. Clicks are placed on the whole video's timeline,
        // while the source sound is already counted from the range start.
        sound_origin_ = sound_rate_ > 0 ? samples_at(span.first, rate, sound_rate_) : 0;
        if (sound_rate_ > 0) limiter_.emplace(sound_rate_);

        // Without an end or a known duration, total stays 0 and only the final 100 is reported.
        int64_t total = 0;
        if (span.end) {
            total = *span.end - span.first;
        } else if (probe.duration_s > 0.0) {
            total = std::llround(probe.duration_s * rate.value()) - span.first;
        }
        log("--- Iniciando Fase 1: Renderizado de frames de vídeo con overlays ---");
        PicturePass pass{
            *source,
            overlays,
            assets,
            format,
            writer,
            rate,
            span.first,
            span.end,
            [&](int64_t written) {
                check_cancel();
                if (sound_rate_ > 0) {
                    // Keeps the sound in step with the frames written, so the muxer's audio never
                    // falls far behind the picture. For example, 50 frames at 25 fps and 48000 Hz
                    // bring the sound up to sample 96000.
                    sound_up_to(writer, samples_at(written, rate, sound_rate_));
                }
                if (written % 20 == 0 && progress_ && total > 0) {
                    // Capped at 99, so 100 is sent only once the picture pass has returned.
                    progress_(static_cast<int>(std::clamp<int64_t>(written * 100 / total, 0, 99)));
                }
            }};
        const PassResult result = run_picture_pass(pass);
        log("--- Fase 1 Completa. Liberando recursos de vídeo. ---");
        if (result.repeated > 0 || result.skipped > 0) {
            log(format_text(
                "   -> Constant %.3f fps output from a source whose frames do not fall on that "
                "grid: %lld frame(s) repeated, %lld skipped.",
                rate.value(), static_cast<long long>(result.repeated),
                static_cast<long long>(result.skipped)));
        }
        if (progress_) progress_(100);
        check_cancel();

        if (phase_) phase_(EXPORT_PHASE_2);
        log("\n--- Iniciando Fase 2: Procesamiento de Audio y Mezcla Final ---");
        if (sound_rate_ > 0) {
            // The last top-up makes the sound end exactly with the last frame written.
            sound_up_to(writer, samples_at(result.written, rate, sound_rate_));
            log_sound();
        }
        log("✍️  Escribiendo el fichero final en: " + output_path_.string());
        writer.finish();
        check_cancel();
        std::string error;
        // When the commit fails, temporary_ is still held and clean_up removes it.
        if (!temporary_->commit(&error)) throw av::ExportError("cannot write " + error);
        // Dropping it here leaves nothing for clean_up to delete once the output is in place.
        temporary_.reset();
    }

    // Removes whatever this export wrote that is not its finished output
    // (never a file it refused to write over).
    void clean_up() {
        // After a successful commit, or when reserve_file failed, there is nothing to remove.
        if (!temporary_) return;
        const fs::path partial = temporary_->path();
        temporary_.reset();  // removes it
        if (wrote_partial_)
            log("🗑️  Fichero parcial '" + partial.filename().string() + "' eliminado.");
    }

private:
    void check_cancel() const {
        // Checked between steps and once per written frame. The throw unwinds run to the handler
        // in export_video_with_overlays.
        if (controls_.cancel && controls_.cancel->load()) throw Cancelled{};
    }

    // Refuses outputs that would overwrite the source while it is read.
    void check_paths() const {
        if (same_file(resolve_write_target(output_path_), video_path_)) {
            throw av::ExportError("the output '" + output_path_.string() +
                                  "' would overwrite the source video");
        }
        std::error_code ec;
        // With the error_code form, a path that cannot be inspected counts as not a folder instead
        // of throwing.
        if (fs::is_directory(output_path_, ec)) {
            throw av::ExportError("the output '" + output_path_.string() + "' is a folder");
        }
    }

    // The file is written as our own uniquely named temporary beside the
    // output, made before any work: a concurrent export to the same output,
    // or a user's file of any name there, is never touched, and an output
    // that may not be replaced is refused at once.
    void reserve_file() {
        if (const auto why = why_not_replaceable(resolve_write_target(output_path_))) {
            throw av::ExportError(*why + ": it was not replaced");
        }
        std::string error;
        // A failure here throws before anything else is made.
        temporary_ = UniqueTemporary::create(output_path_, &error);
        if (!temporary_) throw av::ExportError("cannot write " + error);
        // The muxer opens it again by name.
        temporary_->close_descriptor();
    }

    // The sources of sound; its rate is the source's own (48 kHz with none).
    void open_sound(double origin_s, double from_s) {
        if (overlay_state(settings_, "original_video_audio")) {
            source_audio_ = SourceAudioStream::open(video_path_, origin_s, from_s);
            if (source_audio_) {
                log("✅ Audio original del vídeo cargado.");
            } else {
                log("⚠️ No se encontró audio en el vídeo original.");
            }
        } else {
            log("🔇 Omitiendo audio original del vídeo por configuración del usuario.");
        }
        const bool clicks = overlay_state(settings_, "audio_metronome");
        // With neither source, sound_rate_ stays 0. The layout then has no audio, no limiter is
        // made and sound_up_to is never called.
        if (!source_audio_ && !clicks) return;
        // The clicks are made at this rate too, so mixing needs no resampling.
        sound_rate_ = source_audio_ ? source_audio_->sample_rate() : SILENT_EXPORT_RATE;
        if (clicks) {
            log("🎵 Generando pista de audio del metrónomo...");
            clicks_.emplace(beatmap_, settings_["audio_params"], sound_rate_);
        }
        log(format_text(
            "   -> Sound at %d Hz in %s, mixed a block at a time through a peak limiter.",
            sound_rate_, sound_channels() == 1 ? "mono, as the video's own" : "stereo"));
    }

    // A mono soundtrack stays mono: the clicks sit in the middle, so both
    // sides of the mix would be the same.
    int sound_channels() const { return source_audio_ && source_audio_->channels() == 1 ? 1 : 2; }

    // Mixes whole blocks until `end`, and only the last block is shorter. From 0 to 10000 that is
    // 4096, 4096 and 1808 frames. Each block starts as silence, each source adds into it, and the
    // limiter works on the sum before it is written.
    void sound_up_to(Mp4Writer& writer, int64_t end) {
        while (sound_written_ < end) {
            const int n = static_cast<int>(std::min<int64_t>(SOUND_BLOCK, end - sound_written_));
            block_.assign(static_cast<size_t>(n) * 2, 0.0f);
            if (source_audio_) source_audio_->add_block(sound_written_, n, block_.data());
            if (clicks_) clicks_->add_block(sound_origin_ + sound_written_, n, block_.data());
            // limiter_ exists whenever sound_rate_ is above 0, which is the only case in which
            // this is called.
            limiter_->process(block_.data(), n);
            writer.write_sound(block_.data(), n);
            sound_written_ += n;
        }
    }

    void log_sound() const {
        if (source_audio_ && (source_audio_->gaps() > 0 || source_audio_->overlaps() > 0)) {
            log(
                format_text("   -> The source's sound has %lld gap(s), filled with silence, and "
                            "%lld overlap(s), trimmed.",
                            static_cast<long long>(source_audio_->gaps()),
                            static_cast<long long>(source_audio_->overlaps())));
        }
        log("✅ Pistas de audio mezcladas.");
        if (limiter_->limited() > 0) {
            log("⚠️ " + std::to_string(limiter_->limited()) +
                " muestras de la mezcla superaban el fondo de escala: el limitador bajó su "
                "ganancia (sin recortar).");
        }
    }

    Beatmap beatmap_;
    fs::path video_path_;
    fs::path output_path_;
    std::optional<UniqueTemporary> temporary_;
    bool wrote_partial_ = false;
    ojson settings_;
    // Only references: the caller's callbacks and controls must outlive the export.
    const ExportProgressCallback& progress_;
    const ExportPhaseCallback& phase_;
    std::string quality_preset_;
    const ExportControls& controls_;
    std::unique_ptr<SourceAudioStream> source_audio_;
    std::optional<ClickStream> clicks_;
    std::optional<PeakLimiter> limiter_;
    // A value of 0 means the output has no audio track.
    int sound_rate_ = 0;
    int64_t sound_origin_ = 0;
    // Counted in samples from the range start, the same count as the source sound's positions.
    int64_t sound_written_ = 0;
    std::vector<float> block_;
};

}  // namespace

// Matched by substring and checked in order: a label holding both words gets Draft, and any other
// label, the empty one included, gets medium.
QualityLevel quality_level_for(const std::string& label) {
    if (label.find("Draft") != std::string::npos) {
        return {"ultrafast", 2'000'000,
                "   -> Usando preset de calidad: Borrador (ultrafast, 2000k bitrate)"};
    }
    if (label.find("High") != std::string::npos) {
        return {"slow", 10'000'000, "   -> Usando preset de calidad: Alta (slow, 10000k bitrate)"};
    }
    return {"medium", 5'000'000, "   -> Usando preset de calidad: Media (medium, 5000k bitrate)"};
}

ExportOutcome export_video_with_overlays(Beatmap beatmap_data, const fs::path& video_path,
                                         const fs::path& output_path, const ojson& overlay_states,
                                         const ojson& animation_params, const ojson& audio_params,
                                         const ExportProgressCallback& progress_callback,
                                         const ExportPhaseCallback& phase_callback,
                                         const std::string& quality_preset,
                                         const ExportControls& controls) {
    // The libraries' own chatter (encoder statistics) stays out of the log; their errors do not.
    av_log_set_level(AV_LOG_ERROR);
    ojson settings = ojson::object();
    // A value that is not an object becomes an empty object, so later lookups of a key find
    // nothing instead of failing.
    settings["overlay_states"] = overlay_states.is_object() ? overlay_states : ojson::object();
    settings["animation_params"] =
        animation_params.is_object() ? animation_params : ojson::object();
    settings["audio_params"] = audio_params.is_object() ? audio_params : ojson::object();
    // The burnt-in timecode counts as the beatmap was placed.
    settings["timecode_counting"] = timecode_counting_name(beatmap_data.timecode_counting);
    settings["drop_frame"] = beatmap_data.drop_frame;
    Exporter exporter(std::move(beatmap_data), video_path, output_path, std::move(settings),
                      progress_callback, phase_callback, quality_preset, controls);
    ExportOutcome outcome;
    // Cancelled is not a std::exception, so it needs its own handler. The catch-all turns anything
    // else into a failure instead of letting it escape.
    try {
        exporter.run();
        outcome.status = ExportStatus::succeeded;
    } catch (const Cancelled&) {
        log("🛑 [Exporter] Export cancelled.");
        outcome.status = ExportStatus::cancelled;
    } catch (const std::exception& e) {
        log(std::string("❌ [Exporter] ") + e.what());
        outcome.status = ExportStatus::failed;
        outcome.error = e.what();
    } catch (...) {
        log("❌ [Exporter] unexpected error");
        outcome.status = ExportStatus::failed;
        outcome.error = "unexpected error";
    }
    // Runs for every outcome. After a success it finds no temporary left and does nothing.
    exporter.clean_up();
    return outcome;
}

}  // namespace tactline
