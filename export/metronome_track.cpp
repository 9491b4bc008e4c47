#include "export/metronome_track.h"

#include <cmath>
#include <optional>
#include <string>

#include "click/click_wave.h"
#include "click/count_in_grouping.h"
#include "model/log.h"
#include "model/settings.h"

namespace tactline {
namespace {

using namespace metronome_track;

struct Clicks {
    StereoTrack strong, weak, pre_roll_downbeat, pre_roll_weak, pre_roll_final, subdivision;
};

// Places clicks into a window of the track: a click's sample is the integer
// part of its time times the rate, counted from the track's start.
struct Mixer {
    StereoTrack& track;
    const ClickWindow& window;
    void mix(const StereoTrack& click, double time_s) const {
        const int64_t position = static_cast<int64_t>(std::trunc(time_s * window.sample_rate));
        if (position < 0 && window.clip_at_video_start) return;  // dropped whole
        const int64_t local = position - window.first_sample;
        if (local < 0 && local + click.frame_count() > 0) {
            // A click that began before the window: its remainder still sounds.
            StereoTrack tail;
            tail.samples.assign(click.samples.begin() + 2 * (-local), click.samples.end());
            _mix_at(track, tail, 0);
            return;
        }
        _mix_at(track, click, local);
    }
};

void mix_work_beats(const Mixer& mixer, const Work& work, const Clicks& clicks, double offset_s) {
    for (const Bar& bar : work.bars) {
        for (const Beat& beat : bar.beats) {
            const StereoTrack* click = nullptr;
            if (beat.is_main_beat) {
                click = beat.display_beat_in_bar == 1 ? &clicks.strong : &clicks.weak;
            } else if (beat.is_subdivision_beat && work.enable_subdivisions) {
                click = &clicks.subdivision;
            }
            if (click) mixer.mix(*click, beat.time_s + offset_s);
        }
    }
}

// Where a work's count-in clicks fall: one step per subdivision u from `start`.
struct CountInPlan {
    int pn = 4;
    double u = 0.0;
    double start = 0.0;
    long long steps = 0;
    CountInGrouping grouping;
};

std::optional<CountInPlan> count_in_plan(const Work& work) {
    const int num = work.time_signature[0];
    const int den = work.time_signature[1];
    std::optional<std::vector<long long>> pattern =
        click_pattern_for(work.click_patterns, num, den);
    int pn = num, pd = den;
    // Short meters are counted in as 4/4: a count-in of 2/4 or 3/4 bars is hard to feel.
    if (den == 4 && num < 4) {
        pn = 4;
        pd = 4;
        pattern.reset();
    }
    const std::optional<double> gap = first_beat_gap(work);
    if (!gap || !(*gap > 0.0)) return std::nullopt;
    const double u = *gap;
    const int bars = work.count_in_bars;
    const double bar_duration = pn * u;
    CountInGrouping grouping = count_in_grouping(pn, pd, std::move(pattern));
    if (grouping.main_beats_per_bar <= 0) return std::nullopt;
    return CountInPlan{pn, u, work.start_time_s - bars * bar_duration,
                       static_cast<long long>(bars) * pn, std::move(grouping)};
}

void mix_count_in(const Mixer& mixer, const Work& work, const Clicks& clicks, double offset_s) {
    const std::optional<CountInPlan> plan = count_in_plan(work);
    if (!plan) return;
    const int pn = plan->pn;
    const int m = plan->grouping.main_beats_per_bar;
    const int bars = work.count_in_bars;
    for (long long i = 0; i < plan->steps; ++i) {
        const StereoTrack* click = nullptr;
        if (const std::optional<int> j = plan->grouping.main_beat_index(static_cast<int>(i % pn))) {
            const long long to_go = static_cast<long long>(bars) * m - ((i / pn) * m + *j);
            if (to_go > 0) {
                click = to_go == 1 ? &clicks.pre_roll_final
                        : *j == 0  ? &clicks.pre_roll_downbeat
                                   : &clicks.pre_roll_weak;
            }
        } else if (work.enable_subdivisions) {
            click = &clicks.subdivision;
        }
        if (click) mixer.mix(*click, plan->start + i * plan->u + offset_s);
    }
}

}  // namespace

StereoTrack _generate_tone(double frequency, int duration_ms, double volume, int sample_rate) {
    StereoTrack tone;
    try {
        const std::vector<double> wave = click_wave(frequency, duration_ms, sample_rate);
        tone.samples.resize(wave.size() * 2);
        for (size_t k = 0; k < wave.size(); ++k) {
            const float v = static_cast<float>(wave[k] * volume);
            tone.samples[2 * k] = v;
            tone.samples[2 * k + 1] = v;
        }
    } catch (const std::exception& e) {
        log(std::string("❌ Error al generar tono: ") + e.what());
        tone.samples.assign(100 * 2, 0.0f);
    }
    return tone;
}

void _mix_at(StereoTrack& track, const StereoTrack& click, int64_t position) {
    const int64_t length = track.frame_count();
    if (position < 0 || position >= length) return;
    const int64_t frames = std::min(click.frame_count(), length - position);
    float* out = track.samples.data() + 2 * position;
    for (int64_t i = 0; i < 2 * frames; ++i) out[i] += click.samples[static_cast<size_t>(i)];
}

namespace {

double metronome_volume(const ojson& audio_params) {
    if (audio_params.is_object()) {
        auto it = audio_params.find("metronome_volume");
        if (it != audio_params.end() && it->is_number()) return it->get<double>();
    }
    return 0.6;
}

Clicks make_clicks(double volume, int rate) {
    return Clicks{_generate_tone(STRONG_CLICK_FREQ, CLICK_DURATION_MS, volume, rate),
                  _generate_tone(WEAK_CLICK_FREQ, CLICK_DURATION_MS, volume, rate),
                  _generate_tone(PRE_ROLL_DOWNBEAT_FREQ, CLICK_DURATION_MS, volume, rate),
                  _generate_tone(PRE_ROLL_WEAK_FREQ, CLICK_DURATION_MS, volume, rate),
                  _generate_tone(PRE_ROLL_FINAL_FREQ, CLICK_DURATION_MS, volume, rate),
                  _generate_tone(SUBDIVISION_CLICK_FREQ, CLICK_DURATION_MS, volume, rate)};
}

void mix_all(const Mixer& mixer, const Beatmap& beatmap_data, const Clicks& clicks,
             const ojson& audio_params) {
    // The user's click offset moves every click, as in the player.
    const double offset_s = click_offset_s(audio_params);
    for (const Work& work : beatmap_data.works) {
        mix_work_beats(mixer, work, clicks, offset_s);
        mix_count_in(mixer, work, clicks, offset_s);
    }
}

}  // namespace

StereoTrack render_click_window(const Beatmap& beatmap_data, const ClickWindow& window,
                                const ojson& audio_params) {
    const Clicks clicks = make_clicks(metronome_volume(audio_params), window.sample_rate);
    StereoTrack track;
    if (window.frame_count > 0)
        track.samples.assign(static_cast<size_t>(window.frame_count) * 2, 0.0f);
    mix_all(Mixer{track, window}, beatmap_data, clicks, audio_params);
    return track;
}

std::optional<double> first_count_in_click_s(const Work& work) {
    const std::optional<CountInPlan> plan = count_in_plan(work);
    if (!plan || plan->steps <= 0) return std::nullopt;
    return plan->start;
}

StereoTrack _generate_metronome_audio_track(const Beatmap& beatmap_data, double total_duration_s,
                                            const ojson& audio_params) {
    log("🎵 Generando pista de audio del metrónomo...");
    const double volume = metronome_volume(audio_params);
    log("   -> Generando tonos de clic...");
    const Clicks clicks = make_clicks(volume, SAMPLE_RATE);

    StereoTrack track;
    const double frames = std::trunc(total_duration_s * SAMPLE_RATE);
    if (frames > 0) track.samples.assign(static_cast<size_t>(frames) * 2, 0.0f);
    const ClickWindow window{SAMPLE_RATE, 0, track.frame_count()};
    mix_all(Mixer{track, window}, beatmap_data, clicks, audio_params);
    log("✅ Pista de metrónomo generada.");
    return track;
}

}  // namespace tactline
