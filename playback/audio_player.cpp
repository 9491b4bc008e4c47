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
#include "playback/portaudio_session.h"

namespace tactline {

namespace {

class PortAudioSoundtrackOutput : public SoundtrackOutput {
public:
    ~PortAudioSoundtrackOutput() override { close(); }

    std::optional<std::string> open(int samplerate, int channels, int block_frames) override {
        // At the soundtrack's own rate: a blocking stream on a host that runs
        // at another rate (JACK) has been seen to corrupt memory inside the
        // host's blocking layer, so the stream is not opened at the device's
        // rate here; a device that refuses the rate leaves the soundtrack
        // silent with that reason on the controller.
        if (auto error = portaudio_initialise()) return error;
        PaError err = Pa_OpenDefaultStream(&stream_, 0, channels, paFloat32, samplerate,
                                           block_frames, nullptr, nullptr);
        if (err != paNoError) {
            stream_ = nullptr;
            return stream_failure_reason(err, samplerate);
        }
        portaudio_stream_opened();
        err = Pa_StartStream(stream_);
        if (err != paNoError) return stream_failure_reason(err, samplerate);
        return std::nullopt;
    }

    int rate() const override { return 0; }

    std::optional<std::string> write(const float* frames, int frame_count) override {
        const PaError err = Pa_WriteStream(stream_, frames, frame_count);
        // An underflow only means the device ran dry for a moment.
        if (err != paNoError && err != paOutputUnderflowed) {
            return std::string(Pa_GetErrorText(err));
        }
        return std::nullopt;
    }

    double latency_s() const override {
        const PaStreamInfo* info = stream_ ? Pa_GetStreamInfo(stream_) : nullptr;
        return info ? info->outputLatency : 0.0;
    }

    void close() override {
        if (!stream_) return;
        Pa_StopStream(stream_);
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        portaudio_stream_closed();
    }

private:
    PaStream* stream_ = nullptr;
};

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Converts the soundtrack's blocks to the stream's rate as they are written;
// started afresh after a seek so no sound from before it leaks through.
class Resampler {
public:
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

    void restart() {
        swr_close(context_);
        swr_init(context_);
    }
    // The converted frames of `n` input frames (interleaved).
    const std::vector<float>& convert(const float* in, int n) {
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
    const double wanted = std::isfinite(time_s) ? std::trunc(time_s * state_->samplerate) : 0.0;
    const double clamped = std::clamp(wanted, 0.0, static_cast<double>(frames - 1));
    state_->current_frame = static_cast<std::int64_t>(clamped);
    ++state_->seek_generation;
}

double AudioPlayer::heard_time() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    if (state_->samplerate <= 0) return 0.0;
    const double half_block = 0.5 * BLOCK_FRAMES / state_->samplerate;
    return static_cast<double>(state_->current_frame) / state_->samplerate -
           state_->latency_s.load() + half_block;
}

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
                if (resampled_any && generation != resampled_generation) resampler->restart();
                resampled_any = true;
                resampled_generation = generation;
                const std::vector<float>& converted = resampler->convert(block.data(), count_out);
                frames_out = converted.data();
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
            state->last_write_s = steady_seconds();
            {
                std::lock_guard<std::mutex> lock(state->lock);
                if (state->seek_generation == generation && !worker->stop.load()) {
                    state->current_frame = start + n;
                }
            }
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
