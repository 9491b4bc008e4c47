#include "media/video_decoder.h"

#include <cmath>

namespace tactline {

std::unique_ptr<VideoDecoder> VideoDecoder::open(const std::filesystem::path& path,
                                                 std::string* error, int threads) {
    auto fail = [&](const std::string& text) -> std::unique_ptr<VideoDecoder> {
        if (error) *error = text;
        return nullptr;
    };
    std::optional<VideoProbe> probe = probe_video(path, error);
    if (!probe) return nullptr;
    av::InputPtr input = av::open_input(path.string());
    if (!input) return fail("cannot open '" + path.string() + "'");
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return fail("no video stream in '" + path.string() + "'");
    std::unique_ptr<VideoDecoder> decoder(new VideoDecoder());
    decoder->probe_ = std::move(*probe);
    decoder->stream_ = input->streams[index];
    try {
        decoder->decoder_ = av::open_decoder(*decoder->stream_, threads);
    } catch (const av::MediaError& e) {
        return fail(e.what());
    }
    // Only the picture is read here: the demuxer need not hand over the rest.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (static_cast<int>(i) != index) input->streams[i]->discard = AVDISCARD_ALL;
    }
    decoder->input_ = std::move(input);
    decoder->packet_ = av::make_packet();
    decoder->current_storage_ = av::make_frame();
    decoder->ahead_storage_ = av::make_frame();
    const double fps = decoder->probe_.fps();
    decoder->frame_period_s_ = fps > 0.0 ? 1.0 / fps : 0.04;
    decoder->tolerance_s_ = decoder->frame_period_s_ / 8.0;
    // The first frame fixes video time 0; it stays ready as the next one.
    decoder->origin_s_ = 0.0;
    try {
        DecodedFrame first;
        if (!decoder->pull(first, decoder->ahead_storage_)) {
            return fail("no frame can be decoded from '" + path.string() + "'");
        }
        decoder->origin_s_ = first.time_s;
        // Pictures before the first decodable one (a recording cut mid-group)
        // are not part of the video's length.
        const double lead = first.time_s - decoder->probe_.start_time_s;
        if (lead > 0.0 && lead < decoder->probe_.duration_s) decoder->probe_.duration_s -= lead;
        first.time_s = 0.0;
        decoder->ahead_ = first;
        decoder->ahead_ready_ = true;
        decoder->last_time_s_ = 0.0;
    } catch (const av::MediaError& e) {
        return fail(e.what());
    }
    return decoder;
}

bool VideoDecoder::read_packet() {
    while (true) {
        const int rc = av_read_frame(input_.get(), packet_.get());
        if (rc == AVERROR_EOF) {
            av::check(avcodec_send_packet(decoder_.get(), nullptr), "cannot decode the video");
            flushed_ = true;
            return false;
        }
        // Anything else is a fault of the file or the disk, never its end.
        av::check(rc, "cannot read the video");
        const bool ours = packet_->stream_index == stream_->index;
        const int sent = ours ? avcodec_send_packet(decoder_.get(), packet_.get()) : 0;
        av_packet_unref(packet_.get());
        // A damaged packet is skipped as a player would; the frames around it keep their times.
        if (ours && sent != AVERROR_INVALIDDATA) av::check(sent, "cannot decode the video");
        if (ours) return true;
    }
}

bool VideoDecoder::pull(DecodedFrame& into, av::FramePtr& storage) {
    while (true) {
        av_frame_unref(storage.get());
        const int rc = avcodec_receive_frame(decoder_.get(), storage.get());
        if (rc == AVERROR(EAGAIN)) {
            if (flushed_) {
                ended_ = true;
                return false;
            }
            read_packet();
            continue;
        }
        if (rc == AVERROR_EOF) {
            ended_ = true;
            return false;
        }
        av::check(rc, "cannot decode the video");
        const double tb = av_q2d(stream_->time_base);
        const int64_t pts = storage->best_effort_timestamp;
        const double duration =
            storage->pkt_duration > 0 ? storage->pkt_duration * tb : frame_period_s_;
        // A frame without a time follows the one before it.
        const double t = pts == AV_NOPTS_VALUE ? last_time_s_ + last_duration_s_
                                               : static_cast<double>(pts) * tb - origin_s_;
        last_time_s_ = t;
        last_duration_s_ = duration;
        into.frame = storage.get();
        into.time_s = t;
        into.number = delivered_++;
        return true;
    }
}

const DecodedFrame* VideoDecoder::frame_at(double t) {
    if (!current_ready_) {
        if (ahead_ready_) {
            std::swap(current_storage_, ahead_storage_);
            current_ = ahead_;
            current_.frame = current_storage_.get();
            ahead_ready_ = false;
        } else if (ended_ || !pull(current_, current_storage_)) {
            return nullptr;
        }
        current_ready_ = true;
        current_shown_ = false;
    }
    while (true) {
        if (!ahead_ready_) {
            if (ended_ || !pull(ahead_, ahead_storage_)) break;
            ahead_ready_ = true;
        }
        if (ahead_.time_s > t + tolerance_s_) break;
        if (!current_shown_) ++skipped_;
        std::swap(current_storage_, ahead_storage_);
        current_ = ahead_;
        current_.frame = current_storage_.get();
        ahead_ready_ = false;
        current_shown_ = false;
    }
    current_shown_ = true;
    return &current_;
}

bool VideoDecoder::seek_to_file_time(double file_s) {
    const auto ts = static_cast<int64_t>(std::floor(file_s / av_q2d(stream_->time_base)));
    int rc = avformat_seek_file(input_.get(), stream_->index, INT64_MIN, ts, ts, 0);
    // Some containers seek only by bytes: the very start is always a place to read from.
    if (rc < 0 && file_s <= origin_s_) rc = av_seek_frame(input_.get(), -1, 0, AVSEEK_FLAG_BYTE);
    avcodec_flush_buffers(decoder_.get());
    current_ready_ = false;
    ahead_ready_ = false;
    flushed_ = false;
    ended_ = false;
    delivered_ = 0;
    skipped_ = 0;
    return rc >= 0;
}

void VideoDecoder::seek(double t) {
    t = std::max(0.0, t);
    // A container may land after the last key frame before the target (a
    // transport stream seeks to any packet): then the first picture comes
    // too late, or none at all. Step back until one comes at or before it.
    for (const double back : {0.0, 1.0, 4.0, 16.0, 64.0}) {
        const double from = std::max(0.0, t - back);
        if (!seek_to_file_time(origin_s_ + from)) continue;
        if (pull(ahead_, ahead_storage_)) {
            ahead_ready_ = true;
            if (ahead_.time_s <= t + tolerance_s_) return;
        }
        if (from == 0.0) break;
    }
    if (ahead_ready_ && ahead_.time_s <= t + tolerance_s_) return;
    // Read from the start: slow, but the frame shown at `t` is certain.
    if (!seek_to_file_time(origin_s_ - 1.0)) {
        throw av::MediaError("cannot seek in the video");
    }
    ahead_ready_ = pull(ahead_, ahead_storage_);
}

double VideoDecoder::end_of_current_s() const {
    if (!current_ready_) return 0.0;
    const double tb = av_q2d(stream_->time_base);
    const double duration = current_.frame && current_.frame->pkt_duration > 0
                                ? current_.frame->pkt_duration * tb
                                : frame_period_s_;
    return current_.time_s + duration;
}

std::optional<VideoProbe> probe_decoded_video(const std::filesystem::path& path,
                                              std::string* error) {
    const std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(path, error);
    if (!decoder) return std::nullopt;
    return decoder->probe();
}

}  // namespace tactline
