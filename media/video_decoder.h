#pragma once
// A video's frames with their presentation times. Video time 0 is the first
// decoded frame's presentation time; every frame's time is its own timestamp
// less that origin, so every part of the program shows the same frame at the
// same time, whatever the file's rate or first timestamp.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "media/av_handles.h"
#include "media/media_probe.h"

namespace tactline {

struct DecodedFrame {
    AVFrame* frame = nullptr;  // owned by the decoder, valid until it moves on
    double time_s = 0.0;       // video time
    int64_t number = 0;        // how many frames the decoder gave before it (from the last seek)
};

class VideoDecoder {
public:
    // Null with `error` set when the file cannot be opened, holds no video or
    // no frame can be decoded from it.
    static std::unique_ptr<VideoDecoder> open(const std::filesystem::path& path,
                                              std::string* error = nullptr, int threads = 0);

    const VideoProbe& probe() const { return probe_; }
    // Presentation time of the first decoded frame, in the file's seconds.
    double origin_s() const { return origin_s_; }
    // Frames frame_at passed over without giving them (a grid coarser than the file).
    int64_t skipped() const { return skipped_; }

    // The latest frame whose time is at or before `t` (within an eighth of a
    // frame, for timestamps a container rounded), reading forward; the first
    // frame for a `t` before it. Null only when the file gives no frame at all
    // from where it stands. Throws MediaError on a read or decode error.
    const DecodedFrame* frame_at(double t);
    // Moves to `t`: the following frame_at(t) gives the frame shown at `t`.
    void seek(double t);
    // Whether the frame after the current one is known to be missing.
    bool at_end() const { return ended_ && !ahead_ready_; }
    // Video time at which the last frame read stops being shown.
    double end_of_current_s() const;

private:
    VideoDecoder() = default;
    bool pull(DecodedFrame& into, av::FramePtr& storage);
    bool read_packet();
    // Positions the demuxer at a time in the file's seconds and clears every frame held.
    bool seek_to_file_time(double file_s);

    VideoProbe probe_;
    av::InputPtr input_;
    av::CodecPtr decoder_;
    av::PacketPtr packet_;
    const AVStream* stream_ = nullptr;
    double origin_s_ = 0.0;
    double frame_period_s_ = 0.0;
    double tolerance_s_ = 0.001;

    av::FramePtr current_storage_;
    av::FramePtr ahead_storage_;
    DecodedFrame current_;
    DecodedFrame ahead_;
    bool current_ready_ = false;
    bool current_shown_ = false;
    bool ahead_ready_ = false;
    bool flushed_ = false;
    bool ended_ = false;
    int64_t delivered_ = 0;
    int64_t skipped_ = 0;
    double last_time_s_ = 0.0;
    double last_duration_s_ = 0.0;
};

// The probe with what only decoding settles: the length counted from the
// first decodable picture. Null with `error` set as VideoDecoder::open.
std::optional<VideoProbe> probe_decoded_video(const std::filesystem::path& path,
                                              std::string* error = nullptr);

}  // namespace tactline
