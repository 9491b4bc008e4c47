#pragma once
// The export's click track: every beat of every work and every count-in
// click, synthesised offline at their exact sample positions.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "click/click_wave.h"
#include "model/beatmap.h"
#include "model/json_io.h"

namespace tactline {

// Interleaved stereo frames of 32-bit floats.
struct StereoTrack {
    std::vector<float> samples;
    int64_t frame_count() const { return static_cast<int64_t>(samples.size() / 2); }
};

namespace metronome_track {
inline constexpr int SAMPLE_RATE = CLICK_SAMPLE_RATE;
inline constexpr int CLICK_DURATION_MS = 50;
inline constexpr double STRONG_CLICK_FREQ = 660;
inline constexpr double WEAK_CLICK_FREQ = 440;
inline constexpr double PRE_ROLL_DOWNBEAT_FREQ = 784;
inline constexpr double PRE_ROLL_WEAK_FREQ = 660;
inline constexpr double PRE_ROLL_FINAL_FREQ = 880;
inline constexpr double SUBDIVISION_CLICK_FREQ = 220;
}  // namespace metronome_track

// One click at `volume`, both channels equal; 100 frames of silence if it
// cannot be made.
StereoTrack _generate_tone(double frequency, int duration_ms, double volume,
                           int sample_rate = metronome_track::SAMPLE_RATE);

enum class ClickKind {
    strong,
    weak,
    pre_roll_downbeat,
    pre_roll_weak,
    pre_roll_final,
    subdivision
};

// The six clicks at one volume and rate.
struct ClickTones {
    ClickTones(double volume, int sample_rate);
    const StereoTrack& of(ClickKind kind) const { return tones[static_cast<size_t>(kind)]; }
    std::array<StereoTrack, 6> tones;
};

// The same clicks as the whole track, made a block at a time at any rate, so
// a film of any length needs only the list of click times. The player's
// click offset (a playback latency) is not applied: a file has no latency.
class ClickStream {
public:
    // `clip_at_video_start`: the export's track starts with the video, so a
    // click before it is dropped; a stem placed by timecode keeps them.
    ClickStream(const Beatmap& beatmap_data, const ojson& audio_params, int sample_rate,
                bool clip_at_video_start = true);
    // Adds the clicks sounding in frames [start, start + frames) into `block`
    // (interleaved stereo). Blocks must come in increasing order.
    void add_block(int64_t start, int frames, float* block);

private:
    struct Placed {
        int64_t position;
        ClickKind kind;
    };
    ClickTones tones_;
    std::vector<Placed> clicks_;
    size_t first_ = 0;
};

// Adds `click` into `track` from frame `position` on, cut at the track's end;
// a click starting before the track or at or past its end is dropped whole.
void _mix_at(StereoTrack& track, const StereoTrack& click, int64_t position);

// The whole click track: trunc(total_duration_s * 44100) frames, clicks added
// without any limiting. Reads `metronome_volume` (0.6) and `click_offset_ms`
// (0, every click moved by it) from `audio_params`.
StereoTrack _generate_metronome_audio_track(const Beatmap& beatmap_data, double total_duration_s,
                                            const ojson& audio_params);

// A stretch of the export's click track at any sample rate: the frames
// [first_sample, first_sample + frame_count) of the track that starts at
// video time 0, each click where the export's stream puts it.
struct ClickWindow {
    int sample_rate = metronome_track::SAMPLE_RATE;
    int64_t first_sample = 0;
    int64_t frame_count = 0;
    bool clip_at_video_start = true;
};
StereoTrack render_click_window(const Beatmap& beatmap_data, const ClickWindow& window,
                                const ojson& audio_params);

// The time of a work's first count-in click (its count-in start), or nullopt
// when the work gets no count-in clicks.
std::optional<double> first_count_in_click_s(const Work& work);

}  // namespace tactline
