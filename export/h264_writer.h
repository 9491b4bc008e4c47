#pragma once
// Encodes pictures as H.264 with libx264 and writes them into an MP4 file.
#include <cstdint>
#include <string>

#include "export/av_handles.h"

namespace tactline {

struct H264Settings {
    std::string preset = "medium";
    int64_t bit_rate = 5'000'000;
    int threads = 4;
};

class H264Writer {
public:
    // `like` gives the pictures' size and colour properties (a decoded frame).
    H264Writer(const std::string& path, const AVFrame& like, AVRational frame_rate,
               AVRational sample_aspect_ratio, const H264Settings& settings);

    // Encodes one 4:2:0 picture as number `pts` of the output.
    void write(AVFrame& picture, int64_t pts);
    // Drains the encoder and completes the file.
    void finish();

private:
    void drain(bool flushing);

    av::OutputPtr output_;
    av::CodecPtr encoder_;
    av::PacketPtr packet_;
    AVStream* stream_ = nullptr;
};

}  // namespace tactline
