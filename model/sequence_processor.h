#pragma once
// MidiSequenceProcessor: the cue list placed on the video timeline as one beatmap.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "model/beatmap.h"
#include "model/interprete_midi.h"

namespace tactline {

// The launcher's analysis cache: a cue's file name to its analysed inspector.
using InspectorCache = std::map<std::string, std::shared_ptr<const MidiInspector>>;

// The work record of a cue as the beatmap places it, before it is moved onto
// the video timeline: the entry's click patterns and extra end bars applied,
// cut at the file's start and End markers. The editor's end times use it too.
Work cue_work_data(const MidiInspector& inspector, const ojson& entry);

class MidiSequenceProcessor {
public:
    MidiSequenceProcessor(std::filesystem::path directory_path, ojson cues_list, double frame_rate,
                          const InspectorCache* inspectors_cache = nullptr,
                          ojson animation_params = ojson::object(),
                          std::optional<double> video_duration = std::nullopt);
    // The same under a timecode counting other than real time.
    MidiSequenceProcessor(std::filesystem::path directory_path, ojson cues_list,
                          const TimecodeFormat& timecode, const InspectorCache* inspectors_cache,
                          ojson animation_params, std::optional<double> video_duration);

    Beatmap generar_beatmap_secuencia(const std::filesystem::path& video_path) const;

    double timecode_offset_seconds() const { return timecode_offset_seconds_; }

    // Display time minus video time for a project's timecode origin (0.0 when
    // the origin values are not texts).
    static double _calculate_timecode_offset(const ojson& animation_params, double frame_rate);
    static double _calculate_timecode_offset(const ojson& animation_params,
                                             const TimecodeFormat& timecode);

private:
    // One cue placed as a work, or nullopt when the cue is skipped.
    std::optional<Work> _place_cue(const ojson& entry) const;

    std::filesystem::path directory_path_;
    ojson cues_list_;
    double frame_rate_;
    TimecodeFormat timecode_;
    const InspectorCache* inspectors_cache_;
    ojson animation_params_;
    std::optional<double> video_duration_;
    double timecode_offset_seconds_;
};

// The beatmap of a cue list under a settings record (its `frame_rate`, 24.0
// when absent, and its timecode origin), as the launcher hands it to a player.
Beatmap generate_settings_beatmap(const std::filesystem::path& directory, const ojson& cues,
                                  const ojson& settings, const InspectorCache* inspectors_cache,
                                  std::optional<double> video_duration,
                                  const std::filesystem::path& video_path);

}  // namespace tactline
