/*
 * Places each entry of cues.json on the video timeline and merges the results into one Beatmap. A
 * cue's display start timecode is converted to seconds and shifted by the project's timecode
 * offset, which is the display origin minus the video origin. The cue's work record is then built
 * from a cached or freshly made MidiInspector, and its beat and marker times are moved by that
 * start. generar_beatmap_secuencia places every cue, sorts the works by start and cuts each one
 * short where the next begins. generate_settings_beatmap builds a processor from a settings object
 * and runs it.
 */
#include "model/sequence_processor.h"

#include <algorithm>
#include <stdexcept>

#include "model/click_modes.h"
#include "model/cue_manager.h"
#include "model/json_io.h"
#include "model/limits.h"
#include "model/log.h"
#include "model/settings.h"
#include "model/text_utils.h"
#include "model/time_utils.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

// Null, an empty string, false and any zero all count as absent, so a file_name of "" or 0 makes
// the cue invalid.
bool is_falsy(const ojson& v) {
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
           (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0.0);
}

// A missing key or a value of another type gives false; any non-zero number gives true, while the
// string "true" gives false.
bool bool_field(const ojson& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return false;
}

}  // namespace

Work cue_work_data(const MidiInspector& inspector, const ojson& entry) {
    auto name = entry.find("file_name");
    const std::string file_name =
        name != entry.end() && name->is_string() ? name->get<std::string>() : std::string();
    auto found = entry.find("click_patterns");
    // A copy is held here because generar_work_data receives a pointer to it; anything other than
    // an object becomes an empty object.
    const ojson patterns = found != entry.end() && found->is_object() ? *found : ojson::object();
    // The title is the file name without its last extension, both start and end markers truncate,
    // and the extra end bars are the clamped value from the cue.
    return inspector.generar_work_data(strip_last_extension(file_name), &patterns, true, true,
                                       cue_extra_end_bars(entry));
}

MidiSequenceProcessor::MidiSequenceProcessor(fs::path directory_path, ojson cues_list,
                                             double frame_rate,
                                             const InspectorCache* inspectors_cache,
                                             ojson animation_params,
                                             std::optional<double> video_duration)
    : MidiSequenceProcessor(std::move(directory_path), std::move(cues_list),
                            real_time_format(frame_rate), inspectors_cache,
                            std::move(animation_params), video_duration) {}

MidiSequenceProcessor::MidiSequenceProcessor(fs::path directory_path, ojson cues_list,
                                             const TimecodeFormat& timecode,
                                             const InspectorCache* inspectors_cache,
                                             ojson animation_params,
                                             std::optional<double> video_duration)
    : directory_path_(std::move(directory_path)),
      cues_list_(std::move(cues_list)),
      frame_rate_(limited_frame_rate(timecode.frame_rate)),
      timecode_([&timecode] {
          // Only the frame rate of the copy is clamped; counting and drop-frame are kept as given.
          TimecodeFormat limited = timecode;
          limited.frame_rate = limited_frame_rate(timecode.frame_rate);
          return limited;
      }()),
      inspectors_cache_(inspectors_cache),
      animation_params_(animation_params.is_object() ? std::move(animation_params)
                                                     : ojson::object()),
      video_duration_(video_duration),
      timecode_offset_seconds_(_calculate_timecode_offset(animation_params_, timecode)) {}

double MidiSequenceProcessor::_calculate_timecode_offset(const ojson& params, double frame_rate) {
    return _calculate_timecode_offset(params, real_time_format(frame_rate));
}

double MidiSequenceProcessor::_calculate_timecode_offset(const ojson& params,
                                                         const TimecodeFormat& frame_rate) {
    // A missing key, or params that are not an object, gives the origin "00:00:00:00".
    const ojson video = params.is_object()
                            ? params.value("smpte_origin_video_time", ojson("00:00:00:00"))
                            : ojson("00:00:00:00");
    const ojson display = params.is_object()
                              ? params.value("smpte_origin_display_time", ojson("00:00:00:00"))
                              : ojson("00:00:00:00");
    // A non-text origin disables the shift entirely.
    if (!video.is_string() || !display.is_string()) return 0.0;
    const double video_s = timecode_origin_seconds(video.get<std::string>(), frame_rate);
    const double display_s = timecode_origin_seconds(display.get<std::string>(), frame_rate);
    // If the display origin converts to 10.0 s and the video origin to 0.0 s, the offset is 10.0,
    // and a cue shown at 25.0 s starts at video time 15.0 s.
    const double offset = display_s - video_s;
    log("   [Processor] Timecode origin: video='" + video.get<std::string>() + "', display='" +
        display.get<std::string>() + "'");
    log(format_text(
        "   [Processor] Calculating timecode offset: display_s(%.3f) - video_s(%.3f) = %.3fs",
        display_s, video_s, offset));
    return offset;
}

std::optional<Work> MidiSequenceProcessor::_place_cue(const ojson& entry) const {
    // The entry must be an object with a non-falsy file_name and a non-null start_time_smpte;
    // anything else is logged and skipped.
    if (!entry.is_object() || !entry.contains("file_name") || is_falsy(entry["file_name"]) ||
        !entry.contains("start_time_smpte") || entry["start_time_smpte"].is_null()) {
        log("  -> ⚠️  Entrada inválida en cues.json, saltando: " + dump_json_compact(entry));
        return std::nullopt;
    }
    const ojson& name_value = entry["file_name"];
    const std::string name_text =
        name_value.is_string() ? name_value.get<std::string>() : dump_json_compact(name_value);
    try {
        // Throwing sends a non-text name to the catch, which logs it and skips the cue.
        if (!name_value.is_string()) throw std::runtime_error("file_name is not a text");
        const std::string& file_name = name_value.get_ref<const std::string&>();
        std::error_code ec;
        // The project-name check runs before the filesystem is touched, and the error_code
        // overload of is_regular_file reports failure instead of throwing.
        if (!is_project_file_name(file_name) ||
            !fs::is_regular_file(directory_path_ / file_name, ec)) {
            log("  -> ❌ Error: No se encontró el fichero MIDI '" + file_name + "'.");
            return std::nullopt;
        }
        log("  -> Procesando '" + file_name + "'...");

        std::shared_ptr<const MidiInspector> inspector;
        if (inspectors_cache_) {
            auto it = inspectors_cache_->find(file_name);
            // A cache entry holding a null pointer is treated as absent, so the file is analysed
            // afresh.
            if (it != inspectors_cache_->end() && it->second) inspector = it->second;
        }
        if (inspector) {
            log("     -> Usando inspector desde la caché.");
        } else {
            log("     -> Analizando MIDI desde cero (no en caché).");
            auto fresh = std::make_shared<MidiInspector>(directory_path_ / file_name);
            // A fresh analysis is used for this cue only; the cache is read through a const
            // pointer and is not updated.
            if (!fresh->analyze()) {
                log("     -> ❌ No se pudo analizar el MIDI.");
                return std::nullopt;
            }
            inspector = fresh;
        }

        const ojson& start_value = entry["start_time_smpte"];
        const std::string start_text = start_value.is_string() ? start_value.get<std::string>()
                                                               : dump_json_compact(start_value);
        const double display_s =
            limited_time(start_value.is_string() ? smpte_to_seconds(start_text, timecode_) : 0.0);
        const double video_s = display_s - timecode_offset_seconds_;
        log(format_text("     -> [DEBUG-TIMECODE] Display time: %.3fs, video time: %.3fs",
                        display_s, video_s));
        // The one-millisecond tolerance keeps a cue that lands on the origin but computes a little
        // negative; the max below then pins its start to 0.
        if (video_s < -0.001) {
            log("  -> ⚠️  Cue '" + file_name + "' ignorado. Su tiempo de inicio (" +
                start_text + ") es anterior al origen del timecode del proyecto.");
            return std::nullopt;
        }
        const double duration = video_duration_.value_or(0.0);
        // With no duration, or a duration of 0 or less, there is no end check; a start exactly at
        // the video's end is rejected.
        if (duration > 0.0 && video_s >= duration) {
            log("  -> ⚠️  Cue '" + file_name + "' ignorado. Su tiempo de inicio (" +
                start_text + format_text(") es posterior al final del vídeo (%.2fs).", duration));
            return std::nullopt;
        }

        Work work = cue_work_data(*inspector, entry);
        work.placed = true;
        work.start_time_s = std::max(0.0, video_s);
        work.count_in_bars = static_cast<int>(cue_count_in_bars(entry));
        work.enable_subdivisions = bool_field(entry, "enable_subdivisions");
        // This is the same object that cue_work_data passed to generar_work_data, and an empty
        // object when it is missing or not an object.
        work.click_patterns =
            entry.contains("click_patterns") && entry["click_patterns"].is_object()
                ? entry["click_patterns"]
                : ojson::object();
        work.click_mode = cue_click_mode(entry);
        // The work record's times are relative to the work's own zero; adding the start moves
        // every beat and marker onto video time.
        for (Bar& bar : work.bars) {
            for (Beat& b : bar.beats) b.time_s += work.start_time_s;
            for (MarkerEntry& m : bar.markers) m.time_s += work.start_time_s;
        }
        return work;
    } catch (const std::exception& e) {
        log("     -> ❌ Error inesperado procesando '" + name_text + "': " + e.what());
        return std::nullopt;
    }
}

Beatmap MidiSequenceProcessor::generar_beatmap_secuencia(const fs::path& video_path) const {
    (void)video_path;
    log("");
    log("--- Generando Beatmap desde la Secuencia de Cues ---");
    log(format_text("  -> Usando offset de timecode global: %.3fs", timecode_offset_seconds_));

    Beatmap beatmap;
    beatmap.frame_rate = frame_rate_;
    beatmap.timecode_counting = timecode_.counting;
    beatmap.drop_frame = timecode_.drop_frame;
    // A cue list that is not an array yields a beatmap with its timing fields set and no works.
    if (cues_list_.is_array()) {
        for (const ojson& entry : cues_list_) {
            if (auto work = _place_cue(entry)) beatmap.works.push_back(std::move(*work));
        }
    }
    // stable_sort keeps cues.json order among works that start at the same time.
    std::stable_sort(beatmap.works.begin(), beatmap.works.end(),
                     [](const Work& a, const Work& b) { return a.start_time_s < b.start_time_s; });

    // After sorting, each work is compared only with the one before it. If A starts at 10 s and
    // lasts 30 s, and B starts at 25 s, A's duration becomes 15 s; A's bars and beats themselves
    // are left as they are.
    for (size_t i = 0; i < beatmap.works.size(); ++i) {
        beatmap.works[i].is_overlapped = false;
        if (i == 0) continue;
        Work& earlier = beatmap.works[i - 1];
        const Work& later = beatmap.works[i];
        const double earlier_end = earlier.start_time_s + earlier.duration_seconds;
        if (later.start_time_s < earlier_end) {
            log(format_text(
                "  -> ⚠️  Overlap detected. Cutting short '%s' by %.2fs to give priority "
                "to '%s'.",
                earlier.work_title.c_str(), earlier_end - later.start_time_s,
                later.work_title.c_str()));
            // Equal starts give the earlier work a duration of 0.
            earlier.duration_seconds = std::max(0.0, later.start_time_s - earlier.start_time_s);
        }
    }
    log("✅ Beatmap consolidado generado exitosamente.");
    return beatmap;
}

Beatmap generate_settings_beatmap(const std::filesystem::path& directory, const ojson& cues,
                                  const ojson& settings, const InspectorCache* inspectors_cache,
                                  std::optional<double> video_duration,
                                  const std::filesystem::path& video_path) {
    // 24.0 is passed as the fallback frame rate for a settings object that does not give one.
    const TimecodeFormat timecode = settings_timecode_format(settings, 24.0);
    const auto anim = settings.is_object() ? settings.find("animation_params") : settings.end();
    // animation_params is used only when it is an object; otherwise an empty object gives both
    // origins their default.
    const ojson animation_params =
        settings.is_object() && anim != settings.end() && anim->is_object() ? *anim
                                                                            : ojson::object();
    const MidiSequenceProcessor processor(directory, cues, timecode, inspectors_cache,
                                          animation_params, video_duration);
    return processor.generar_beatmap_secuencia(video_path);
}

}  // namespace tactline
