/*
 * Collects every click of a beatmap as a kind and a time, from each work's heard beats and from
 * its count-in, and turns them into audio in two ways. _generate_metronome_audio_track mixes each
 * tone straight into one buffer for the whole duration, shifted by the user's click offset.
 * ClickStream keeps a sorted list of click positions and adds only those sounding within each
 * requested block, without the offset. Both use for_each_click and ClickTones, so they place and
 * sound clicks alike apart from the offset and the handling of early clicks.
 */
#include "export/metronome_track.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "click/click_wave.h"
#include "click/count_in_grouping.h"
#include "model/click_modes.h"
#include "model/log.h"
#include "model/settings.h"

namespace tactline {
namespace {

using namespace metronome_track;

// Called with each click's kind and time; the track and the streamed blocks place it.
using EmitClick = std::function<void(ClickKind, double time_s)>;

// Sample position of a time: its integer part, as the track's indexing is defined.
int64_t position_of(double time_s) {
    // trunc rounds toward zero: 1.00001 s gives 44100 at 44100 Hz, and a time just before zero
    // such as -0.00001 s gives 0, not -1.
    return static_cast<int64_t>(std::trunc(time_s * SAMPLE_RATE));
}

void mix_work_beats(const Work& work, const EmitClick& emit) {
    for (const Bar& bar : work.bars) {
        for (const Beat& beat : bar.beats) {
            // Visual and Tacet passages are not heard.
            if (!click_is_heard(click_mode_at(work, beat.time_s))) continue;
            // A main beat numbered 1 in its bar sounds strong and any other main beat weak; a beat
            // that is not a main beat sounds only as a subdivision, and only when the work enables
            // subdivisions.
            if (beat.is_main_beat) {
                emit(beat.display_beat_in_bar == 1 ? ClickKind::strong : ClickKind::weak,
                     beat.time_s);
            } else if (beat.is_subdivision_beat && work.enable_subdivisions) {
                emit(ClickKind::subdivision, beat.time_s);
            }
        }
    }
}

// Where a work's count-in clicks fall: one step per subdivision u from `start`.
struct CountInPlan {
    int pn = 4;
    double u = 0.0;
    double start = 0.0;
    // One step per beat of pn over every count-in bar: 2 bars of 4 give 8 steps.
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
    // Without a positive gap there is no spacing for the clicks, so the work gets no count-in; the
    // negated test also rejects NaN.
    if (!gap || !(*gap > 0.0)) return std::nullopt;
    const double u = *gap;
    const int bars = work.count_in_bars;
    // Worked example: a 3/4 work is counted as 4/4. With a gap of 0.5 s and 2 count-in bars, a bar
    // lasts 2.0 s, the count-in starts 4.0 s before the work and has 8 steps.
    const double bar_duration = pn * u;
    CountInGrouping grouping = count_in_grouping(pn, pd, std::move(pattern));
    if (grouping.main_beats_per_bar <= 0) return std::nullopt;
    return CountInPlan{pn, u, work.start_time_s - bars * bar_duration,
                       static_cast<long long>(bars) * pn, std::move(grouping)};
}

void mix_count_in(const Work& work, const EmitClick& emit) {
    // The count-in is heard only when the work's first beat is.
    if (!click_is_heard(count_in_click_mode(work))) return;
    const std::optional<CountInPlan> plan = count_in_plan(work);
    if (!plan) return;
    const int pn = plan->pn;
    const int m = plan->grouping.main_beats_per_bar;
    const int bars = work.count_in_bars;
    for (long long i = 0; i < plan->steps; ++i) {
        std::optional<ClickKind> click;
        // Main-beat steps count down: to_go is the number of main beats left, including this one,
        // out of bars times m. The step where it reaches 1 gives the final click, and a bar's
        // first main beat gives the downbeat click. Other steps are subdivisions.
        if (const std::optional<int> j = plan->grouping.main_beat_index(static_cast<int>(i % pn))) {
            const long long to_go = static_cast<long long>(bars) * m - ((i / pn) * m + *j);
            if (to_go > 0) {
                click = to_go == 1 ? ClickKind::pre_roll_final
                        : *j == 0  ? ClickKind::pre_roll_downbeat
                                   : ClickKind::pre_roll_weak;
            }
        } else if (work.enable_subdivisions) {
            click = ClickKind::subdivision;
        }
        // Step i falls at start + i·u; with a start of 6.0 s and u of 0.5 s, step 3 sounds at 7.5
        // s.
        if (click) emit(*click, plan->start + static_cast<double>(i) * plan->u);
    }
}

double metronome_volume_of(const ojson& audio_params) {
    double volume = 0.6;
    if (audio_params.is_object()) {
        auto it = audio_params.find("metronome_volume");
        // A missing key, a value that is not a number, or params that are not an object all keep
        // the default of 0.6.
        if (it != audio_params.end() && it->is_number()) volume = it->get<double>();
    }
    return volume;
}

void for_each_click(const Beatmap& beatmap_data, const EmitClick& emit) {
    // Clicks come in work order, with beats before the count-in, not in time order; the
    // whole-track mix does not depend on order, and ClickStream sorts them.
    for (const Work& work : beatmap_data.works) {
        mix_work_beats(work, emit);
        mix_count_in(work, emit);
    }
}

}  // namespace

ClickTones::ClickTones(double volume, int sample_rate) {
    static constexpr double FREQUENCIES[] = {STRONG_CLICK_FREQ,      WEAK_CLICK_FREQ,
                                             PRE_ROLL_DOWNBEAT_FREQ, PRE_ROLL_WEAK_FREQ,
                                             PRE_ROLL_FINAL_FREQ,    SUBDIVISION_CLICK_FREQ};
    // The frequency list follows the ClickKind order, since of() indexes tones by the enum's
    // value.
    for (size_t k = 0; k < tones.size(); ++k) {
        tones[k] = _generate_tone(FREQUENCIES[k], CLICK_DURATION_MS, volume, sample_rate);
    }
}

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
    // Cut at the track's end: a tone of L frames placed at length - 100 adds only its first 100
    // frames.
    const int64_t frames = std::min(click.frame_count(), length - position);
    float* out = track.samples.data() + 2 * position;
    for (int64_t i = 0; i < 2 * frames; ++i) out[i] += click.samples[static_cast<size_t>(i)];
}

StereoTrack _generate_metronome_audio_track(const Beatmap& beatmap_data, double total_duration_s,
                                            const ojson& audio_params) {
    log("🎵 Generando pista de audio del metrónomo...");
    const double volume = metronome_volume_of(audio_params);
    log("   -> Generando tonos de clic...");
    const ClickTones clicks(volume, SAMPLE_RATE);

    StereoTrack track;
    const double frames = std::trunc(total_duration_s * SAMPLE_RATE);
    // A zero or negative duration leaves the track empty, so _mix_at then drops every click.
    if (frames > 0) track.samples.assign(static_cast<size_t>(frames) * 2, 0.0f);

    // The user's click offset moves every click, as in the player.
    const double offset_s = click_offset_s(audio_params);
    for_each_click(beatmap_data, [&](ClickKind kind, double time_s) {
        // A negative offset can pull a click before frame 0, where _mix_at drops it whole.
        _mix_at(track, clicks.of(kind), position_of(time_s + offset_s));
    });
    log("✅ Pista de metrónomo generada.");
    return track;
}

ClickStream::ClickStream(const Beatmap& beatmap_data, const ojson& audio_params, int sample_rate,
                         bool clip_at_video_start)
    : tones_(metronome_volume_of(audio_params), sample_rate) {
    for_each_click(beatmap_data, [&](ClickKind kind, double time_s) {
        const auto position = static_cast<int64_t>(std::trunc(time_s * sample_rate));
        // Clicks truncated to a negative position come before the video; they are kept only when
        // clipping is off.
        if (position >= 0 || !clip_at_video_start) clicks_.push_back({position, kind});
    });
    std::stable_sort(clicks_.begin(), clicks_.end(),
                     [](const Placed& a, const Placed& b) { return a.position < b.position; });
    log("🎵 Pista de metrónomo preparada: " + std::to_string(clicks_.size()) + " clics.");
}

void ClickStream::add_block(int64_t start, int frames, float* block) {
    const int64_t end = start + frames;
    // Clicks that ended before this block are never needed again.
    while (first_ < clicks_.size() &&
           clicks_[first_].position + tones_.of(clicks_[first_].kind).frame_count() <= start) {
        ++first_;
    }
    for (size_t k = first_; k < clicks_.size() && clicks_[k].position < end; ++k) {
        const StereoTrack& tone = tones_.of(clicks_[k].kind);
        // This is the click's overlap with the block. For a block covering 1000..1511 and a click
        // at 1400, the click's first 112 frames go to block offsets 400..511, and the next block
        // gets the rest.
        const int64_t from = std::max(start, clicks_[k].position);
        const int64_t to = std::min(end, clicks_[k].position + tone.frame_count());
        for (int64_t p = from; p < to; ++p) {
            const size_t src = static_cast<size_t>(p - clicks_[k].position) * 2;
            block[2 * (p - start)] += tone.samples[src];
            block[2 * (p - start) + 1] += tone.samples[src + 1];
        }
    }
}

StereoTrack render_click_window(const Beatmap& beatmap_data, const ClickWindow& window,
                                const ojson& audio_params) {
    StereoTrack track;
    if (window.frame_count <= 0) return track;
    track.samples.assign(static_cast<size_t>(window.frame_count) * 2, 0.0f);
    // The export's own click stream, read over this stretch: one rule for where a click falls.
    ClickStream stream(beatmap_data, audio_params, window.sample_rate, window.clip_at_video_start);
    for (int64_t done = 0; done < window.frame_count;) {
        // Blocks of at most 1<<20 frames keep the count within int; 3,000,000 frames go as
        // 1048576, 1048576 and 902848.
        const int frames = static_cast<int>(std::min<int64_t>(window.frame_count - done, 1 << 20));
        stream.add_block(window.first_sample + done, frames, track.samples.data() + 2 * done);
        done += frames;
    }
    return track;
}

std::optional<double> first_count_in_click_s(const Work& work) {
    const std::optional<CountInPlan> plan = count_in_plan(work);
    // Zero count-in bars give zero steps, and so no click.
    if (!plan || plan->steps <= 0) return std::nullopt;
    return plan->start;
}

}  // namespace tactline
