#include "export/video_exporter.h"

#include <algorithm>
#include <cmath>

#include "export/av_handles.h"
#include "export/final_mux.h"
#include "export/metronome_track.h"
#include "export/picture_pass.h"
#include "export/soundtrack_mix.h"
#include "model/atomic_file.h"
#include "model/log.h"
#include "model/settings.h"
#include "model/text_utils.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

// Thrown inside the export when the caller asks it to stop.
struct Cancelled {};

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

struct FrameSpan {
    int64_t first = 0;
    int64_t end = 0;  // exclusive
};

// The frames to export; av::ExportError for a range the video cannot give.
FrameSpan frames_for(const ExportRange& range, double fps, int64_t frame_count) {
    const double duration_s = static_cast<double>(frame_count) / fps;
    const double from_s = range.from_s.value_or(0.0);
    const double to_s = range.to_s.value_or(duration_s);
    const std::string length = format_text("%.3f s", duration_s);
    if (!(from_s >= 0.0) || !std::isfinite(from_s) || !std::isfinite(to_s)) {
        throw av::ExportError("the range must lie inside the video (0 to " + length + ")");
    }
    if (from_s >= duration_s) {
        throw av::ExportError(format_text("the range starts at %.3f s, ", from_s) +
                              "at or after the end of the video (" + length + ")");
    }
    // Half a frame of slack: a typed end time rarely falls on a frame exactly.
    if (to_s > duration_s + 0.5 / fps) {
        throw av::ExportError(format_text("the range ends at %.3f s, ", to_s) +
                              "after the end of the video (" + length + ")");
    }
    if (to_s <= from_s) throw av::ExportError("the range ends before it starts");
    FrameSpan span;
    // A frame belongs to the range when its time lies in [from, to).
    span.first = static_cast<int64_t>(std::ceil(from_s * fps - 1e-9));
    span.end = std::min(frame_count, static_cast<int64_t>(std::ceil(to_s * fps - 1e-9)));
    if (span.end <= span.first) throw av::ExportError("the range holds no frame");
    return span;
}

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
        std::unique_ptr<VideoSource> source = VideoSource::open(video_path_);
        if (!source) throw av::ExportError("Cannot open video file: " + video_path_.string());
        check_paths();
        reserve_files();
        const double fps = source->fps();
        if (!(fps > 0.0)) {
            throw av::ExportError(
                "the video's frame rate reads as 0, so its frames cannot be "
                "timed: " +
                video_path_.string());
        }
        if (source->frame_count() <= 0) {
            throw av::ExportError("the video's frame count reads as 0: " + video_path_.string());
        }
        const FrameSpan span = frames_for(controls_.range, fps, source->frame_count());
        std::stable_sort(
            beatmap_.works.begin(), beatmap_.works.end(),
            [](const Work& a, const Work& b) { return a.start_time_s < b.start_time_s; });

        const int64_t written = render_picture(*source, span);
        const double video_start_s = source->start_time_s();
        source.reset();
        finalize(span, written, fps, video_start_s);
    }

    // Removes whatever this export wrote that is not its finished output
    // (never a file it refused to write over).
    void clean_up() {
        if (picture_file_) {
            const fs::path picture = picture_file_->path();
            picture_file_.reset();
            if (wrote_temp_video_) {
                log("🗑️  Fichero temporal '" + picture.filename().string() + "' eliminado.");
            }
        }
        if (final_file_) {
            const fs::path partial = final_file_->path();
            final_file_.reset();
            if (wrote_final_)
                log("🗑️  Fichero parcial '" + partial.filename().string() + "' eliminado.");
        }
    }

private:
    void check_cancel() const {
        if (controls_.cancel && controls_.cancel->load()) throw Cancelled{};
    }

    // Refuses outputs that would overwrite the source while it is read.
    void check_paths() const {
        if (same_file(resolve_write_target(output_path_), video_path_)) {
            throw av::ExportError("the output '" + output_path_.string() +
                                  "' would overwrite the source video");
        }
        std::error_code ec;
        if (fs::is_directory(output_path_, ec)) {
            throw av::ExportError("the output '" + output_path_.string() + "' is a folder");
        }
    }

    // Both files this export writes are our own uniquely named temporaries
    // beside the output, made before any work: a concurrent export to the
    // same output, or a user's file of any name there, is never touched, and
    // an output that may not be replaced is refused at once.
    void reserve_files() {
        if (const auto why = why_not_replaceable(resolve_write_target(output_path_))) {
            throw av::ExportError(*why + ": it was not replaced");
        }
        std::string error;
        final_file_ = UniqueTemporary::create(output_path_, &error);
        if (final_file_) picture_file_ = UniqueTemporary::create(output_path_, &error);
        if (!picture_file_) throw av::ExportError("cannot write " + error);
        // The encoder and the muxer open them again by name.
        final_file_->close_descriptor();
        picture_file_->close_descriptor();
        temp_video_path_ = picture_file_->path();
    }

    int64_t render_picture(VideoSource& source, const FrameSpan& span) {
        const double fps = source.fps();
        const std::string video_origin =
            anim_param_text(settings_, "smpte_origin_video_time", "00:00:00:00");
        const std::string display_origin =
            anim_param_text(settings_, "smpte_origin_display_time", "00:00:00:00");
        const double aspect = source.height() == 0
                                  ? 16.0 / 9.0
                                  : static_cast<double>(source.width()) / source.height();
        ExportFrameOverlays overlays(beatmap_, settings_, fps, aspect);
        log(format_text("🕒 [Exporter] Using timecode offset of %.3fs (video '%s' -> display '%s')",
                        overlays.timecode_offset_s(), video_origin.c_str(),
                        display_origin.c_str()));
        ExportAssets assets;

        const QualityLevel quality = quality_level_for(quality_preset_);
        const int64_t total = span.end - span.first;
        log("--- Iniciando Fase 1: Renderizado de frames de vídeo con overlays ---");
        PicturePass pass{
            source,
            overlays,
            assets,
            temp_video_path_,
            {quality.preset, quality.bit_rate, 4},
            span.first,
            span.end,
            [&](int64_t written) {
                check_cancel();
                if (written % 20 == 0 && progress_) {
                    progress_(static_cast<int>(std::min<int64_t>(100, written * 100 / total)));
                }
            }};
        wrote_temp_video_ = true;
        const int64_t written = run_picture_pass(pass);
        log("--- Fase 1 Completa. Liberando recursos de vídeo. ---");
        if (progress_) progress_(100);
        return written;
    }

    void finalize(const FrameSpan& span, int64_t written, double fps, double video_start_s) {
        check_cancel();
        if (phase_) phase_(EXPORT_PHASE_2);
        log("\n--- Iniciando Fase 2: Procesamiento de Audio y Mezcla Final ---");
        log(quality_level_for(quality_preset_).message);

        const double from_s = static_cast<double>(span.first) / fps;
        const double duration_s = static_cast<double>(written) / fps;
        StereoTrack mix;
        mix.samples.assign(static_cast<size_t>(std::trunc(duration_s * CLICK_SAMPLE_RATE)) * 2,
                           0.0f);
        bool has_audio = false;
        if (overlay_state(settings_, "original_video_audio")) {
            if (add_source_audio(video_path_, video_start_s, from_s, mix, controls_.cancel)) {
                log("✅ Audio original del vídeo cargado.");
                has_audio = true;
            } else {
                log("⚠️ No se encontró audio en el vídeo original.");
            }
        } else {
            log("🔇 Omitiendo audio original del vídeo por configuración del usuario.");
        }
        check_cancel();
        if (overlay_state(settings_, "audio_metronome")) {
            const StereoTrack clicks = _generate_metronome_audio_track(
                beatmap_, from_s + duration_s, settings_["audio_params"]);
            const auto offset = static_cast<size_t>(std::trunc(from_s * CLICK_SAMPLE_RATE)) * 2;
            for (size_t i = 0; i < mix.samples.size() && offset + i < clicks.samples.size(); ++i) {
                mix.samples[i] += clicks.samples[offset + i];
            }
            has_audio = true;
        }
        if (has_audio) {
            const int64_t clipped = clip_to_full_scale(mix);
            log("✅ Pistas de audio mezcladas.");
            if (clipped > 0) {
                log("⚠️ " + std::to_string(clipped) +
                    " muestras de la mezcla superaban el fondo de escala y se han recortado.");
            }
        }
        check_cancel();

        log("✍️  Escribiendo el fichero final en: " + output_path_.string());
        wrote_final_ = true;
        write_final_mp4(temp_video_path_, has_audio ? &mix : nullptr, final_file_->path(),
                        controls_.cancel);
        check_cancel();
        std::string error;
        if (!final_file_->commit(&error)) throw av::ExportError("cannot write " + error);
        final_file_.reset();
    }

    Beatmap beatmap_;
    fs::path video_path_;
    fs::path output_path_;
    fs::path temp_video_path_;
    std::optional<UniqueTemporary> picture_file_;
    std::optional<UniqueTemporary> final_file_;
    bool wrote_temp_video_ = false;
    bool wrote_final_ = false;
    ojson settings_;
    const ExportProgressCallback& progress_;
    const ExportPhaseCallback& phase_;
    std::string quality_preset_;
    const ExportControls& controls_;
};

}  // namespace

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
    exporter.clean_up();
    return outcome;
}

}  // namespace tactline
