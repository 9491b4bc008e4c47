#pragma once
// Owning handles for the FFmpeg library objects, and the one way their
// failures become errors.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <stdexcept>
#include <string>

namespace tactline::av {

// A failure reading or writing media; its text is what the user reads.
struct MediaError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
using ExportError = MediaError;

// The library's text for an error code.
std::string error_text(int code);
// Throws MediaError("{what}: {error text}") when `code` is negative.
void check(int code, const std::string& what);

struct InputDeleter {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct OutputDeleter {
    void operator()(AVFormatContext* ctx) const;  // closes the file it writes, then frees
};
struct CodecDeleter {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsDeleter {
    void operator()(SwsContext* ctx) const { sws_freeContext(ctx); }
};
struct SwrDeleter {
    void operator()(SwrContext* ctx) const { swr_free(&ctx); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

FramePtr make_frame();
PacketPtr make_packet();

// Opens a file for reading its streams; nullptr when it cannot be opened or
// its streams cannot be read.
InputPtr open_input(const std::string& path);

// An MP4 file being written at `path` (the format is named, not guessed from
// the file name). Throws MediaError when the file cannot be created.
OutputPtr open_mp4_output(const std::string& path);

// A decoder for `stream`, opened, with `threads` threads (0: the library's choice).
CodecPtr open_decoder(const AVStream& stream, int threads);

}  // namespace tactline::av
