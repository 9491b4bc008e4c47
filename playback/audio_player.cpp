#include "playback/audio_player.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <stdexcept>

#include "model/log.h"
#include "playback/portaudio_session.h"

namespace tactline {

namespace {

class PortAudioSoundtrackOutput : public SoundtrackOutput {
public:
    ~PortAudioSoundtrackOutput() override { close(); }

    std::optional<std::string> open(int samplerate, int channels, int block_frames) override {
        if (auto error = portaudio_initialise()) return error;
        PaError err = Pa_OpenDefaultStream(&stream_, 0, channels, paFloat32, samplerate,
                                           block_frames, nullptr, nullptr);
        if (err != paNoError) {
            stream_ = nullptr;
            return std::string(Pa_GetErrorText(err));
        }
        portaudio_stream_opened();
        err = Pa_StartStream(stream_);
        if (err != paNoError) return std::string(Pa_GetErrorText(err));
        return std::nullopt;
    }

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

bool AudioPlayer::has_data() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_->frame_count() > 0 && state_->samplerate > 0;
}

void AudioPlayer::play() {
    if (state_->is_playing.load() || !has_data()) return;
    if (playback_thread_.joinable()) playback_thread_.join();  // an ended thread
    state_->is_playing = true;
    worker_ = std::make_shared<Worker>();
    playback_thread_ = std::thread(&AudioPlayer::_playback_thread, state_, worker_,
                                   make_output_ ? make_output_() : nullptr);
}

void AudioPlayer::pause() {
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
    pause();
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
            throw std::runtime_error(*error);
        }
        state->latency_s = output->latency_s();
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
            if (auto error = output->write(block.data(), static_cast<int>(n))) {
                throw std::runtime_error(*error);
            }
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
