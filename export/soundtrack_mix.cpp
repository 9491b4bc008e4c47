#include "export/soundtrack_mix.h"

#include <cmath>
#include <vector>

#include "export/av_handles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tactline {
namespace {

av::SwrPtr make_resampler(const AVFrame& frame) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout source_layout{};
    av::check(av_channel_layout_copy(&source_layout, &frame.ch_layout), "out of memory");
    SwrContext* raw = nullptr;
    const int rc = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, CLICK_SAMPLE_RATE,
                                       &source_layout, static_cast<AVSampleFormat>(frame.format),
                                       frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&source_layout);
    av::SwrPtr swr(raw);
    av::check(rc, "cannot convert the video's audio");
    if (frame.ch_layout.nb_channels == 1) {
        // A mono soundtrack is heard at its own level on both sides, not 3 dB down.
        const double both[2] = {1.0, 1.0};
        av::check(swr_set_matrix(swr.get(), both, 1), "cannot convert the video's audio");
    }
    av::check(swr_init(swr.get()), "cannot convert the video's audio");
    return swr;
}

// Adds converted frames into the track, from `position` on, cut at its end.
class TrackWriter {
public:
    TrackWriter(StereoTrack& track, int64_t position) : track_(track), position_(position) {}

    void add(SwrContext* swr, const AVFrame* frame) {
        const int in = frame ? frame->nb_samples : 0;
        const int room = swr_get_out_samples(swr, in);
        if (room <= 0) return;
        buffer_.resize(static_cast<size_t>(room) * 2);
        uint8_t* out = reinterpret_cast<uint8_t*>(buffer_.data());
        const int got =
            swr_convert(swr, &out, room,
                        frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in);
        av::check(got, "cannot convert the video's audio");
        const int64_t length = track_.frame_count();
        for (int i = 0; i < got; ++i, ++position_) {
            if (position_ < 0 || position_ >= length) continue;
            track_.samples[static_cast<size_t>(2 * position_)] += buffer_[2 * i];
            track_.samples[static_cast<size_t>(2 * position_ + 1)] += buffer_[2 * i + 1];
        }
    }

private:
    StereoTrack& track_;
    int64_t position_;
    std::vector<float> buffer_;
};

}  // namespace

bool add_source_audio(const std::filesystem::path& video_path, double video_start_s, double from_s,
                      StereoTrack& track, const std::atomic<bool>* cancel) {
    av::InputPtr input = av::open_input(video_path.string());
    if (!input) throw av::ExportError("Cannot open video file: " + video_path.string());
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return false;
    const AVStream& stream = *input->streams[index];
    av::CodecPtr decoder = av::open_decoder(stream, 0);

    if (from_s > 0.0) {
        // Start a little early: the decoder needs a few packets before the first sample it gives.
        const double t = video_start_s + from_s - 1.0;
        const auto ts = static_cast<int64_t>(std::floor(t / av_q2d(stream.time_base)));
        if (av_seek_frame(input.get(), index, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
            avcodec_flush_buffers(decoder.get());
        }
    }

    av::PacketPtr packet = av::make_packet();
    av::FramePtr frame = av::make_frame();
    av::SwrPtr swr;
    std::unique_ptr<TrackWriter> writer;
    auto take_frames = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            if (!swr) {
                swr = make_resampler(*frame);
                // The first frame's time places the whole stream; later frames follow on.
                const int64_t pts = frame->best_effort_timestamp;
                const double t = pts == AV_NOPTS_VALUE
                                     ? video_start_s
                                     : static_cast<double>(pts) * av_q2d(stream.time_base);
                writer = std::make_unique<TrackWriter>(
                    track, std::llround((t - video_start_s - from_s) * CLICK_SAMPLE_RATE));
            }
            writer->add(swr.get(), frame.get());
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (cancel && cancel->load()) return true;
        if (packet->stream_index == index) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            // A damaged packet is a moment of silence, not a failed export.
            if (sent != AVERROR_INVALIDDATA) av::check(sent, "cannot decode the video's audio");
            take_frames();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    take_frames();
    if (writer) writer->add(swr.get(), nullptr);
    return true;
}

int64_t clip_to_full_scale(StereoTrack& track) {
    int64_t clipped = 0;
    for (float& v : track.samples) {
        if (v > 1.0f) {
            v = 1.0f;
            ++clipped;
        } else if (v < -1.0f) {
            v = -1.0f;
            ++clipped;
        }
    }
    return clipped;
}

}  // namespace tactline
