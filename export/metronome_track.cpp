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

// Sample position of a time: its integer part, as the track's indexing is defined.
int64_t position_of(double time_s) {
    return static_cast<int64_t>(std::trunc(time_s * SAMPLE_RATE));
}

void mix_work_beats(StereoTrack& track, const Work& work, const Clicks& clicks, double offset_s) {
    for (const Bar& bar : work.bars) {
        for (const Beat& beat : bar.beats) {
            const StereoTrack* click = nullptr;
            if (beat.is_main_beat) {
                click = beat.display_beat_in_bar == 1 ? &clicks.strong : &clicks.weak;
            } else if (beat.is_subdivision_beat && work.enable_subdivisions) {
                click = &clicks.subdivision;
            }
            if (click) _mix_at(track, *click, position_of(beat.time_s + offset_s));
        }
    }
}

void mix_count_in(StereoTrack& track, const Work& work, const Clicks& clicks, double offset_s) {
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
    if (!gap || !(*gap > 0.0)) return;
    const double u = *gap;
    const int bars = work.count_in_bars;
    const double bar_duration = pn * u;
    const double count_in_start = work.start_time_s - bars * bar_duration;
    const CountInGrouping grouping = count_in_grouping(pn, pd, std::move(pattern));
    const int m = grouping.main_beats_per_bar;
    if (m <= 0) return;

    const long long steps = static_cast<long long>(bars) * pn;
    for (long long i = 0; i < steps; ++i) {
        const StereoTrack* click = nullptr;
        if (const std::optional<int> j = grouping.main_beat_index(static_cast<int>(i % pn))) {
            const long long to_go = static_cast<long long>(bars) * m - ((i / pn) * m + *j);
            if (to_go > 0) {
                click = to_go == 1 ? &clicks.pre_roll_final
                        : *j == 0  ? &clicks.pre_roll_downbeat
                                   : &clicks.pre_roll_weak;
            }
        } else if (work.enable_subdivisions) {
            click = &clicks.subdivision;
        }
        if (click) _mix_at(track, *click, position_of(count_in_start + i * u + offset_s));
    }
}

}  // namespace

StereoTrack _generate_tone(double frequency, int duration_ms, double volume) {
    StereoTrack tone;
    try {
        const std::vector<double> wave = click_wave(frequency, duration_ms);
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

StereoTrack _generate_metronome_audio_track(const Beatmap& beatmap_data, double total_duration_s,
                                            const ojson& audio_params) {
    log("🎵 Generando pista de audio del metrónomo...");
    double volume = 0.6;
    if (audio_params.is_object()) {
        auto it = audio_params.find("metronome_volume");
        if (it != audio_params.end() && it->is_number()) volume = it->get<double>();
    }
    log("   -> Generando tonos de clic...");
    const Clicks clicks{_generate_tone(STRONG_CLICK_FREQ, CLICK_DURATION_MS, volume),
                        _generate_tone(WEAK_CLICK_FREQ, CLICK_DURATION_MS, volume),
                        _generate_tone(PRE_ROLL_DOWNBEAT_FREQ, CLICK_DURATION_MS, volume),
                        _generate_tone(PRE_ROLL_WEAK_FREQ, CLICK_DURATION_MS, volume),
                        _generate_tone(PRE_ROLL_FINAL_FREQ, CLICK_DURATION_MS, volume),
                        _generate_tone(SUBDIVISION_CLICK_FREQ, CLICK_DURATION_MS, volume)};

    StereoTrack track;
    const double frames = std::trunc(total_duration_s * SAMPLE_RATE);
    if (frames > 0) track.samples.assign(static_cast<size_t>(frames) * 2, 0.0f);

    // The user's click offset moves every click, as in the player.
    const double offset_s = click_offset_s(audio_params);
    for (const Work& work : beatmap_data.works) {
        mix_work_beats(track, work, clicks, offset_s);
        mix_count_in(track, work, clicks, offset_s);
    }
    log("✅ Pista de metrónomo generada.");
    return track;
}

}  // namespace tactline
