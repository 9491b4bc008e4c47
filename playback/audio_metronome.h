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
    // The open stream's own clock (the clock of the callback's output
    // times), in seconds; 0 when it has none.
    virtual double stream_time() const { return 0.0; }
    // The output latency the host reports for the open stream.
    virtual double output_latency_s() const { return 0.0; }
};

// The default output device through PortAudio.
std::unique_ptr<ClickStream> make_portaudio_click_stream();

class AudioMetronome : public ClickOutput {
public:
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

    explicit AudioMetronome(std::unique_ptr<ClickStream> stream = make_portaudio_click_stream());
    ~AudioMetronome() override;
    AudioMetronome(const AudioMetronome&) = delete;
    AudioMetronome& operator=(const AudioMetronome&) = delete;

    void start();
    void warm_up();
    void set_volume(double volume);
    double volume() const { return volume_.load(); }
    bool is_running() const { return is_running_.load(); }
    void close();

    void play_tone(ClickTone tone) override;
    // Places the click so that its first sample reaches the output when the
    // clock given to set_clock() shows `clock_time_s`; a click whose time has
    // passed starts with the next block. Without a clock or stream timing it
    // is queued like play_tone.
    void play_tone_at(ClickTone tone, double clock_time_s) override;
    // The output latency and one block: queued this early, a click is placed
    // exactly. 0 while not running or without stream timing.
    double placement_lead_s() const override;
    // The output latency the host reports for the open stream (0 without one).
    double output_latency_s() const { return stream_ ? stream_->output_latency_s() : 0.0; }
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
    // A click waiting for, or in the middle of, its place in the output.
    struct TimedClick {
        TonePtr tone;
        float gain = 0.0f;
        double dac_time_s = 0.0;  // on the stream's clock
        size_t played = 0;        // frames already in the output
        bool active = false;
    };
    static constexpr size_t MAX_TIMED_CLICKS = 32;

    void _fill_output(float* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                      PaStreamCallbackFlags status);
    void _mix_timed_clicks(float* output, unsigned long frames,
                           const PaStreamCallbackTimeInfo* time);
    void _report_stream_status();

    std::unique_ptr<ClickStream> stream_;
    std::atomic<double> volume_{1.0};
    std::atomic<bool> is_running_{false};
    // Host status seen by the callback, logged later by a queueing thread so
    // the audio thread never waits on the log sink.
    std::atomic<unsigned long> pending_status_{0};

    const ClockSource* clock_ = nullptr;
    std::atomic<double> block_s_{0.0};  // the last callback's block length

    std::mutex buffer_lock_;
    std::array<TimedClick, MAX_TIMED_CLICKS> timed_clicks_;
    std::vector<float> buffer_;  // buffer_size frames x 2 channels
    const size_t buffer_size_ = SAMPLE_RATE;
    size_t write_pos_ = 0;
    size_t read_pos_ = 0;
};

}  // namespace tactline
