#pragma once
// The source video of an export: its measurements and its frames, decoded in
// order, each numbered as the decoder delivers it.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "export/av_handles.h"

namespace tactline {

class VideoSource {
public:
    // Null when the file cannot be opened or holds no video stream.
    static std::unique_ptr<VideoSource> open(const std::filesystem::path& path);

    double fps() const { return fps_; }
    AVRational frame_rate() const { return frame_rate_; }
    int width() const { return decoder_->width; }
    int height() const { return decoder_->height; }
    AVRational sample_aspect_ratio() const;
    // The container's frame count, or the duration times the rate when it
    // does not say; 0 when neither is known.
    int64_t frame_count() const { return frame_count_; }
    // Video time 0: the presentation time of the first frame, in seconds.
    double start_time_s() const { return start_time_s_; }

    // Positions the decoder so that the next frame delivered is `index`.
    void seek_to_frame(int64_t index);
    // The next frame and its number, or null at the end of the video. The
    // frame belongs to the source and is valid until the next call.
    AVFrame* next(int64_t& index);

private:
    VideoSource() = default;
    bool read_more();
    int64_t index_of(const AVFrame& frame) const;

    av::InputPtr input_;
    av::CodecPtr decoder_;
    av::PacketPtr packet_;
    av::FramePtr frame_;
    const AVStream* stream_ = nullptr;
    double fps_ = 0.0;
    AVRational frame_rate_{0, 1};
    int64_t frame_count_ = 0;
    double start_time_s_ = 0.0;
    int64_t next_index_ = 0;
    int64_t skip_until_ = 0;  // after a seek: frames before this index are dropped
    bool seeking_ = false;
    bool flushed_ = false;
};

}  // namespace tactline
