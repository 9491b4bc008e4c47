#pragma once
// The video's soundtrack: samples held in memory, resampled to the default
// output device's own rate and handed to it from a playback thread in blocks
// of 1024 frames.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "playback/transport.h"

namespace tactline {

// The device side of the soundtrack, apart so that a machine without a sound
// card (and the tests) can run the playback thread.
class SoundtrackOutput {
public:
    virtual ~SoundtrackOutput() = default;
    // Opens and starts an output stream for samples at `samplerate`; the
    // reason (as the controller shows it) on failure. The stream may run at
    // another rate, the device's own: see rate().
    virtual std::optional<std::string> open(int samplerate, int channels, int block_frames) = 0;
    // The rate the open stream runs at; 0 when it is the one asked for.
    virtual int rate() const { return 0; }
    // Hands interleaved frames (at rate()) to the device, waiting while it
    // has no room for them; an error once it has taken nothing for a while.
    virtual std::optional<std::string> write(const float* frames, int frame_count) = 0;
    // Stops and closes what `open` opened (also after a failed open).
    virtual void close() = 0;
    // Seconds from a written frame to its sound, as the device reports it.
    virtual double latency_s() const { return 0.0; }
};

// The default output device through PortAudio: a callback stream at the
// device's own rate, fed through a ring.
std::unique_ptr<SoundtrackOutput> make_portaudio_soundtrack_output();

class AudioPlayer : public TransportSoundtrack {
public:
    static constexpr int BLOCK_FRAMES = 1024;
    using OutputFactory = std::function<std::unique_ptr<SoundtrackOutput>()>;

    explicit AudioPlayer(OutputFactory make_output = &make_portaudio_soundtrack_output);
    ~AudioPlayer() override;  // stops playback
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Interleaved samples (`channels` per frame). Stops playback and rewinds.
    bool load_from_data(std::vector<float> samples, int samplerate, int channels = 1);
    // play, pause and stop may be called from any thread.
    void play() override;
    // Ends the playback thread (waiting at most 0.5 s), keeping the position.
    void pause() override;
    void stop() override;
    void set_volume(double level);
    void seek(double time_s);
    double get_time() const;
    // Where the sound now heard stands: the frames the device has taken, less
    // its latency, give or take half a block.
    double heard_time() const override;
    // Seeks so that what is written now is heard when the clock, now at
    // `clock_time_s`, gets there.
    void align_to(double clock_time_s) override;

    bool is_playing() const override { return state_->is_playing.load(); }
    bool has_data() const;
    // Why the soundtrack is silent while it should play ("the output device
    // refused 22050 Hz", ...): the last playback thread's failure, empty once
    // a stream has opened again.
    std::string silence_reason() const;
    // Whether the playback thread has written nothing for `seconds` while
    // playing (a device that stopped taking samples).
    bool has_stalled(double seconds) const;
    std::int64_t current_frame() const;
    double volume() const;

private:
    struct State {
        mutable std::mutex lock;
        std::vector<float> data;
        int samplerate = 0;
        int channels = 0;
        std::int64_t current_frame = 0;
        double volume = 1.0;
        // Moves on every seek, so a block written across a seek does not
        // advance the position the seek set.
        std::uint64_t seek_generation = 0;
        std::atomic<double> latency_s{0.0};
        std::string failure;                    // under `lock`
        std::atomic<double> last_write_s{0.0};  // steady seconds
        std::atomic<bool> is_playing{false};
        std::int64_t frame_count() const {
            return channels > 0 ? static_cast<std::int64_t>(data.size()) / channels : 0;
        }
    };
    struct Worker;

    void _pause_locked();

    static void _playback_thread(std::shared_ptr<State> state, std::shared_ptr<Worker> worker,
                                 std::unique_ptr<SoundtrackOutput> output);

    OutputFactory make_output_;
    // Serialises play, pause and stop: each starts or ends the one playback thread.
    std::mutex control_mutex_;
    std::shared_ptr<State> state_;
    std::shared_ptr<Worker> worker_;
    std::thread playback_thread_;
};

}  // namespace tactline
