/*
 * Plays a soundtrack held in memory through an output device on a thread of its own. AudioPlayer
 * keeps the samples, rate, channels, position, volume, seek generation, latency and failure text
 * in a shared State under one lock. play() starts a thread with a fresh Worker and an output from
 * the factory; each turn that thread copies up to BLOCK_FRAMES frames under the lock, scales them
 * by the volume, resamples them when the device runs at another rate, writes them with no lock
 * held, and then advances the position unless a seek came in between. pause() and stop() signal
 * the Worker and wait up to 0.5 s before joining or letting the thread go.
 * PortAudioSoundtrackOutput writes into a ring that a PortAudio or JACK callback drains.
 */
#include "playback/audio_player.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <stdexcept>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "model/log.h"
#include "playback/jack_output.h"
#include "playback/portaudio_session.h"
#include "playback/sample_ring.h"

namespace tactline {

namespace {

// Only differences of this value are used (stall checks and write progress), so the steady clock's
// epoch never matters.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A callback stream at the device's own rate, fed through a ring by the
// playback thread. (A blocking stream at a rate the host converts from, on
// JACK, was seen to corrupt memory inside the host's blocking layer.) The
// ring starts full of silence and the writer keeps it full, so what is
// written is heard a steady ring's length plus the device latency later.
class PortAudioSoundtrackOutput : public SoundtrackOutput {
public:
    // The writer gives up on a device that has taken nothing for this long.
    static constexpr double STALLED_S = 1.0;

    ~PortAudioSoundtrackOutput() override { close(); }

    // The block is measured again at the device's rate. For example, 1024 frames at 22050 Hz on a
    // 48000 Hz device give ceil(1024 * 48000 / 22050) = 2230 frames, so the ring asks for 2230 +
    // 1024 = 3254 frames. The max(samplerate, 1) keeps a zero rate from dividing by zero.
    std::optional<std::string> open(int samplerate, int channels, int block_frames) override {
        std::string why;
        const std::optional<int> rate = default_output_rate(&why);
        if (!rate) return why;
        rate_ = *rate;
        in_channels_ = channels;
        // Mono film sound is heard on both sides.
        out_channels_ = std::max(channels, 2);
        const auto block_at_rate = static_cast<size_t>(
            std::ceil(static_cast<double>(block_frames) * rate_ / std::max(samplerate, 1)));
        ring_ = std::make_unique<SampleRing>(block_at_rate + RING_MARGIN_FRAMES, out_channels_);
        const std::vector<float> silence(ring_->capacity() * out_channels_, 0.0f);
        ring_->write(silence.data(), ring_->capacity());
        // When PortAudio's server is gone, a JACK client drains the same ring instead, and rate()
        // then reports the JACK client's rate.
        if (portaudio_server_gone()) {
            if (auto failed =
                    jack_.open("tactline-film-sound", out_channels_, &fill_from_ring, this)) {
                return failed;
            }
            rate_ = jack_.rate();
            return std::nullopt;
        }
        const auto portaudio = lock_portaudio();
        PaError err = Pa_OpenDefaultStream(&stream_, 0, out_channels_, paFloat32, rate_,
                                           paFramesPerBufferUnspecified,
                                           &PortAudioSoundtrackOutput::callback, this);
        if (err != paNoError) {
            stream_ = nullptr;
            return stream_failure_reason(err, rate_);
        }
        portaudio_stream_opened();
        err = Pa_StartStream(stream_);
        // stream_ stays set here, so close() (also run by the destructor) still aborts and
        // releases it.
        if (err != paNoError) return stream_failure_reason(err, rate_);
        return std::nullopt;
    }

    int rate() const override { return rate_; }

    std::optional<std::string> write(const float* frames, int frame_count) override {
        const float* out = frames;
        // Output channel c takes input channel c % in_channels_. Mono frame i (in 1, out 2)
        // therefore fills both slots 2i and 2i+1 with frames[i].
        if (in_channels_ != out_channels_) {
            widened_.resize(static_cast<size_t>(frame_count) * out_channels_);
            for (int i = 0; i < frame_count; ++i) {
                for (int c = 0; c < out_channels_; ++c) {
                    widened_[static_cast<size_t>(i) * out_channels_ + c] =
                        frames[static_cast<size_t>(i) * in_channels_ + c % in_channels_];
                }
            }
            out = widened_.data();
        }
        size_t done = 0;
        double progress_at = steady_seconds();
        // This loop waits for the callback to make room, sleeping 2 ms per try. Any accepted frame
        // resets progress_at, so the call fails only after STALLED_S seconds with no frame
        // accepted at all.
        while (done < static_cast<size_t>(frame_count)) {
            const size_t taken = ring_->write(out + done * out_channels_, frame_count - done);
            done += taken;
            if (taken > 0) {
                progress_at = steady_seconds();
            } else if (steady_seconds() - progress_at > STALLED_S) {
                return std::string("the output device stopped taking samples");
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return std::nullopt;
    }

    // The full ring is always ahead of the device, so its length adds to the latency. For example,
    // 3254 frames at 48000 Hz adds about 0.068 s to whatever the host or JACK reports.
    double latency_s() const override {
        const PaStreamInfo* info = stream_ ? Pa_GetStreamInfo(stream_) : nullptr;
        const double ring_s =
            ring_ && rate_ > 0 ? static_cast<double>(ring_->capacity()) / rate_ : 0.0;
        const double device_s = jack_.is_open() ? jack_.latency_s()
                                : info          ? info->outputLatency
                                                : 0.0;
        return device_s + ring_s;
    }

    void close() override {
        jack_.close();
        if (!stream_) return;
        // Aborted, not drained: nothing of the ring sounds after close.
        portaudio_abort_and_close(stream_);
        stream_ = nullptr;
    }

private:
    // Room beyond one block at the device's rate, so the writer is not woken
    // for every device period.
    static constexpr size_t RING_MARGIN_FRAMES = 1024;

    static int callback(const void* /*input*/, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* /*time_info*/,
                        PaStreamCallbackFlags /*status*/, void* user_data) {
        fill_from_ring(static_cast<float*>(output), frames, user_data);
        return paContinue;
    }

    // This runs on the audio thread. `frames` and `got` count frames, while `out` holds frames
    // times out_channels_ interleaved floats.
    static void fill_from_ring(float* out, unsigned long frames, void* user_data) {
        auto* self = static_cast<PortAudioSoundtrackOutput*>(user_data);
        const size_t got = self->ring_->read(out, frames);
        // A writer that fell behind leaves a gap of silence, never old sound.
        std::fill(out + got * self->out_channels_, out + frames * self->out_channels_, 0.0f);
    }

    JackOutput jack_;
    PaStream* stream_ = nullptr;
    std::unique_ptr<SampleRing> ring_;
    std::vector<float> widened_;
    int rate_ = 0;
    int in_channels_ = 1;
    int out_channels_ = 2;
};

// Converts the soundtrack's blocks to the stream's rate as they are written;
// started afresh after a seek so no sound from before it leaks through.
class Resampler {
public:
    // Input and output share one default layout for `channels`, so only the rate changes. A
    // failure throws, and the playback thread catches the error and logs it.
    Resampler(int from_rate, int to_rate, int channels) {
        AVChannelLayout layout;
        av_channel_layout_default(&layout, channels);
        if (swr_alloc_set_opts2(&context_, &layout, AV_SAMPLE_FMT_FLT, to_rate, &layout,
                                AV_SAMPLE_FMT_FLT, from_rate, 0, nullptr) < 0 ||
            swr_init(context_) < 0) {
            swr_free(&context_);
            throw std::runtime_error("cannot resample " + std::to_string(from_rate) + " Hz to " +
                                     std::to_string(to_rate) + " Hz");
        }
        channels_ = channels;
    }
    ~Resampler() { swr_free(&context_); }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Closing and re-initialising the context drops the input it still buffers, so the first block
    // after a seek carries nothing from before it.
    void restart() {
        swr_close(context_);
        swr_init(context_);
    }
    // The converted frames of `n` input frames (interleaved).
    const std::vector<float>& convert(const float* in, int n) {
        // swr_get_out_samples bounds what n frames plus the buffered input can yield, and a
        // negative answer is treated as no room. out_ is reused, so the returned reference holds
        // only until the next convert().
        const int room = swr_get_out_samples(context_, n);
        out_.resize(static_cast<size_t>(std::max(room, 0)) * channels_);
        auto* out_planes = reinterpret_cast<uint8_t*>(out_.data());
        const auto* in_planes = reinterpret_cast<const uint8_t*>(in);
        const int got = swr_convert(context_, &out_planes, room, &in_planes, n);
        out_.resize(static_cast<size_t>(std::max(got, 0)) * channels_);
        return out_;
    }

private:
    SwrContext* context_ = nullptr;
    int channels_ = 1;
    std::vector<float> out_;
};

}  // namespace

std::unique_ptr<SoundtrackOutput> make_portaudio_soundtrack_output() {
    return std::make_unique<PortAudioSoundtrackOutput>();
}

// One playback thread's own stop request and end notice, so that a thread that
// outlives its pause (a device write that hangs) never plays again.
struct AudioPlayer::Worker {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
};

AudioPlayer::AudioPlayer(OutputFactory make_output)
    : make_output_(std::move(make_output)), state_(std::make_shared<State>()) {}

AudioPlayer::~AudioPlayer() { stop(); }

// The running thread is stopped first, so no block is copied while the data is replaced. A channel
// count below 1 is taken as 1. Bumping seek_generation keeps a block already in flight from moving
// the new position. This method always returns true.
bool AudioPlayer::load_from_data(std::vector<float> samples, int samplerate, int channels) {
    stop();
    if (channels < 1) channels = 1;
    {
        std::lock_guard<std::mutex> lock(state_->lock);
        state_->data = std::move(samples);
        state_->samplerate = samplerate;
        state_->channels = channels;
        state_->current_frame = 0;
        ++state_->seek_generation;
    }
    log("✅ Audio data loaded in memory: " + std::to_string(samplerate) + "Hz, " +
        std::to_string(channels) + " canales.");
    return true;
}

std::string AudioPlayer::silence_reason() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_->failure;
}

// last_write_s is set by play() and after each write. A value of 0.0 means no write was ever
// timed, which is never treated as a stall.
bool AudioPlayer::has_stalled(double seconds) const {
    if (!state_->is_playing.load()) return false;
    const double last = state_->last_write_s.load();
    return last > 0.0 && steady_seconds() - last > seconds;
}

bool AudioPlayer::has_data() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_->frame_count() > 0 && state_->samplerate > 0;
}

void AudioPlayer::play() {
    std::lock_guard<std::mutex> control(control_mutex_);
    // control_mutex_ serialises play, pause and stop. A thread still joinable here has already
    // ended by itself (end of data or device failure), so the join returns at once.
    if (state_->is_playing.load() || !has_data()) return;
    if (playback_thread_.joinable()) playback_thread_.join();  // an ended thread
    state_->is_playing = true;
    state_->last_write_s = steady_seconds();
    worker_ = std::make_shared<Worker>();
    playback_thread_ = std::thread(&AudioPlayer::_playback_thread, state_, worker_,
                                   make_output_ ? make_output_() : nullptr);
}

void AudioPlayer::pause() {
    std::lock_guard<std::mutex> control(control_mutex_);
    _pause_locked();
}

// There are two cases. If the flag is already false, this only reaps a thread that ended by itself
// and never blocks on a live one. Otherwise it clears the flag and stops the worker; worker_ is
// then reset, so the next play() gets a Worker whose stop is false while any lingering thread
// keeps its old one set.
void AudioPlayer::_pause_locked() {
    if (!state_->is_playing.load()) {
        // A thread that ended by itself (end of data, device failure) is reaped here.
        if (playback_thread_.joinable() && worker_) {
            std::unique_lock<std::mutex> lock(worker_->mutex);
            if (worker_->ended) {
                lock.unlock();
                playback_thread_.join();
            }
        }
        return;
    }
    state_->is_playing = false;
    if (!worker_) return;
    worker_->stop = true;
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(worker_->mutex);
        // With a predicate, wait_for returns the value of worker_->ended at the time limit, so a
        // late end still counts.
        ended = worker_->ended_cv.wait_for(lock, std::chrono::milliseconds(500),
                                           [&] { return worker_->ended; });
    }
    if (playback_thread_.joinable()) {
        // A thread still stuck in the device after 0.5 s is let go; it owns
        // what it touches and will never write again.
        if (ended) {
            playback_thread_.join();
        } else {
            playback_thread_.detach();
        }
    }
    worker_.reset();
}

void AudioPlayer::stop() {
    std::lock_guard<std::mutex> control(control_mutex_);
    _pause_locked();
    if (playback_thread_.joinable()) playback_thread_.join();
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->current_frame = 0;
    ++state_->seek_generation;
}

void AudioPlayer::set_volume(double level) {
    if (std::isnan(level)) level = 0.0;
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->volume = std::clamp(level, 0.0, 1.0);
}

void AudioPlayer::seek(double time_s) {
    std::lock_guard<std::mutex> lock(state_->lock);
    const std::int64_t frames = state_->frame_count();
    if (frames == 0) return;
    // For example, 2.5 s at 22050 Hz gives trunc(55125.0) = 55125. NaN or an infinite time seeks
    // to 0. A time past the end is clamped to the last frame, so the next block plays one frame
    // and then ends playback.
    const double wanted = std::isfinite(time_s) ? std::trunc(time_s * state_->samplerate) : 0.0;
    const double clamped = std::clamp(wanted, 0.0, static_cast<double>(frames - 1));
    state_->current_frame = static_cast<std::int64_t>(clamped);
    ++state_->seek_generation;
}

double AudioPlayer::heard_time() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    if (state_->samplerate <= 0) return 0.0;
    // current_frame is the first frame not yet written. The device latency is subtracted, and half
    // a block is added back. For example, frame 44100 at 22050 Hz with 0.1 s latency gives 2.0 -
    // 0.1 + half_block.
    const double half_block = 0.5 * BLOCK_FRAMES / state_->samplerate;
    return static_cast<double>(state_->current_frame) / state_->samplerate -
           state_->latency_s.load() + half_block;
}

// The seek target is ahead by the latency, so the frames written next are heard when the clock
// shows clock_time_s.
void AudioPlayer::align_to(double clock_time_s) { seek(clock_time_s + state_->latency_s.load()); }

double AudioPlayer::get_time() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    if (state_->samplerate <= 0) return 0.0;
    return static_cast<double>(state_->current_frame) / state_->samplerate;
}

std::int64_t AudioPlayer::current_frame() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_->current_frame;
}

double AudioPlayer::volume() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_->volume;
}

// The output is opened and closed on this thread alone, and the failure text is cleared only once
// open succeeds.
void AudioPlayer::_playback_thread(std::shared_ptr<State> state, std::shared_ptr<Worker> worker,
                                   std::unique_ptr<SoundtrackOutput> output) {
    try {
        if (!output) throw std::runtime_error("no audio output");
        int samplerate = 0;
        int channels = 0;
        {
            std::lock_guard<std::mutex> lock(state->lock);
            samplerate = state->samplerate;
            channels = state->channels;
        }
        if (auto error = output->open(samplerate, channels, BLOCK_FRAMES)) {
            {
                std::lock_guard<std::mutex> lock(state->lock);
                state->failure = *error;
            }
            throw std::runtime_error(*error);
        }
        {
            std::lock_guard<std::mutex> lock(state->lock);
            state->failure.clear();
        }
        state->latency_s = output->latency_s();
        std::unique_ptr<Resampler> resampler;
        // A resampler is made only when the device reports a positive rate that differs from the
        // soundtrack's; an output reporting 0 receives the samples unconverted.
        if (output->rate() > 0 && output->rate() != samplerate) {
            resampler = std::make_unique<Resampler>(samplerate, output->rate(), channels);
        }
        std::uint64_t resampled_generation = 0;
        bool resampled_any = false;
        std::vector<float> block;
        while (state->is_playing.load() && !worker->stop.load()) {
            std::int64_t start = 0;
            std::int64_t n = 0;
            std::uint64_t generation = 0;
            {
                // Copy and scale under the lock; the device write below waits
                // for the device with no lock held, so a stalled device never
                // holds up a seek, a volume change or a pause.
                std::lock_guard<std::mutex> lock(state->lock);
                const std::int64_t frames = state->frame_count();
                // An empty buffer leaves the loop without touching the flag; the code after the
                // loop clears it unless this worker was stopped.
                if (frames == 0) break;
                if (state->current_frame >= frames) {
                    state->is_playing = false;
                    break;
                }
                start = state->current_frame;
                n = std::min<std::int64_t>(BLOCK_FRAMES, frames - start);
                const auto first = state->data.begin() + start * state->channels;
                block.assign(first, first + n * state->channels);
                const float gain = static_cast<float>(state->volume);
                for (float& sample : block) sample *= gain;
                generation = state->seek_generation;
            }
            const float* frames_out = block.data();
            int count_out = static_cast<int>(n);
            if (resampler) {
                // The first block never restarts the resampler. Later, any change of
                // seek_generation (a seek, a stop or a reload) flushes its history before the new
                // block.
                if (resampled_any && generation != resampled_generation) resampler->restart();
                resampled_any = true;
                resampled_generation = generation;
                const std::vector<float>& converted = resampler->convert(block.data(), count_out);
                frames_out = converted.data();
                // The resampler may hold back input and return no frames at first, so a zero count
                // skips the write and is not treated as an error.
                count_out = static_cast<int>(converted.size()) / channels;
            }
            if (count_out > 0) {
                if (auto error = output->write(frames_out, count_out)) {
                    {
                        std::lock_guard<std::mutex> lock(state->lock);
                        state->failure = "the output device was lost";
                    }
                    throw std::runtime_error(*error);
                }
            }
            // This timestamp is refreshed even when nothing was written, so has_stalled only fires
            // on a write that blocks.
            state->last_write_s = steady_seconds();
            {
                std::lock_guard<std::mutex> lock(state->lock);
                // The position moves only if no seek happened during the write and this worker was
                // not stopped. Otherwise the seek's position wins, and a stopped thread leaves it
                // alone.
                if (state->seek_generation == generation && !worker->stop.load()) {
                    state->current_frame = start + n;
                }
            }
            // The short sleep lets other threads take state->lock between blocks. The write's own
            // wait paces the loop to the device.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (const std::exception& e) {
        log(std::string("❌ Error en el hilo de reproducción de audio: ") + e.what());
    }
    if (output) output->close();
    // Only the current thread speaks for the flag; a stale one was already stopped.
    if (!worker->stop.load()) state->is_playing = false;
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->ended = true;
    }
    worker->ended_cv.notify_all();
}

}  // namespace tactline
