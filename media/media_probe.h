#pragma once
// What a video file is, read once through the FFmpeg libraries: every part
// that opens a video (launcher, player, export, command line) asks here, so
// they agree on its rate, length, size and orientation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tactline {

struct Rational {
    int num = 0;
    int den = 1;
    double value() const { return den != 0 ? static_cast<double>(num) / den : 0.0; }
    bool valid() const { return num > 0 && den > 0; }
};

// The colour tags of a stream, as the library's AVCOL_* numbers (2 is
// "unspecified" for the first three, 0 for the range).
struct ColourDescription {
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
    int range = 0;
};

// The timecode a video carries for its first frame (a QuickTime timecode
// track, an MXF start timecode, a `timecode` tag).
struct VideoStartTimecode {
    std::string text;         // "HH:MM:SS:FF", or "HH:MM:SS;FF" for drop-frame
    bool drop_frame = false;  // the tag separates the frames with ';' (or '.')
    double frame_rate = 0.0;  // the video stream's rate, 0 when unknown
};

struct AudioStreamInfo {
    int index = 0;
    std::string codec;
    int sample_rate = 0;
    int channels = 0;
};

struct VideoProbe {
    std::string codec;
    std::string pixel_format;
    // The rate frames are counted at; for a variable-rate file its base rate.
    Rational frame_rate;
    bool variable_rate = false;
    double duration_s = 0.0;
    // When the container says; a count is never needed to read every frame.
    std::optional<int64_t> frame_count;
    // The coded picture.
    int width = 0;
    int height = 0;
    Rational sample_aspect{1, 1};
    // Clockwise degrees to turn the coded picture to stand upright: 0, 90, 180 or 270.
    int rotation = 0;
    ColourDescription colour;
    int bit_depth = 8;
    bool chroma_420 = true;
    // Presentation time of the stream's start as the container states it, in seconds.
    double start_time_s = 0.0;
    // The picture stream's `timecode` tag, else the file's, else that of any
    // other stream (a timecode track); none when no tag reads as HH:MM:SS:FF.
    std::optional<VideoStartTimecode> start_timecode;
    std::vector<AudioStreamInfo> audio;

    double fps() const { return frame_rate.value(); }
    // The picture as it is shown: turned upright.
    int upright_width() const { return rotation % 180 == 0 ? width : height; }
    int upright_height() const { return rotation % 180 == 0 ? height : width; }
    // Width over height of the upright picture as shown, non-square pixels included.
    double display_aspect() const;
    // PQ or HLG transfer.
    bool hdr() const;
};

// Null with `error` set when the file cannot be opened or holds no video.
std::optional<VideoProbe> probe_video(const std::filesystem::path& path,
                                      std::string* error = nullptr);

// The start timecode of `path` as `probe_video` reads it; none when the file
// cannot be read or carries none.
std::optional<VideoStartTimecode> probe_video_start_timecode(const std::filesystem::path& path);

// The matrix an untagged picture is read with: BT.709 from 720 lines up, BT.601 below.
ColourDescription effective_colour(const ColourDescription& tagged, int height);

}  // namespace tactline
