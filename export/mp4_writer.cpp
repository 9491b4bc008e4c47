/*
 * Writes one MP4 from pictures and sound handed in as they are made. The constructor sets up a
 * libx264 encoder at a level fitted to the layout, an AAC encoder when audio_rate is positive, the
 * optional timecode and the header. write_picture encodes one picture, and write_sound buffers
 * interleaved stereo and encodes it in the encoder's frame size; both pass packets through drain
 * to the muxer, which merges them by time. finish must come last: it flushes the video, sends any
 * buffered sound as one shorter frame, flushes the audio and closes the file.
 */
#include "export/mp4_writer.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tactline {
namespace {

// Mono gets 96 kbit/s and stereo 192 kbit/s.
constexpr int64_t AAC_BIT_RATE_PER_CHANNEL = 96'000;

struct Level {
    int idc;
    int64_t max_mbps;     // macroblocks a second
    int64_t max_fs;       // macroblocks a frame
    // Bit rates are in kbit/s; the check multiplies by 1250, the 1000 of kilo times High's 1.25.
    int64_t max_br_kbit;  // Baseline/Main; High allows 1.25 times
};

// Rows rise from the lowest level up, so the first row that fits is the lowest usable level.
constexpr Level LEVELS[] = {
    {10, 1485, 99, 64},
    {11, 3000, 396, 192},
    {12, 6000, 396, 384},
    {13, 11880, 396, 768},
    {20, 11880, 396, 2000},
    {21, 19800, 792, 4000},
    {22, 20250, 1620, 4000},
    {30, 40500, 1620, 10000},
    {31, 108000, 3600, 14000},
    {32, 216000, 5120, 20000},
    {40, 245760, 8192, 20000},
    {41, 245760, 8192, 50000},
    {42, 522240, 8704, 50000},
    {50, 589824, 22080, 135000},
    {51, 983040, 36864, 240000},
    {52, 2073600, 36864, 240000},
    {60, 4177920, 139264, 240000},
    {61, 8355840, 139264, 480000},
    {62, 16711680, 139264, 800000},
};

}  // namespace

int h264_level_for(int width, int height, double fps, int64_t bit_rate) {
    // Sizes round up to whole 16-pixel macroblocks: 1920 by 1080 is 120 by 68, or 8160
    // macroblocks.
    const int64_t mbs = static_cast<int64_t>((width + 15) / 16) * ((height + 15) / 16);
    const double mbps = static_cast<double>(mbs) * fps;
    for (const Level& level : LEVELS) {
        // A frame may be at most sqrt(8 x max_fs) macroblocks wide or high.
        const double side = std::sqrt(8.0 * static_cast<double>(level.max_fs));
        // Worked example: for 1920x1080 at 30 fps and 5 Mbit/s, 8160 macroblocks first fit level
        // 40 (8192, sides up to 256). Its 245760 macroblocks a second cover the needed 244800, and
        // 5,000,000 is below 25,000,000, so the result is 40. At 60 fps the rate of 489600 needs
        // level 42.
        if (mbs > level.max_fs || (width + 15) / 16 > side || (height + 15) / 16 > side) continue;
        if (mbps > static_cast<double>(level.max_mbps)) continue;
        if (static_cast<double>(bit_rate) > level.max_br_kbit * 1250.0) continue;
        return level.idc;
    }
    // A stream beyond every row is given the highest level.
    return 62;
}

Mp4Writer::Mp4Writer(const std::string& path, const Mp4Layout& layout)
    : packet_(av::make_packet()), path_(path) {
    output_ = av::open_mp4_output(path);
    const bool global_header = output_->oformat->flags & AVFMT_GLOBALHEADER;

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) throw av::MediaError("the H.264 encoder (libx264) is not available");
    video_.reset(avcodec_alloc_context3(h264));
    if (!video_) throw av::MediaError("out of memory");
    AVCodecContext& enc = *video_;
    const AVRational rate{layout.frame_rate.num, layout.frame_rate.den};
    const AVRational sar{layout.sample_aspect.num, layout.sample_aspect.den};
    enc.width = layout.width;
    enc.height = layout.height;
    enc.pix_fmt = AV_PIX_FMT_YUV420P;
    enc.time_base = av_inv_q(rate);
    enc.framerate = rate;
    enc.sample_aspect_ratio = sar;
    // The layout's colour codes are cast straight to FFmpeg's enums, so they must use FFmpeg's
    // numbering.
    enc.color_range = static_cast<AVColorRange>(layout.colour.range);
    enc.colorspace = static_cast<AVColorSpace>(layout.colour.matrix);
    enc.color_primaries = static_cast<AVColorPrimaries>(layout.colour.primaries);
    enc.color_trc = static_cast<AVColorTransferCharacteristic>(layout.colour.transfer);
    enc.bit_rate = layout.h264.bit_rate;
    enc.thread_count = layout.h264.threads;
    enc.profile = FF_PROFILE_H264_HIGH;
    // Left to itself the encoder announces the level its reference frames
    // need, which at 1080p is 5.0 and refused by many players; named, it keeps
    // within it.
    enc.level = h264_level_for(layout.width, layout.height, layout.frame_rate.value(),
                               layout.h264.bit_rate);
    // Set before avcodec_open2 so the encoder puts its setup into extradata for the MP4 header.
    if (global_header) enc.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av::check(av_opt_set(enc.priv_data, "preset", layout.h264.preset.c_str(), 0),
              "unknown encoder preset '" + layout.h264.preset + "'");
    av::check(av_opt_set(enc.priv_data, "profile", "high", 0), "cannot set the H.264 profile");
    // The profile is only a ceiling: the fastest presets would otherwise fall
    // to Baseline. The 8x8 transform is High's and costs next to nothing.
    av::check(av_opt_set(enc.priv_data, "x264-params", "8x8dct=1", 0),
              "cannot set the H.264 profile");
    av::check(avcodec_open2(&enc, h264, nullptr), "cannot open the H.264 encoder");
    video_stream_ = avformat_new_stream(output_.get(), nullptr);
    if (!video_stream_) throw av::MediaError("out of memory");
    av::check(avcodec_parameters_from_context(video_stream_->codecpar, &enc),
              "cannot describe the video stream");
    video_stream_->time_base = enc.time_base;
    video_stream_->avg_frame_rate = rate;
    video_stream_->r_frame_rate = rate;
    video_stream_->sample_aspect_ratio = sar;

    if (layout.audio_rate > 0) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac) throw av::MediaError("the AAC encoder is not available");
        audio_.reset(avcodec_alloc_context3(aac));
        if (!audio_) throw av::MediaError("out of memory");
        audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio_->sample_rate = layout.audio_rate;
        const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        // Any channel count other than 1 gets stereo.
        audio_->ch_layout = layout.audio_channels == 1 ? mono : stereo;
        audio_->bit_rate = AAC_BIT_RATE_PER_CHANNEL * audio_->ch_layout.nb_channels;
        audio_->time_base = {1, layout.audio_rate};
        if (global_header) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // At 96 kbit/s a channel the encoder's constant-quantiser coder sounds at
        // least as good as its default search and takes a fraction of the time.
        av::check(av_opt_set(audio_->priv_data, "aac_coder", "fast", 0),
                  "cannot set up the AAC encoder");
        av::check(avcodec_open2(audio_.get(), aac, nullptr), "cannot open the AAC encoder");
        audio_stream_ = avformat_new_stream(output_.get(), nullptr);
        if (!audio_stream_) throw av::MediaError("out of memory");
        av::check(avcodec_parameters_from_context(audio_stream_->codecpar, audio_.get()),
                  "cannot describe the audio stream");
        audio_stream_->time_base = audio_->time_base;
        // sound_ exists only when there is audio; send_sound runs only from paths that check
        // audio_.
        sound_ = av::make_frame();
    }
    if (layout.timecode) {
        // The muxer makes a timecode track from it, so a workstation places
        // the file at its own timecode.
        av_dict_set(&output_->metadata, "timecode", layout.timecode->c_str(), 0);
    }
    AVDictionary* options = nullptr;
    // Moves the index to the front when the trailer is written, so playback can begin before the
    // whole file has arrived.
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int rc = avformat_write_header(output_.get(), &options);
    av_dict_free(&options);
    // The dictionary is freed before the check, so a throw leaves nothing allocated.
    av::check(rc, "cannot write '" + path + "'");
}

int Mp4Writer::sound_frame_size() const { return audio_ ? audio_->frame_size : 1024; }

void Mp4Writer::write_picture(AVFrame& picture, int64_t index) {
    picture.pts = index;
    picture.pict_type = AV_PICTURE_TYPE_NONE;  // the encoder chooses, as for a new video
    av::check(avcodec_send_frame(video_.get(), &picture), "cannot encode the video");
    drain(*video_, *video_stream_, false);
}

void Mp4Writer::send_sound(int frames) {
    AVCodecContext& enc = *audio_;
    // Releases the previous frame's buffer so av_frame_get_buffer allocates one for this frame's
    // size, which may be shorter on the last call.
    av_frame_unref(sound_.get());
    sound_->nb_samples = frames;
    sound_->format = enc.sample_fmt;
    sound_->sample_rate = enc.sample_rate;
    av::check(av_channel_layout_copy(&sound_->ch_layout, &enc.ch_layout), "out of memory");
    av::check(av_frame_get_buffer(sound_.get(), 0), "out of memory");
    auto* left = reinterpret_cast<float*>(sound_->data[0]);
    // Mono takes the mean of each L R pair into the single plane.
    if (enc.ch_layout.nb_channels == 1) {
        // Exact for equal sides: (a + a) / 2 is a.
        for (int i = 0; i < frames; ++i) {
            left[i] = (sound_fifo_[static_cast<size_t>(2 * i)] +
                       sound_fifo_[static_cast<size_t>(2 * i + 1)]) *
                      0.5f;
        }
    } else {
        auto* right = reinterpret_cast<float*>(sound_->data[1]);
        for (int i = 0; i < frames; ++i) {
            left[i] = sound_fifo_[static_cast<size_t>(2 * i)];
            right[i] = sound_fifo_[static_cast<size_t>(2 * i + 1)];
        }
    }
    // Consumed samples leave the front of the buffer; after write_sound's loop, less than one
    // frame remains.
    sound_fifo_.erase(sound_fifo_.begin(), sound_fifo_.begin() + 2 * frames);
    // pts counts the samples sent so far, matching the 1/audio_rate time base: the third
    // 1024-sample frame gets pts 2048.
    sound_->pts = sound_written_;
    sound_written_ += frames;
    av::check(avcodec_send_frame(&enc, sound_.get()), "cannot encode the audio");
    drain(enc, *audio_stream_, false);
}

void Mp4Writer::write_sound(const float* stereo, int frames) {
    if (!audio_) return;
    // With a frame size of 1024, 1500 frames passed in one call encode one frame and keep 476
    // frames, or 952 floats, for later.
    sound_fifo_.insert(sound_fifo_.end(), stereo, stereo + 2 * static_cast<ptrdiff_t>(frames));
    const int size = audio_->frame_size;
    while (sound_fifo_.size() >= static_cast<size_t>(2 * size)) send_sound(size);
}

void Mp4Writer::finish() {
    // Video is flushed before audio; the muxer's interleaving still orders the packets by time.
    av::check(avcodec_send_frame(video_.get(), nullptr), "cannot encode the video");
    drain(*video_, *video_stream_, true);
    if (audio_) {
        // The remainder below one frame goes out as a final shorter frame; an empty buffer sends
        // nothing.
        if (!sound_fifo_.empty()) send_sound(static_cast<int>(sound_fifo_.size() / 2));
        av::check(avcodec_send_frame(audio_.get(), nullptr), "cannot encode the audio");
        drain(*audio_, *audio_stream_, true);
    }
    av::check(av_write_trailer(output_.get()), "cannot complete '" + path_ + "'");
    av::check(avio_closep(&output_->pb), "cannot complete '" + path_ + "'");
}

void Mp4Writer::drain(AVCodecContext& enc, AVStream& stream, bool flushing) {
    while (true) {
        const int rc = avcodec_receive_packet(&enc, packet_.get());
        // EAGAIN ends a normal drain; a flush runs until EOF.
        if (rc == AVERROR(EAGAIN) && !flushing) return;
        if (rc == AVERROR_EOF) return;
        av::check(rc, "cannot encode");
        // Rescaled because the muxer may have changed the stream's time base when it wrote the
        // header.
        av_packet_rescale_ts(packet_.get(), enc.time_base, stream.time_base);
        packet_->stream_index = stream.index;
        // Interleaved by time in the muxer, so a player never waits on one stream.
        av::check(av_interleaved_write_frame(output_.get(), packet_.get()),
                  "cannot write '" + path_ + "'");
    }
}

}  // namespace tactline
