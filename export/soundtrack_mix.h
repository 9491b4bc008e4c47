#pragma once
// The export's soundtrack, made a block at a time: the source video's own
// audio placed by its timestamps, the click track added, and a peak limiter
// so the sum never clips. Nothing holds more than a block or two, whatever
// the film's length.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "media/av_handles.h"

namespace tactline {

// The source's audio as stereo at its own rate, placed on video time: a
// frame goes where its timestamp says, so a gap in the stream is silence and
// an overlap is trimmed; a change of format or channel layout mid-stream gets
// a new converter. Mono plays on both sides; 5.1 is mixed down with its
// centre kept.
class SourceAudioStream {
public:
    // Null when the file has no audio stream. `origin_s` is video time 0 in
    // the file's seconds; frame 0 of the stream is video time `from_s`.
    // Throws av::MediaError when the audio cannot be decoded.
    static std::unique_ptr<SourceAudioStream> open(const std::filesystem::path& path,
                                                   double origin_s, double from_s);
    ~SourceAudioStream();

    int sample_rate() const { return rate_; }
    // The stream's channels as it starts.
    int channels() const { return channels_; }
    // Adds the source's frames [start, start + frames) into `block`
    // (interleaved stereo). Blocks must come in increasing order.
    void add_block(int64_t start, int frames, float* block);
    // Gaps filled and overlaps trimmed so far.
    int64_t gaps() const { return gaps_; }
    int64_t overlaps() const { return overlaps_; }

private:
    SourceAudioStream() = default;
    bool decode_more();
    void place(const AVFrame& frame);
    void convert_into_pending(const AVFrame* frame, int64_t position);
    void rebuild_converter(const AVFrame& frame);

    av::InputPtr input_;
    av::CodecPtr decoder_;
    av::PacketPtr packet_;
    av::FramePtr frame_;
    av::SwrPtr swr_;
    int swr_format_ = -1;
    int swr_rate_ = 0;
    AVChannelLayout swr_layout_{};
    const AVStream* stream_ = nullptr;
    int rate_ = 0;
    int channels_ = 0;
    double origin_s_ = 0.0;
    double from_s_ = 0.0;
    bool ended_ = false;
    bool flushed_ = false;
    std::vector<float> pending_;  // interleaved stereo, starting at pending_start_
    int64_t pending_start_ = 0;
    bool placed_any_ = false;
    std::vector<float> converted_;
    int64_t gaps_ = 0;
    int64_t overlaps_ = 0;
};

// Keeps every sample within full scale without clipping: the gain drops at
// once to what a peak needs and comes back over a fraction of a second.
class PeakLimiter {
public:
    explicit PeakLimiter(int sample_rate);
    // Interleaved stereo, in place; both channels get the same gain.
    void process(float* block, int frames);
    // Frames whose gain had to be lowered.
    int64_t limited() const { return limited_; }

private:
    double gain_ = 1.0;
    double release_ = 0.0;
    int64_t limited_ = 0;
};

inline constexpr float LIMIT_CEILING = 0.944f;  // -0.5 dBFS: room for the AAC encoder's overshoot

}  // namespace tactline
