/*
 * Opens a file's best video stream, measures its rate, start time and frame count, then hands out
 * decoded frames in order, each with a running index. next() pulls frames from the decoder and
 * calls read_more() to feed it packets whenever it needs input; at end of file read_more() sends
 * the flush, so the decoder drains its last frames. seek_to_frame() moves the demuxer to a
 * keyframe at or before the target. The first frame decoded after that sets the index from its
 * timestamp, and frames before the target are decoded and then dropped.
 */
#include "export/video_source.h"

#include <cmath>

namespace tactline {

std::unique_ptr<VideoSource> VideoSource::open(const std::filesystem::path& path) {
    av::InputPtr input = av::open_input(path.string());
    if (!input) return nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A negative result means the file has no video stream, so open() yields null.
    if (index < 0) return nullptr;
    std::unique_ptr<VideoSource> source(new VideoSource());
    source->stream_ = input->streams[index];
    try {
        source->decoder_ = av::open_decoder(*source->stream_, 0);
    } catch (const av::ExportError&) {
        return nullptr;
    }
    // The guessed rate can be unknown (0/1); fps_ then stays 0, and frame_count_ stays 0 unless
    // the container gives nb_frames.
    source->frame_rate_ = av_guess_frame_rate(input.get(), input->streams[index], nullptr);
    if (source->frame_rate_.num > 0 && source->frame_rate_.den > 0) {
        source->fps_ = av_q2d(source->frame_rate_);
    }
    const AVStream& stream = *source->stream_;
    if (stream.start_time != AV_NOPTS_VALUE) {
        source->start_time_s_ = static_cast<double>(stream.start_time) * av_q2d(stream.time_base);
    }
    if (stream.nb_frames > 0) {
        source->frame_count_ = stream.nb_frames;
    } else if (source->fps_ > 0.0) {
        double duration_s = 0.0;
        if (stream.duration != AV_NOPTS_VALUE) {
            duration_s = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
        } else if (input->duration != AV_NOPTS_VALUE) {
            duration_s = static_cast<double>(input->duration) / AV_TIME_BASE;
        }
        // Example: 10.01 s at 29.97 fps gives 299.99, which rounds to 300 frames.
        source->frame_count_ = std::llround(duration_s * source->fps_);
    }
    source->input_ = std::move(input);
    source->packet_ = av::make_packet();
    source->frame_ = av::make_frame();
    return source;
}

AVRational VideoSource::sample_aspect_ratio() const {
    return av_guess_sample_aspect_ratio(input_.get(), const_cast<AVStream*>(stream_), nullptr);
}

int64_t VideoSource::index_of(const AVFrame& frame) const {
    const int64_t pts = frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return next_index_;
    // Seconds since video time 0, times the rate, rounded: pts 3003 in a 1/30000 time base with
    // start 0 at 29.97 fps gives 0.1001 s, which is frame 3.
    const double t = static_cast<double>(pts) * av_q2d(stream_->time_base) - start_time_s_;
    return std::llround(t * fps_);
}

void VideoSource::seek_to_frame(int64_t index) {
    next_index_ = 0;
    skip_until_ = index;
    if (index <= 0) return;
    const double t = start_time_s_ + static_cast<double>(index) / fps_;
    // The floor keeps the target from passing the frame's own timestamp; AVSEEK_FLAG_BACKWARD then
    // lands on a keyframe at or before it.
    const auto ts = static_cast<int64_t>(std::floor(t / av_q2d(stream_->time_base)));
    av::check(av_seek_frame(input_.get(), stream_->index, ts, AVSEEK_FLAG_BACKWARD),
              "cannot seek in the video");
    // Drops frames still queued from before the seek, so the next frame received comes from the
    // new position.
    avcodec_flush_buffers(decoder_.get());
    seeking_ = true;
}

bool VideoSource::read_more() {
    while (true) {
        const int rc = av_read_frame(input_.get(), packet_.get());
        // The null packet starts draining; flushed_ tells next() that a later EAGAIN cannot be
        // cured by reading more.
        if (rc == AVERROR_EOF) {
            av::check(avcodec_send_packet(decoder_.get(), nullptr), "cannot decode the video");
            flushed_ = true;
            return true;
        }
        av::check(rc, "cannot read the video");
        // Packets of other streams are released and reading goes on.
        const bool ours = packet_->stream_index == stream_->index;
        const int sent = ours ? avcodec_send_packet(decoder_.get(), packet_.get()) : 0;
        av_packet_unref(packet_.get());
        // A damaged packet is skipped as a player would; the frames around it still count.
        if (ours && sent != AVERROR_INVALIDDATA) av::check(sent, "cannot decode the video");
        if (ours) return true;
    }
}

AVFrame* VideoSource::next(int64_t& index) {
    while (true) {
        av_frame_unref(frame_.get());
        const int rc = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (rc == AVERROR(EAGAIN)) {
            if (flushed_) return nullptr;
            read_more();
            continue;
        }
        if (rc == AVERROR_EOF) return nullptr;
        av::check(rc, "cannot decode the video");
        if (seeking_) {
            // The first frame after a seek says where the decoder landed.
            next_index_ = index_of(*frame_);
            seeking_ = false;
        }
        // Indices count frames as they are delivered; only the first frame after a seek takes its
        // index from its timestamp.
        index = next_index_++;
        if (index < skip_until_) continue;
        return frame_.get();
    }
}

}  // namespace tactline
