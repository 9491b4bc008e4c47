#include "export/soundtrack_mix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tactline {

std::unique_ptr<SourceAudioStream> SourceAudioStream::open(const std::filesystem::path& path,
                                                           double origin_s, double from_s) {
    av::InputPtr input = av::open_input(path.string());
    if (!input) throw av::MediaError("Cannot open video file: " + path.string());
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return nullptr;
    std::unique_ptr<SourceAudioStream> audio(new SourceAudioStream());
    audio->stream_ = input->streams[index];
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (static_cast<int>(i) != index) input->streams[i]->discard = AVDISCARD_ALL;
    }
    audio->decoder_ = av::open_decoder(*audio->stream_, 0);
    audio->rate_ = audio->stream_->codecpar->sample_rate;
    if (audio->rate_ <= 0) throw av::MediaError("the video's audio has no sample rate");
    audio->channels_ = audio->stream_->codecpar->ch_layout.nb_channels;
    audio->origin_s_ = origin_s;
    audio->from_s_ = from_s;
    if (from_s > 0.0) {
        // A little early: the decoder needs a few packets before the first sample it gives.
        const double t = origin_s + from_s - 1.0;
        const auto ts = static_cast<int64_t>(std::floor(t / av_q2d(audio->stream_->time_base)));
        if (avformat_seek_file(input.get(), index, INT64_MIN, ts, ts, 0) >= 0) {
            avcodec_flush_buffers(audio->decoder_.get());
        }
    }
    audio->input_ = std::move(input);
    audio->packet_ = av::make_packet();
    audio->frame_ = av::make_frame();
    return audio;
}

SourceAudioStream::~SourceAudioStream() { av_channel_layout_uninit(&swr_layout_); }

void SourceAudioStream::rebuild_converter(const AVFrame& frame) {
    if (swr_) convert_into_pending(nullptr, -1);  // what the old one still holds
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout source_layout{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&source_layout, frame.ch_layout.nb_channels);
    } else {
        av::check(av_channel_layout_copy(&source_layout, &frame.ch_layout), "out of memory");
    }
    SwrContext* raw = nullptr;
    const int rc = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, rate_, &source_layout,
                                       static_cast<AVSampleFormat>(frame.format), frame.sample_rate,
                                       0, nullptr);
    av::SwrPtr swr(raw);
    av::check(rc, "cannot convert the video's audio");
    if (frame.ch_layout.nb_channels == 1) {
        // A mono soundtrack is heard at its own level on both sides, not 3 dB down.
        const double both[2] = {1.0, 1.0};
        av::check(swr_set_matrix(swr.get(), both, 1), "cannot convert the video's audio");
    }
    av::check(swr_init(swr.get()), "cannot convert the video's audio");
    swr_ = std::move(swr);
    swr_format_ = frame.format;
    swr_rate_ = frame.sample_rate;
    av_channel_layout_uninit(&swr_layout_);
    swr_layout_ = source_layout;
}

// Appends converted frames to the pending samples; `position` (when not
// negative) is where the frame's first sample belongs on the output.
void SourceAudioStream::convert_into_pending(const AVFrame* frame, int64_t position) {
    const int in = frame ? frame->nb_samples : 0;
    const int room = swr_get_out_samples(swr_.get(), in);
    if (room <= 0) return;
    converted_.resize(static_cast<size_t>(room) * 2);
    uint8_t* out = reinterpret_cast<uint8_t*>(converted_.data());
    const int got =
        swr_convert(swr_.get(), &out, room,
                    frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in);
    av::check(got, "cannot convert the video's audio");
    int64_t expected = pending_start_ + static_cast<int64_t>(pending_.size() / 2);
    size_t skip = 0;
    if (position >= 0 && !placed_any_) {
        pending_start_ = position;
        expected = position;
    } else if (position >= 0) {
        // Timestamps of a compressed stream wander by a sample or two; only a
        // real gap or overlap moves the sound.
        const int64_t slack = rate_ / 1000 + 1;
        if (position > expected + slack) {
            pending_.resize(pending_.size() + static_cast<size_t>(position - expected) * 2, 0.0f);
            ++gaps_;
        } else if (position < expected - slack) {
            skip = static_cast<size_t>(std::min<int64_t>(expected - position, got));
            ++overlaps_;
        }
    }
    placed_any_ = true;
    pending_.insert(pending_.end(), converted_.begin() + static_cast<ptrdiff_t>(skip * 2),
                    converted_.begin() + static_cast<ptrdiff_t>(got) * 2);
}

void SourceAudioStream::place(const AVFrame& frame) {
    const bool same_layout = frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC
                                 ? frame.ch_layout.nb_channels == swr_layout_.nb_channels
                                 : av_channel_layout_compare(&swr_layout_, &frame.ch_layout) == 0;
    if (!swr_ || swr_format_ != frame.format || swr_rate_ != frame.sample_rate || !same_layout) {
        rebuild_converter(frame);
    }
    // The decoder moves `pts` past samples it drops (an encoder's priming,
    // Opus's pre-skip); the best-effort guess is only for frames without one.
    const int64_t pts = frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
    int64_t position = -1;
    if (pts != AV_NOPTS_VALUE) {
        const double t =
            static_cast<double>(pts) * av_q2d(stream_->time_base) - origin_s_ - from_s_;
        position = std::llround(t * rate_);
    }
    convert_into_pending(&frame, position);
}

bool SourceAudioStream::decode_more() {
    while (true) {
        const int rc = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (rc >= 0) {
            place(*frame_);
            av_frame_unref(frame_.get());
            return true;
        }
        if (rc == AVERROR_EOF) {
            if (swr_) convert_into_pending(nullptr, -1);
            ended_ = true;
            return false;
        }
        if (rc != AVERROR(EAGAIN)) av::check(rc, "cannot decode the video's audio");
        if (flushed_) {
            ended_ = true;
            return false;
        }
        const int read = av_read_frame(input_.get(), packet_.get());
        if (read == AVERROR_EOF) {
            avcodec_send_packet(decoder_.get(), nullptr);
            flushed_ = true;
            continue;
        }
        // A read error is an error, never the end of the sound.
        av::check(read, "cannot read the video's audio");
        // Discarded streams still reach here from some containers.
        if (packet_->stream_index != stream_->index) {
            av_packet_unref(packet_.get());
            continue;
        }
        const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
        av_packet_unref(packet_.get());
        // A damaged packet is a moment of silence (the next frame's timestamp
        // keeps what follows in place), not a failed export.
        if (sent != AVERROR_INVALIDDATA) av::check(sent, "cannot decode the video's audio");
    }
}

void SourceAudioStream::add_block(int64_t start, int frames, float* block) {
    const int64_t end = start + frames;
    while (!ended_ &&
           (!placed_any_ || pending_start_ + static_cast<int64_t>(pending_.size() / 2) < end)) {
        decode_more();
    }
    const int64_t have_end = pending_start_ + static_cast<int64_t>(pending_.size() / 2);
    const int64_t from = std::max(start, pending_start_);
    const int64_t to = std::min(end, have_end);
    for (int64_t p = from; p < to; ++p) {
        const size_t src = static_cast<size_t>(p - pending_start_) * 2;
        block[2 * (p - start)] += pending_[src];
        block[2 * (p - start) + 1] += pending_[src + 1];
    }
    // What lies before the block's end is done with.
    const int64_t drop = std::clamp<int64_t>(end - pending_start_, 0, have_end - pending_start_);
    if (drop > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(drop) * 2);
        pending_start_ += drop;
    }
}

PeakLimiter::PeakLimiter(int sample_rate)
    // The gain comes back from any reduction in about 0.3 s.
    : release_(1.0 - std::exp(-1.0 / (0.1 * sample_rate))) {}

void PeakLimiter::process(float* block, int frames) {
    for (int i = 0; i < frames; ++i) {
        const double peak = std::max(std::abs(block[2 * i]), std::abs(block[2 * i + 1]));
        gain_ += (1.0 - gain_) * release_;
        if (peak * gain_ > LIMIT_CEILING) {
            gain_ = LIMIT_CEILING / peak;
            ++limited_;
        }
        block[2 * i] = static_cast<float>(block[2 * i] * gain_);
        block[2 * i + 1] = static_cast<float>(block[2 * i + 1] * gain_);
    }
}

}  // namespace tactline
