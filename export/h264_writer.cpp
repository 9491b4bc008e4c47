/*
 * Wraps a libx264 encoder and an MP4 muxer for one video stream. The constructor configures the
 * encoder from a sample frame, opens it and writes the file header. write sends one picture and
 * passes on whatever packets are ready, and finish flushes the encoder and writes the trailer.
 * Calls must go in this order: the constructor, write for each picture in order, then finish once.
 */
#include "export/h264_writer.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace tactline {

H264Writer::H264Writer(const std::string& path, const AVFrame& like, AVRational frame_rate,
                       AVRational sample_aspect_ratio, const H264Settings& settings)
    : packet_(av::make_packet()) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw av::ExportError("the H.264 encoder (libx264) is not available");
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw av::ExportError("out of memory");
    AVCodecContext& enc = *encoder_;
    enc.width = like.width;
    enc.height = like.height;
    enc.pix_fmt = AV_PIX_FMT_YUV420P;
    // The encoder ticks once per frame, so a pts equals the frame number; at 30000/1001 fps the
    // time base is 1001/30000.
    enc.time_base = av_inv_q(frame_rate);
    enc.framerate = frame_rate;
    enc.sample_aspect_ratio = sample_aspect_ratio;
    enc.color_range = like.color_range;
    enc.colorspace = like.colorspace;
    enc.color_primaries = like.color_primaries;
    enc.color_trc = like.color_trc;
    enc.bit_rate = settings.bit_rate;
    enc.thread_count = settings.threads;

    output_ = av::open_mp4_output(path);
    // Checked after the output is opened and before avcodec_open2, the only point where the flag
    // still changes what the encoder produces.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av::check(av_opt_set(enc.priv_data, "preset", settings.preset.c_str(), 0),
              "unknown encoder preset '" + settings.preset + "'");
    av::check(avcodec_open2(&enc, codec, nullptr), "cannot open the H.264 encoder");

    stream_ = avformat_new_stream(output_.get(), nullptr);
    if (!stream_) throw av::ExportError("out of memory");
    av::check(avcodec_parameters_from_context(stream_->codecpar, &enc),
              "cannot describe the video stream");
    // This is a request only: avformat_write_header may pick another time base, which drain
    // handles by rescaling each packet.
    stream_->time_base = enc.time_base;
    stream_->avg_frame_rate = frame_rate;
    stream_->sample_aspect_ratio = sample_aspect_ratio;
    av::check(avformat_write_header(output_.get(), nullptr), "cannot write '" + path + "'");
}

void H264Writer::write(AVFrame& picture, int64_t pts) {
    picture.pts = pts;
    picture.pict_type = AV_PICTURE_TYPE_NONE;  // the encoder chooses, as for a new video
    av::check(avcodec_send_frame(encoder_.get(), &picture), "cannot encode the video");
    drain(false);
}

void H264Writer::finish() {
    av::check(avcodec_send_frame(encoder_.get(), nullptr), "cannot encode the video");
    drain(true);
    av::check(av_write_trailer(output_.get()), "cannot complete the video file");
    av::check(avio_closep(&output_->pb), "cannot complete the video file");
}

void H264Writer::drain(bool flushing) {
    while (true) {
        const int rc = avcodec_receive_packet(encoder_.get(), packet_.get());
        // Outside a flush, EAGAIN means the encoder wants more pictures; during a flush only EOF
        // ends the loop.
        if (rc == AVERROR(EAGAIN) && !flushing) return;
        if (rc == AVERROR_EOF) return;
        av::check(rc, "cannot encode the video");
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        av::check(av_interleaved_write_frame(output_.get(), packet_.get()),
                  "cannot write the video file");
    }
}

}  // namespace tactline
