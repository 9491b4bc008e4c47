/*
 * Builds the final MP4 from two sources. The picture file's video packets are copied into a new
 * MP4 stream unchanged, and the optional stereo soundtrack is first encoded to AAC in full and
 * held as a queue of packets. The header is written only after both streams are described. The
 * video is then read packet by packet, and before each video packet every queued audio packet
 * whose dts is not later is written, so the streams go out merged by time. Audio left after the
 * last video packet follows, then the trailer, and the file is closed.
 */
#include "export/final_mux.h"

#include <algorithm>
#include <deque>

#include "export/av_handles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tactline {
namespace {

// Stereo total, so 96 kbit/s a channel.
constexpr int64_t AAC_BIT_RATE = 192'000;

// Encodes the whole soundtrack; the packets keep the encoder's time base.
std::deque<av::PacketPtr> encode_aac(const StereoTrack& soundtrack, AVCodecContext& enc) {
    std::deque<av::PacketPtr> packets;
    av::FramePtr frame = av::make_frame();
    // Takes every packet the encoder has ready: EAGAIN means it needs more input, EOF means the
    // flush sent below is complete, and any other code throws.
    auto drain = [&] {
        while (true) {
            av::PacketPtr packet = av::make_packet();
            const int rc = avcodec_receive_packet(&enc, packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            av::check(rc, "cannot encode the audio");
            packets.push_back(std::move(packet));
        }
    };
    const int64_t total = soundtrack.frame_count();
    // Sends chunks of the encoder's frame size. With a frame size of 1024 and 2500 frames this
    // sends 1024, 1024 and a last chunk of 452.
    for (int64_t at = 0; at < total; at += enc.frame_size) {
        const int n = static_cast<int>(std::min<int64_t>(enc.frame_size, total - at));
        // Releases the previous chunk's buffer so av_frame_get_buffer allocates one sized for this
        // chunk's n samples.
        av_frame_unref(frame.get());
        frame->nb_samples = n;
        frame->format = enc.sample_fmt;
        frame->sample_rate = enc.sample_rate;
        av::check(av_channel_layout_copy(&frame->ch_layout, &enc.ch_layout), "out of memory");
        av::check(av_frame_get_buffer(frame.get(), 0), "out of memory");
        // The encoder takes planar floats, so the track's interleaved L R pairs are split into two
        // planes.
        auto* left = reinterpret_cast<float*>(frame->data[0]);
        auto* right = reinterpret_cast<float*>(frame->data[1]);
        const float* in = soundtrack.samples.data() + 2 * at;
        for (int i = 0; i < n; ++i) {
            left[i] = in[2 * i];
            right[i] = in[2 * i + 1];
        }
        // The time base is one over the sample rate, so the pts is simply the chunk's first sample
        // index.
        frame->pts = at;
        av::check(avcodec_send_frame(&enc, frame.get()), "cannot encode the audio");
        drain();
    }
    // A null frame starts the flush; the drain that follows collects the encoder's delayed packets
    // until EOF.
    av::check(avcodec_send_frame(&enc, nullptr), "cannot encode the audio");
    drain();
    return packets;
}

av::CodecPtr open_aac_encoder(bool global_header) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) throw av::ExportError("the AAC encoder is not available");
    av::CodecPtr enc(avcodec_alloc_context3(codec));
    if (!enc) throw av::ExportError("out of memory");
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = CLICK_SAMPLE_RATE;
    enc->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    enc->bit_rate = AAC_BIT_RATE;
    enc->time_base = {1, CLICK_SAMPLE_RATE};
    // When the output format keeps codec setup in its header, the encoder must be told before
    // avcodec_open2 so it produces that setup as extradata.
    if (global_header) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // At 96 kbit/s a channel the encoder's constant-quantiser coder sounds at
    // least as good as its default search and takes a fraction of the time
    // (the default spends seconds a minute on a plain tone).
    av::check(av_opt_set(enc->priv_data, "aac_coder", "fast", 0), "cannot set up the AAC encoder");
    av::check(avcodec_open2(enc.get(), codec, nullptr), "cannot open the AAC encoder");
    return enc;
}

}  // namespace

void write_final_mp4(const std::filesystem::path& picture_path, const StereoTrack* soundtrack,
                     const std::filesystem::path& out_path, const std::atomic<bool>* cancel) {
    av::InputPtr picture = av::open_input(picture_path.string());
    if (!picture) throw av::ExportError("cannot read '" + picture_path.string() + "'");
    const int video_index =
        av_find_best_stream(picture.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video_index < 0) throw av::ExportError("no picture in '" + picture_path.string() + "'");
    const AVStream& video_in = *picture->streams[video_index];

    av::OutputPtr output = av::open_mp4_output(out_path.string());
    AVStream* video_out = avformat_new_stream(output.get(), nullptr);
    if (!video_out) throw av::ExportError("out of memory");
    av::check(avcodec_parameters_copy(video_out->codecpar, video_in.codecpar),
              "cannot describe the video stream");
    // Clears the input's codec tag so the MP4 muxer picks its own tag for the copied stream.
    video_out->codecpar->codec_tag = 0;
    // These are requests: avformat_write_header may choose another stream time base, which is why
    // every packet is rescaled after it.
    video_out->time_base = video_in.time_base;
    video_out->avg_frame_rate = video_in.avg_frame_rate;
    video_out->sample_aspect_ratio = video_in.sample_aspect_ratio;

    av::CodecPtr aac;
    AVStream* audio_out = nullptr;
    std::deque<av::PacketPtr> audio;
    if (soundtrack) {
        aac = open_aac_encoder(output->oformat->flags & AVFMT_GLOBALHEADER);
        audio_out = avformat_new_stream(output.get(), nullptr);
        if (!audio_out) throw av::ExportError("out of memory");
        av::check(avcodec_parameters_from_context(audio_out->codecpar, aac.get()),
                  "cannot describe the audio stream");
        audio_out->time_base = aac->time_base;
        // The whole soundtrack is encoded before the header is written, so all its packets exist
        // for the merge below.
        audio = encode_aac(*soundtrack, *aac);
    }
    av::check(avformat_write_header(output.get(), nullptr),
              "cannot write '" + out_path.string() + "'");

    // Packets go out in time order, so a player never waits on one stream.
    auto write_audio = [&](av::PacketPtr& packet) {
        av_packet_rescale_ts(packet.get(), aac->time_base, audio_out->time_base);
        packet->stream_index = audio_out->index;
        av::check(av_interleaved_write_frame(output.get(), packet.get()),
                  "cannot write '" + out_path.string() + "'");
    };
    av::PacketPtr packet = av::make_packet();
    // av_interleaved_write_frame takes over the packet's data and leaves it blank, so one packet
    // serves every read.
    while (av_read_frame(picture.get(), packet.get()) >= 0) {
        // Checked once per packet; returning here skips the trailer.
        if (cancel && cancel->load()) return;
        if (packet->stream_index != video_index) {
            av_packet_unref(packet.get());
            continue;
        }
        // Audio up to this video packet's time goes first. For example, a video packet at 1 s lets
        // through every audio packet whose dts is at most 44100 in the 1/44100 base.
        while (!audio.empty() && av_compare_ts(audio.front()->dts, aac->time_base, packet->dts,
                                               video_in.time_base) <= 0) {
            write_audio(audio.front());
            audio.pop_front();
        }
        av_packet_rescale_ts(packet.get(), video_in.time_base, video_out->time_base);
        packet->stream_index = video_out->index;
        // The byte position refers to the input file and means nothing in the output.
        packet->pos = -1;
        av::check(av_interleaved_write_frame(output.get(), packet.get()),
                  "cannot write '" + out_path.string() + "'");
    }
    // Audio longer than the picture is written after the last video packet.
    for (; !audio.empty(); audio.pop_front()) write_audio(audio.front());
    av::check(av_write_trailer(output.get()), "cannot complete '" + out_path.string() + "'");
    // Closes the file's I/O so everything written reaches the file before returning.
    av::check(avio_closep(&output->pb), "cannot complete '" + out_path.string() + "'");
}

}  // namespace tactline
