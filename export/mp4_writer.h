#pragma once
// The export's output file, written in one pass: the pictures encoded as
// H.264 and the soundtrack as AAC, interleaved by time as they are made; the
// index goes to the front when the file is completed, so it plays while it
// downloads, and a timecode track gives its first frame's timecode.
#include <cstdint>
#include <optional>
#include <string>

#include "media/av_handles.h"
#include "media/media_probe.h"

namespace tactline {

struct H264Settings {
    std::string preset = "medium";
    int64_t bit_rate = 5'000'000;
    int threads = 4;
};

struct Mp4Layout {
    int width = 0;  // even
    int height = 0;
    Rational frame_rate;
    Rational sample_aspect{1, 1};
    ColourDescription colour;
    H264Settings h264;
    int audio_rate = 0;  // 0: no sound
    // 1 when every sound in the mix is mono (its two sides equal): the file
    // then carries one channel, as its source did.
    int audio_channels = 2;
    std::optional<std::string> timecode;
};

// The lowest H.264 level (times ten, as the encoder takes it: 31 is 3.1)
// whose frame size, macroblock rate and High-profile bit rate fit.
int h264_level_for(int width, int height, double fps, int64_t bit_rate);

class Mp4Writer {
public:
    Mp4Writer(const std::string& path, const Mp4Layout& layout);

    // Encodes one 4:2:0 picture as frame `index` of the output.
    void write_picture(AVFrame& picture, int64_t index);
    // Encodes interleaved stereo frames that follow the ones before (their
    // average in a one-channel file).
    void write_sound(const float* stereo, int frames);
    // Drains both encoders, writes the index (at the front) and closes the file.
    void finish();
    // Frames of sound the encoder takes at a time.
    int sound_frame_size() const;

private:
    void drain(AVCodecContext& enc, AVStream& stream, bool flushing);
    void send_sound(int frames);

    av::OutputPtr output_;
    av::CodecPtr video_;
    av::CodecPtr audio_;
    av::PacketPtr packet_;
    av::FramePtr sound_;
    AVStream* video_stream_ = nullptr;
    AVStream* audio_stream_ = nullptr;
    std::string path_;
    std::vector<float> sound_fifo_;
    int64_t sound_written_ = 0;
};

}  // namespace tactline
