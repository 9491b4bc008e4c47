#pragma once
// The start timecode a video carries (a QuickTime timecode track, an MXF
// start timecode, a `timecode` tag), as ffprobe shows it: the label of the
// video's first frame and whether it counts drop-frame.
#include <filesystem>
#include <optional>
#include <string>

namespace tactline {

struct VideoStartTimecode {
    std::string text;         // "HH:MM:SS:FF", or "HH:MM:SS;FF" for drop-frame
    bool drop_frame = false;  // the tag separates the frames with ';' (or '.')
    double frame_rate = 0.0;  // the video stream's rate, 0 when unknown
};

// The video stream's `timecode` tag, else the container's, else that of any
// other stream (a timecode track); nullopt when the file cannot be read or
// carries none that reads as HH:MM:SS:FF.
std::optional<VideoStartTimecode> probe_video_start_timecode(const std::filesystem::path& video);

}  // namespace tactline
