/*
 * Turns negative library codes into MediaError with the library's own message, and failed
 * allocations into "out of memory". Each opened object is put into its owning handle as soon as it
 * exists, so any later early return or throw frees it.
 */
#include "media/av_handles.h"

namespace tactline::av {

std::string error_text(int code) {
    // Zero-filled, so the text stays terminated.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void check(int code, const std::string& what) {
    if (code < 0) throw MediaError(what + ": " + error_text(code));
}

void OutputDeleter::operator()(AVFormatContext* ctx) const {
    // Formats flagged AVFMT_NOFILE never open a file, and `pb` is still null when avio_open
    // failed, so closing is skipped in both cases.
    if (ctx->pb && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
}

FramePtr make_frame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw MediaError("out of memory");
    return frame;
}

PacketPtr make_packet() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw MediaError("out of memory");
    return packet;
}

InputPtr open_input(const std::string& path) {
    AVFormatContext* raw = nullptr;
    // A failed open frees the context itself, so `raw` needs no cleanup here.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    InputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return nullptr;
    return input;
}

OutputPtr open_mp4_output(const std::string& path) {
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()),
          "cannot prepare '" + path + "'");
    // Owned before avio_open, so a failed open still frees the context.
    OutputPtr output(raw);
    check(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot write '" + path + "'");
    return output;
}

CodecPtr open_decoder(const AVStream& stream, int threads) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec) {
        throw MediaError(std::string("no decoder for ") +
                         avcodec_get_name(stream.codecpar->codec_id));
    }
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) throw MediaError("out of memory");
    check(avcodec_parameters_to_context(ctx.get(), stream.codecpar), "cannot set up the decoder");
    ctx->thread_count = threads;
    // Lets the decoder read packet timestamps in the stream's own time base.
    ctx->pkt_timebase = stream.time_base;
    check(avcodec_open2(ctx.get(), codec, nullptr), "cannot open the decoder");
    return ctx;
}

}  // namespace tactline::av
