#pragma once
// The export's last step: the finished H.264 picture copied packet by packet
// (not encoded again) and the mixed soundtrack encoded as AAC, written into
// one MP4 file.
#include <atomic>
#include <filesystem>

#include "export/metronome_track.h"

namespace tactline {

// Writes `out_path` from the video of `picture_path` and, when given, the
// 44100 Hz stereo `soundtrack`. Throws av::ExportError on failure; returns
// early, leaving an incomplete file, when `cancel` is set.
void write_final_mp4(const std::filesystem::path& picture_path, const StereoTrack* soundtrack,
                     const std::filesystem::path& out_path, const std::atomic<bool>* cancel);

}  // namespace tactline
