#pragma once
// The export's soundtrack: the source video's own audio, resampled to the
// click track's rate, added into the track at the video times it belongs to.
#include <atomic>
#include <cstdint>
#include <filesystem>

#include "export/metronome_track.h"

namespace tactline {

// Adds the audio of `video_path` that plays from video time `from_s` on into
// `track` (44100 Hz stereo), at its own level; `video_start_s` is the
// presentation time of the video's first frame (video time 0). A mono source
// plays on both channels. Returns false when the file has no audio stream.
// Throws av::ExportError when the audio cannot be decoded.
bool add_source_audio(const std::filesystem::path& video_path, double video_start_s, double from_s,
                      StereoTrack& track, const std::atomic<bool>* cancel);

// Limits every sample to full scale (-1..1) and returns how many were beyond it.
int64_t clip_to_full_scale(StereoTrack& track);

}  // namespace tactline
