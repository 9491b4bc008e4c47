#pragma once
// AudioMetronome: the player's click output. Seven tones synthesised once per
// process, a one-second stereo ring that any thread queues clicks into, and an
// output stream whose callback drains the ring.
#include <portaudio.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "click/click_wave.h"
#include "playback/click_output.h"
#include "playback/clock_source.h"
#include "playback/master_clock.h"

namespace tactline {

// Interleaved stereo frames of 32-bit floats, both channels equal.
using ToneSamples = std::vector<float>;
using TonePtr = std::shared_ptr<const ToneSamples>;

class AudioMetronome;

// The device side of the metronome, apart so that a machine without a sound
// card (and the tests) can run everything else.
class ClickStream {
public:
    virtual ~ClickStream() = default;
    // Opens and starts an output stream that pulls its frames through
    // AudioMetronome::_stream_callback with `metronome` as user data.
    // Returns the error text when that fails.
    virtual std::optional<std::string> open(AudioMetronome& metronome) = 0;
    // Stops and closes what `open` opened.
    virtual void close() = 0;
    // Plays one frame of silence on a stream of its own and waits for it.
    virtual std::optional<std::string> warm_up() = 0;
    // The output latency the host reports for the open stream.
    virtual double output_latency_s() const { return 0.0; }
    // The rate the open stream runs at (the device's own).
    virtual int sample_rate() const { return CLICK_SAMPLE_RATE; }
};

// The default output device through PortAudio, at the device's own rate.
std::unique_ptr<ClickStream> make_portaudio_click_stream();

class AudioMetronome : public ClickOutput {
public:
    // The rate before a stream is open; the stream's own rate from start() on.
    static constexpr int SAMPLE_RATE = CLICK_SAMPLE_RATE;
    static constexpr int CLICK_DURATION_MS = 50;
    static constexpr int CLICK_FRAMES = SAMPLE_RATE * CLICK_DURATION_MS / 1000;
    static constexpr double STRONG_CLICK_FREQ = 660;
    static constexpr double WEAK_CLICK_FREQ = 440;
    static constexpr double MEDIUM_CLICK_FREQ = 554;
    static constexpr double COUNT_IN_FREQ = 660;
    static constexpr double PRE_ROLL_DOWNBEAT_FREQ = 784;
    static constexpr double FINAL_COUNT_IN_FREQ = 880;
    static constexpr double SUBDIVISION_CLICK_FREQ = 220;

    // `counter` is the steady counter the master clock runs from; the
    // callback times its blocks against it.
    explicit AudioMetronome(std::unique_ptr<ClickStream> stream = make_portaudio_click_stream(),
                            MasterClock::Counter counter = &MasterClock::steady_counter);
    ~AudioMetronome() override;
    AudioMetronome(const AudioMetronome&) = delete;
    AudioMetronome& operator=(const AudioMetronome&) = delete;

    void start();
    void warm_up();
    void set_volume(double volume);
    double volume() const { return volume_.load(); }
    bool is_running() const { return is_running_.load(); }
    // Whether there is a device side at all (a player made without one stays silent).
    bool has_stream() const { return stream_ != nullptr; }
    // The rate the tones, the ring and the stream run at.
    int sample_rate() const { return rate_; }
    // Why the click is silent ("no output device", "the output device refused
    // 48000 Hz", ...), empty while it sounds.
    std::string silence_reason() const;
    // Whether the stream's callback has not run for `seconds` while running
    // (the device or its server went away without a word).
    bool has_stalled(double seconds) const;
    // Clicks whose first sample reached the stream, and placed clicks dropped
    // because the callback came more than one block after their time.
    long long clicks_sounded() const { return clicks_sounded_.load(); }
    long long clicks_dropped_late() const { return clicks_dropped_late_.load(); }
    void close();

    void play_tone(ClickTone tone) override;
    // Places the click so that its first sample reaches the output when the
    // clock given to set_clock() shows `clock_time_s`; a click whose time has
    // passed starts with the next block. Without a clock, or before the
    // stream's first block, it is queued like play_tone. Never waits.
    void play_tone_at(ClickTone tone, double clock_time_s) override;
    // The output latency, one block and a margin for the queueing thread's
    // wake-up: queued this early, a click is placed exactly. 0 while not
    // running or before the stream's first block.
    double placement_lead_s() const override;
    void cancel_placed() override { ++generation_; }
    // The output latency the host reports for the open stream (0 without one).
    double output_latency_s() const { return output_latency_s_; }
    // The clock the beat times are read against; it must outlive the
    // metronome (or be reset to null first).
    void set_clock(const ClockSource* clock) { clock_ = clock; }
    // Adds the tone, scaled by the current volume, into the ring at
    // `write_pos`. Nothing happens without a tone or while not running.
    void _play_sound(const TonePtr& tone);
    const TonePtr& tone_samples(ClickTone tone) const;

    // The stream callback: fills `output` (frames x 2 floats) from the ring.
    static int _stream_callback(const void* input, void* output, unsigned long frames,
                                const PaStreamCallbackTimeInfo* time_info,
                                PaStreamCallbackFlags status, void* user_data);

    TonePtr strong_click, weak_click, medium_click, count_in_click, pre_roll_downbeat_click,
        final_count_in_click, subdivision_click;

private:
    // A click handed from a queueing thread to the callback without a lock:
    // free -> writing (by the one thread that claimed it) -> ready -> free
    // (by the callback, once it has taken the click over).
    struct PendingClick {
        enum State : int { free, writing, ready };
        std::atomic<int> state{free};
        const ToneSamples* tone = nullptr;
        float gain = 0.0f;
        double at_s = 0.0;  // on the counter: when its first sample must be heard
        unsigned generation = 0;
    };
    // A click the callback owns: waiting for its block, or partly played.
    struct TimedClick {
        const ToneSamples* tone = nullptr;
        float gain = 0.0f;
        double at_s = 0.0;
        unsigned generation = 0;
        size_t played = 0;
    };
    static constexpr size_t MAX_TIMED_CLICKS = 32;
    void _load_tones(int rate);

    void _fill_output(float* output, unsigned long frames, PaStreamCallbackFlags status);
    // Where the block about to be written starts, on the counter.
    void _time_block(PaStreamCallbackFlags status);
    void _mix_timed_clicks(float* output, unsigned long frames);
    void _report_stream_status();

    std::unique_ptr<ClickStream> stream_;
    const MasterClock::Counter counter_;
    std::atomic<double> volume_{1.0};
    std::atomic<bool> is_running_{false};
    // Host status seen by the callback, logged later by a queueing thread so
    // the audio thread never waits on the log sink.
    std::atomic<unsigned long> pending_status_{0};

    const ClockSource* clock_ = nullptr;
    std::atomic<double> block_s_{0.0};  // the last callback's block length
    std::atomic<bool> block_timed_{false};
    std::atomic<double> output_latency_s_{0.0};  // as the host reported it at start
    // Written by start() while no callback runs.
    std::atomic<int> rate_{SAMPLE_RATE};
    uint64_t timing_window_frames_ = SAMPLE_RATE / 2;
    std::string start_error_;  // player thread only
    std::atomic<double> last_callback_s_{0.0};
    std::atomic<long long> clicks_sounded_{0};
    std::atomic<long long> clicks_dropped_late_{0};

    std::array<PendingClick, MAX_TIMED_CLICKS> pending_clicks_;
    std::atomic<unsigned> generation_{0};  // placed clicks of older ones are dropped
    // The callback's own state, touched by no other thread while running.
    std::array<TimedClick, MAX_TIMED_CLICKS> timed_clicks_;
    size_t timed_count_ = 0;
    uint64_t frames_written_ = 0;  // frames handed to the stream so far
    double block_start_s_ = 0.0;   // the current block's first frame, requested (counter)
    double origin_s_ = 0.0;        // the earliest request time of frame 0 seen lately
    double window_min_s_[2] = {0.0, 0.0};
    uint64_t window_end_frame_ = 0;

    std::mutex buffer_lock_;
    std::vector<float> buffer_;  // buffer_size frames x 2 channels
    size_t buffer_size_ = SAMPLE_RATE;
    size_t write_pos_ = 0;
    size_t read_pos_ = 0;
};

}  // namespace tactline
