#include "playback/audio_metronome.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "model/log.h"
#include "playback/jack_output.h"
#include "playback/portaudio_session.h"

namespace tactline {
namespace {

// Tones live for the whole process and are shared by every instance, so a
// relaunched player or a re-enabled metronome does not synthesise again.
std::mutex tone_cache_mutex;
std::map<std::string, TonePtr>& tone_cache() {
    static std::map<std::string, TonePtr> cache;
    return cache;
}

TonePtr cached_tone(ClickTone which, int rate) {
    const std::string name = std::string(tone_name(which)) + "@" + std::to_string(rate);
    std::lock_guard<std::mutex> lock(tone_cache_mutex);
    auto& cache = tone_cache();
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    try {
        const std::vector<double> wave =
            click_wave(tone_frequency(which), AudioMetronome::CLICK_DURATION_MS, rate);
        auto samples = std::make_shared<ToneSamples>(wave.size() * 2);
        for (size_t i = 0; i < wave.size(); ++i) {
            (*samples)[2 * i] = (*samples)[2 * i + 1] = static_cast<float>(wave[i]);
        }
        cache[name] = samples;
        return samples;
    } catch (const std::exception& e) {
        log(std::string("❌ [Metronome] Error al generar tono: ") + e.what());
        return nullptr;
    }
}

std::string status_text(unsigned long flags) {
    static const std::pair<unsigned long, const char*> names[] = {
        {paInputUnderflow, "input underflow"},
        {paInputOverflow, "input overflow"},
        {paOutputUnderflow, "output underflow"},
        {paOutputOverflow, "output overflow"},
        {paPrimingOutput, "priming output"}};
    std::string text;
    for (const auto& [flag, name] : names) {
        if (flags & flag) text += (text.empty() ? "" : ", ") + std::string(name);
    }
    return text.empty() ? std::to_string(flags) : text;
}

class PortAudioClickStream : public ClickStream {
public:
    ~PortAudioClickStream() override { close(); }

    std::optional<std::string> open(AudioMetronome& metronome) override {
        std::string why;
        const std::optional<int> rate = default_output_rate(&why);
        if (!rate) return why;
        if (portaudio_server_gone()) {
            if (auto failed = jack_.open("tactline-click", 2, &fill_from_metronome, &metronome)) {
                return failed;
            }
            rate_ = jack_.rate();
            return std::nullopt;
        }
        const auto portaudio = lock_portaudio();
        PaError err =
            Pa_OpenDefaultStream(&stream_, 0, 2, paFloat32, *rate, paFramesPerBufferUnspecified,
                                 &AudioMetronome::_stream_callback, &metronome);
        if (err != paNoError) {
            stream_ = nullptr;
            return stream_failure_reason(err, *rate);
        }
        rate_ = *rate;
        portaudio_stream_opened();
        err = Pa_StartStream(stream_);
        if (err != paNoError) {
            close();
            return stream_failure_reason(err, *rate);
        }
        return std::nullopt;
    }

    int sample_rate() const override { return rate_; }

    void close() override {
        jack_.close();
        if (!stream_) return;
        // Aborted, not drained: what is still queued must not sound after close.
        portaudio_abort_and_close(stream_);
        stream_ = nullptr;
    }

    std::optional<std::string> warm_up() override {
        // A server of our own clients' has no blocking layer to warm.
        if (portaudio_server_gone()) return std::nullopt;
        std::string why;
        const std::optional<int> rate = default_output_rate(&why);
        if (!rate) return why;
        PaStream* stream = nullptr;
        const auto portaudio = lock_portaudio();
        PaError err = Pa_OpenDefaultStream(&stream, 0, 2, paFloat32, *rate,
                                           paFramesPerBufferUnspecified, nullptr, nullptr);
        if (err == paNoError) {
            portaudio_stream_opened();
            const float silence[2] = {0.0f, 0.0f};
            err = Pa_StartStream(stream);
            if (err == paNoError) err = Pa_WriteStream(stream, silence, 1);
            // Stopping waits until the written frame has been played.
            const PaError stop_err = Pa_StopStream(stream);
            if (err == paNoError) err = stop_err;
            Pa_CloseStream(stream);
            portaudio_stream_closed();
        }
        if (err != paNoError) return Pa_GetErrorText(err);
        return std::nullopt;
    }

    double output_latency_s() const override {
        if (jack_.is_open()) return jack_.latency_s();
        const PaStreamInfo* info = stream_ ? Pa_GetStreamInfo(stream_) : nullptr;
        return info ? info->outputLatency : 0.0;
    }

private:
    static void fill_from_metronome(float* interleaved, unsigned long frames, void* metronome) {
        AudioMetronome::_stream_callback(nullptr, interleaved, frames, nullptr, 0, metronome);
    }

    JackOutput jack_;
    PaStream* stream_ = nullptr;
    int rate_ = AudioMetronome::SAMPLE_RATE;
};

}  // namespace

std::unique_ptr<ClickStream> make_portaudio_click_stream() {
    return std::make_unique<PortAudioClickStream>();
}

AudioMetronome::AudioMetronome(std::unique_ptr<ClickStream> stream, MasterClock::Counter counter)
    : stream_(std::move(stream)),
      counter_(counter ? counter : &MasterClock::steady_counter),
      buffer_(static_cast<size_t>(SAMPLE_RATE) * 2, 0.0f) {
    log("🎵 [Metronome] Generando o cargando tonos de metrónomo desde caché...");
    _load_tones(SAMPLE_RATE);
}

void AudioMetronome::_load_tones(int rate) {
    strong_click = cached_tone(ClickTone::strong, rate);
    weak_click = cached_tone(ClickTone::weak, rate);
    medium_click = cached_tone(ClickTone::medium, rate);
    count_in_click = cached_tone(ClickTone::count_in, rate);
    pre_roll_downbeat_click = cached_tone(ClickTone::pre_roll_downbeat, rate);
    final_count_in_click = cached_tone(ClickTone::final_count_in, rate);
    subdivision_click = cached_tone(ClickTone::subdivision, rate);
    for (ClickTone t : ALL_CLICK_TONES) {
        if (!tone_samples(t)) {
            log("❌ [Metronome] No se pudieron generar todos los tonos.");
            break;
        }
    }
}

AudioMetronome::~AudioMetronome() { close(); }

void AudioMetronome::start() {
    if (is_running_) return;
    // The callback is not running: its state starts afresh, and nothing
    // queued before a close sounds in the new stream.
    for (PendingClick& slot : pending_clicks_) slot.state = PendingClick::free;
    timed_count_ = 0;
    frames_written_ = 0;
    block_timed_ = false;
    // The stream decides its rate as it opens. Its callback plays silence
    // until the tones and the ring are made at that rate and the flag is set.
    const std::optional<std::string> error =
        stream_ ? stream_->open(*this) : std::optional<std::string>("no output device");
    if (error) {
        start_error_ = *error;
        log("❌ [Metronome] Failed to start audio stream: " + *error);
        return;
    }
    const int rate = stream_->sample_rate() > 0 ? stream_->sample_rate() : SAMPLE_RATE;
    if (rate != rate_) {
        rate_ = rate;
        _load_tones(rate);
    }
    timing_window_frames_ = static_cast<uint64_t>(rate) / 2;
    {
        std::lock_guard<std::mutex> lock(buffer_lock_);
        buffer_size_ = static_cast<size_t>(rate);
        buffer_.assign(buffer_size_ * 2, 0.0f);
        write_pos_ = read_pos_ = 0;
    }
    start_error_.clear();
    output_latency_s_ = stream_->output_latency_s();
    last_callback_s_ = counter_();
    is_running_ = true;
    log("✅ [Metronome] Audio stream started.");
}

std::string AudioMetronome::silence_reason() const {
    if (is_running_) return {};
    return start_error_.empty() ? "no output device" : start_error_;
}

bool AudioMetronome::has_stalled(double seconds) const {
    if (!is_running_ || !block_timed_) return false;
    return counter_() - last_callback_s_.load() > seconds;
}

void AudioMetronome::warm_up() {
    const std::optional<std::string> error =
        stream_ ? stream_->warm_up() : std::optional<std::string>("no output device");
    if (error) {
        log("⚠️ [Metronome] Could not warm up audio backend: " + *error);
        return;
    }
    log("✅ [Metronome] Audio backend warmed up.");
}

void AudioMetronome::set_volume(double volume) {
    // NaN fails both comparisons and would turn every click into noise.
    if (!(volume >= 0.0)) volume = 0.0;
    if (volume > 1.0) volume = 1.0;
    volume_ = volume;
}

void AudioMetronome::close() {
    if (!is_running_.exchange(false)) return;
    if (stream_) stream_->close();
    _report_stream_status();
    log("✅ [Metronome] Audio stream stopped and closed.");
}

const TonePtr& AudioMetronome::tone_samples(ClickTone tone) const {
    switch (tone) {
        case ClickTone::strong:
            return strong_click;
        case ClickTone::weak:
            return weak_click;
        case ClickTone::medium:
            return medium_click;
        case ClickTone::count_in:
            return count_in_click;
        case ClickTone::pre_roll_downbeat:
            return pre_roll_downbeat_click;
        case ClickTone::final_count_in:
            return final_count_in_click;
        case ClickTone::subdivision:
            return subdivision_click;
    }
    return subdivision_click;
}

void AudioMetronome::play_tone(ClickTone tone) { _play_sound(tone_samples(tone)); }

void AudioMetronome::play_tone_at(ClickTone tone, double clock_time_s) {
    const TonePtr& samples = tone_samples(tone);
    if (!clock_ || !block_timed_) {
        _play_sound(samples);
        return;
    }
    if (!samples || !is_running_) return;
    // The clock and the counter read together map the beat onto the counter.
    // A click queued after its time is meant for as soon as it can be heard:
    // only a callback that comes too late for that makes it overdue.
    const double counter_now = counter_();
    const std::optional<double> mapped = clock_->counter_at(clock_time_s);
    const double at_s = std::max(
        mapped ? *mapped : counter_now + (clock_time_s - clock_->get_time()), counter_now);
    for (PendingClick& slot : pending_clicks_) {
        int expected = PendingClick::free;
        if (slot.state.compare_exchange_strong(expected, PendingClick::writing,
                                               std::memory_order_acquire)) {
            slot.tone = samples.get();
            slot.gain = static_cast<float>(volume_.load());
            slot.at_s = at_s;
            slot.generation = generation_.load();
            slot.state.store(PendingClick::ready, std::memory_order_release);
            _report_stream_status();
            return;
        }
    }
    // Every slot taken (a flood of clicks): better at once than never.
    _play_sound(samples);
}

double AudioMetronome::placement_lead_s() const {
    if (!is_running_ || !block_timed_) return 0.0;
    return output_latency_s() + block_s_.load() + 0.002;
}

void AudioMetronome::_play_sound(const TonePtr& tone) {
    if (!tone || !is_running_) return;
    const float gain = static_cast<float>(volume_.load());
    const size_t frames = tone->size() / 2;
    std::unique_lock<std::mutex> lock(buffer_lock_);
    // A click that would lap the read position would make the whole backlog
    // unreadable; it is dropped instead (the backlog is a second late anyway).
    const size_t pending = (write_pos_ + buffer_size_ - read_pos_) % buffer_size_;
    if (pending + frames >= buffer_size_) return;
    ++clicks_sounded_;
    size_t pos = write_pos_;
    for (size_t i = 0; i < frames; ++i) {
        buffer_[2 * pos] += (*tone)[2 * i] * gain;
        buffer_[2 * pos + 1] += (*tone)[2 * i + 1] * gain;
        if (++pos == buffer_size_) pos = 0;
    }
    write_pos_ = (write_pos_ + frames) % buffer_size_;
    lock.unlock();
    // Only once the click is queued: the log sink may block.
    _report_stream_status();
}

int AudioMetronome::_stream_callback(const void* /*input*/, void* output, unsigned long frames,
                                     const PaStreamCallbackTimeInfo* /*time_info*/,
                                     PaStreamCallbackFlags status, void* user_data) {
    static_cast<AudioMetronome*>(user_data)->_fill_output(static_cast<float*>(output), frames,
                                                          status);
    return paContinue;
}

void AudioMetronome::_fill_output(float* output, unsigned long frames,
                                  PaStreamCallbackFlags status) {
    if (status) pending_status_.fetch_or(status);
    last_callback_s_.store(counter_());
    block_s_ = static_cast<double>(frames) / rate_;
    size_t chunk = 0;
    // Closed: whatever is still queued stays silent.
    if (!is_running_) {
        std::memset(output, 0, frames * 2 * sizeof(float));
        return;
    }
    _time_block(status);
    // The audio thread never waits: if a click is being queued right now, this
    // block plays silence and the click starts with the next one.
    std::unique_lock<std::mutex> lock(buffer_lock_, std::try_to_lock);
    if (lock.owns_lock()) {
        const size_t readable = (write_pos_ + buffer_size_ - read_pos_) % buffer_size_;
        chunk = std::min<size_t>(frames, readable);
        const size_t first = std::min(chunk, buffer_size_ - read_pos_);
        float* ring = buffer_.data();
        std::memcpy(output, ring + 2 * read_pos_, first * 2 * sizeof(float));
        std::memset(ring + 2 * read_pos_, 0, first * 2 * sizeof(float));
        std::memcpy(output + 2 * first, ring, (chunk - first) * 2 * sizeof(float));
        std::memset(ring, 0, (chunk - first) * 2 * sizeof(float));
        read_pos_ = (read_pos_ + chunk) % buffer_size_;
    }
    std::memset(output + 2 * chunk, 0, (frames - chunk) * 2 * sizeof(float));
    _mix_timed_clicks(output, frames);
    frames_written_ += frames;
}

void AudioMetronome::_time_block(PaStreamCallbackFlags status) {
    // A callback never runs before the device asks for its block, and often
    // runs later (the audio thread woke late, or the host reported its time
    // late). The earliest request time of frame 0 seen over the last half
    // second to second is therefore the stream's true timing; the window
    // follows a device clock that drifts against the counter. Priming blocks
    // are asked for ahead of time and tell nothing.
    const double request_s = counter_() - static_cast<double>(frames_written_) / rate_;
    if (!(status & paPrimingOutput)) {
        // After an underflow the device plays on from a later point: what was
        // learnt about its timing before no longer holds.
        if (!block_timed_ || (status & paOutputUnderflow)) {
            window_min_s_[0] = window_min_s_[1] = request_s;
            window_end_frame_ = frames_written_ + timing_window_frames_;
        } else if (frames_written_ >= window_end_frame_) {
            window_min_s_[0] = window_min_s_[1];
            window_min_s_[1] = request_s;
            window_end_frame_ = frames_written_ + timing_window_frames_;
        } else {
            window_min_s_[1] = std::min(window_min_s_[1], request_s);
        }
        origin_s_ = std::min(window_min_s_[0], window_min_s_[1]);
        block_timed_ = true;
    }
    block_start_s_ = origin_s_ + static_cast<double>(frames_written_) / rate_;
}

void AudioMetronome::_mix_timed_clicks(float* output, unsigned long frames) {
    for (PendingClick& slot : pending_clicks_) {
        if (slot.state.load(std::memory_order_acquire) != PendingClick::ready) continue;
        if (timed_count_ < MAX_TIMED_CLICKS) {
            timed_clicks_[timed_count_++] =
                TimedClick{slot.tone, slot.gain, slot.at_s, slot.generation, 0};
        }
        slot.state.store(PendingClick::free, std::memory_order_release);
    }
    if (!block_timed_) return;
    // The block's first frame is heard this long after it is asked for.
    const double heard_s = block_start_s_ + output_latency_s_;
    const unsigned generation = generation_.load();
    for (size_t k = 0; k < timed_count_;) {
        TimedClick& click = timed_clicks_[k];
        if (click.played == 0 && click.generation != generation) {
            click = timed_clicks_[--timed_count_];
            continue;
        }
        size_t offset = 0;
        if (click.played == 0) {
            const double ahead = (click.at_s - heard_s) * rate_;
            // This block was asked for more than a block after the click was
            // due (a stall, an xrun): played now it would pile up with every
            // other overdue click into one loud block.
            if (ahead < -static_cast<double>(frames) - output_latency_s_ * rate_) {
                ++clicks_dropped_late_;
                click = timed_clicks_[--timed_count_];
                continue;
            }
            // More than a second ahead cannot come from a lead of one
            // latency: the clock jumped; better a click now than none.
            const bool believable = ahead < rate_;
            offset = believable && ahead > 0.0 ? static_cast<size_t>(std::llround(ahead)) : 0;
            if (offset >= frames) {
                ++k;
                continue;
            }
        }
        if (click.played == 0) ++clicks_sounded_;
        const size_t total = click.tone->size() / 2;
        const size_t n = std::min<size_t>(frames - offset, total - click.played);
        const float* from = click.tone->data() + 2 * click.played;
        float* to = output + 2 * offset;
        for (size_t i = 0; i < 2 * n; ++i) to[i] += from[i] * click.gain;
        click.played += n;
        if (click.played >= total) {
            click = timed_clicks_[--timed_count_];
        } else {
            ++k;
        }
    }
}

void AudioMetronome::_report_stream_status() {
    const unsigned long status = pending_status_.exchange(0);
    if (status) log("⚠️ [Metronome] Audio stream status: " + status_text(status));
}

}  // namespace tactline
