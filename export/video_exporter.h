#pragma once
// The export: a new MP4 of the source video with every overlay burnt into its
// frames and the click track mixed into its soundtrack. Phase 1 decodes each
// frame, draws the overlays on it and encodes it once as H.264 into a
// temporary file of our own beside the output; phase 2 mixes the source's audio with the
// click track, encodes it as AAC and writes the final file with the picture's
// packets copied. The final file appears under its name only when complete.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "model/beatmap.h"
#include "model/json_io.h"

namespace tactline {

using ExportProgressCallback = std::function<void(int percent)>;
using ExportPhaseCallback = std::function<void(const std::string& phase_name)>;

// The text a progress display starts with, and the one phase 2 reports.
inline constexpr const char* EXPORT_PHASE_1 = "Phase 1: Rendering video with overlays...";
inline constexpr const char* EXPORT_PHASE_2 = "Phase 2: Mixing audio and finalizing...";

// The quality labels offered to the user, in order; the middle one is the default.
inline constexpr const char* QUALITY_DRAFT = "Draft (Fast, Low Quality)";
inline constexpr const char* QUALITY_MEDIUM = "Medium (Recommended)";
inline constexpr const char* QUALITY_HIGH = "High (Slow, Best Quality)";

struct QualityLevel {
    std::string preset;  // libx264's
    int64_t bit_rate = 0;
    std::string message;  // the log line announcing it
};

// The level a label selects: "Draft" is looked for first, then "High";
// anything else is Medium.
QualityLevel quality_level_for(const std::string& label);

// A stretch of the source in video seconds; absent ends mean its start or end.
struct ExportRange {
    std::optional<double> from_s;
    std::optional<double> to_s;
};

struct ExportControls {
    ExportRange range;
    // Set from any thread to stop: the export ends at the next frame (or the
    // next step of phase 2) and removes everything it wrote.
    const std::atomic<bool>* cancel = nullptr;
};

enum class ExportStatus { succeeded, failed, cancelled };

struct ExportOutcome {
    ExportStatus status = ExportStatus::failed;
    std::string error;  // what went wrong, for a failed export
    bool succeeded() const { return status == ExportStatus::succeeded; }
};

// Never throws. A failure or a cancel leaves neither the output nor any
// temporary file behind. The callbacks run on the calling thread.
ExportOutcome export_video_with_overlays(Beatmap beatmap_data,
                                         const std::filesystem::path& video_path,
                                         const std::filesystem::path& output_path,
                                         const ojson& overlay_states, const ojson& animation_params,
                                         const ojson& audio_params,
                                         const ExportProgressCallback& progress_callback = {},
                                         const ExportPhaseCallback& phase_callback = {},
                                         const std::string& quality_preset = QUALITY_MEDIUM,
                                         const ExportControls& controls = {});

}  // namespace tactline
