/*
 * Turns beatmap timing into the forms a session pack and its windows show: cue numbers from
 * titles, tempos as frame-clicks, feet and frames, hit offsets, marker kinds and Broadcast WAV
 * time references. The tempo helpers chain together. tempo_readout_at picks a work, and
 * tempo_in_force finds the bar and the quarter-note tempo at a video time. main_beat_seconds turns
 * that tempo into one main beat's length, and frame_click expresses it in frames. The only shared
 * state is the regex compiled once in cue_number_from_title.
 */
#include "model/session_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>

#include "model/tempo_in_force.h"
#include "model/text_utils.h"

namespace tactline {

std::string cue_number_from_title(const std::string& title) {
    // Anchored at the title's start, so a cue number later in the title is not found; "12m104a_x"
    // gives "12M104A".
    static const std::regex number(R"(^(\d{1,2})[mM](\d{1,3}[A-Za-z]?))");
    std::smatch match;
    if (!std::regex_search(title, match, number)) return title;
    std::string text = match.str(1) + "M" + match.str(2);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

FrameClick frame_click(double main_beat_s, double fps) {
    const double frames = main_beat_s * fps;
    // The negated test also turns NaN into the empty click {0, 0}, as it does zero, negative and
    // infinite lengths.
    if (!(frames > 0.0) || !std::isfinite(frames)) return {};
    // Rounds to the nearest eighth of a frame: 0.45 s at 24 fps is 10.8 frames, floor(86.4 + 0.5)
    // = 86 eighths, so {10, 6}.
    const long long eighths = static_cast<long long>(std::floor(8.0 * frames + 0.5));
    return {eighths / 8, static_cast<int>(eighths % 8)};
}

std::string frame_click_text(const FrameClick& click) {
    return std::to_string(click.whole) + "-" + std::to_string(click.eighths);
}

double frame_click_bpm(const FrameClick& click, double fps) {
    const double frames = static_cast<double>(click.whole) + click.eighths / 8.0;
    // {12, 0} at 24 fps gives 60 x 24 / 12 = 120 bpm.
    return frames > 0.0 ? 60.0 * fps / frames : 0.0;
}

std::string feet_frames_text(long long frames, long long frames_per_foot) {
    const bool negative = frames < 0;
    // The sign is split off first so feet and frames are both non-negative: -20 frames at 16 per
    // foot reads "-1+04".
    const long long magnitude = negative ? -frames : frames;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%lld+%02lld", negative ? "-" : "",
                  magnitude / frames_per_foot, magnitude % frames_per_foot);
    return buf;
}

long long frames_of(double seconds, double fps) {
    return static_cast<long long>(std::llround(seconds * fps));
}

std::string hit_class_of(double frames_off) {
    const double distance = std::abs(frames_off);
    // Both bounds are inclusive: exactly 0.5 frames is a hit and exactly 2.0 is near.
    if (distance <= 0.5) return "hit";
    if (distance <= 2.0) return "near";
    return "miss";
}

HitDistance hit_distance(double hit_time_s, const Work& work, double fps) {
    double best = std::numeric_limits<double>::infinity();
    for (const Bar& bar : work.bars) {
        for (const Beat& beat : bar.beats) {
            if (!beat.is_main_beat) continue;
            const double off = hit_time_s - beat.time_s;
            // The strict comparison keeps the earlier of two equally distant beats.
            if (std::abs(off) < std::abs(best)) best = off;
        }
    }
    // A work with no main beats reports 0 frames but still a miss.
    if (!std::isfinite(best)) return {0.0, "miss"};
    // Two decimals, as it is shown; the class is judged on the shown value.
    double frames = std::round(best * fps * 100.0) / 100.0;
    if (frames == 0.0) frames = 0.0;  // no "-0.00"
    return {frames, hit_class_of(frames)};
}

std::optional<std::string> hit_kind(const std::string& marker_text) {
    const std::string lower = ascii_lower(marker_text);
    // These are prefix tests on the lower-cased text, so any marker starting with "end" or
    // "start", such as "Ending", is never a hit.
    if (lower.rfind("start", 0) == 0 || lower.rfind("end", 0) == 0 ||
        lower.rfind("click:", 0) == 0) {
        return std::nullopt;
    }
    // The marker language reads streamers first, then flutters, then punches.
    if (lower.find("streamer") != std::string::npos) return "streamer";
    if (lower.find("flutter") != std::string::npos) return "flutter";
    if (lower.find("punch") != std::string::npos) return "punch";
    return "text";
}

int64_t time_reference_samples(double display_s, int sample_rate) {
    // Times before zero clamp to sample 0; 1.5 s at 48000 Hz gives 72000.
    return static_cast<int64_t>(std::llround(std::max(0.0, display_s) * sample_rate));
}

int64_t time_reference_of_label(const std::string& label, const TimecodeFormat& format,
                                int sample_rate) {
    return time_reference_samples(smpte_to_seconds(label, format), sample_rate);
}

std::string compact_timecode(double display_s, const TimecodeFormat& format) {
    std::string text = smpte_whole_frames(display_s, format);
    // Drops every non-digit, so ':' and ';' separators both vanish.
    std::erase_if(text, [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); });
    return text;
}

double main_beat_seconds(double quarter_bpm, const Bar& bar) {
    const auto main_beats = std::count_if(bar.beats.begin(), bar.beats.end(),
                                          [](const Beat& b) { return b.is_main_beat; });
    const int num = bar.time_signature[0];
    const int den = bar.time_signature[1];
    // A missing tempo or an empty meter gives 0 rather than dividing by zero.
    if (!(quarter_bpm > 0.0) || den <= 0 || num <= 0) return 0.0;
    // The length of one denominator unit: at quarter 120 in 6/8 that is 0.5 x 4 / 8 = 0.25 s, so a
    // bar is 1.5 s. With two main beats, each main beat is 0.75 s. With no beat marked main, the
    // numerator is used instead.
    const double unit_s = 60.0 / quarter_bpm * 4.0 / den;
    return unit_s * num / static_cast<double>(main_beats > 0 ? main_beats : num);
}

std::optional<TempoInForce> tempo_in_force(const Work& work, double video_time_s) {
    if (work.bars.empty()) return std::nullopt;
    const Bar* bar = find_current_bar(video_time_s, work.bars);
    // When no current bar is found, the meter comes from the first bar.
    if (!bar) bar = &work.bars.front();
    // Tempo changes carry work-relative times; beats carry video times.
    const double work_time_s = video_time_s - work.start_time_s;
    double bpm = 0.0;
    for (const Bar& b : work.bars) {
        for (const TempoChange& change : b.tempo_changes) {
            // The first change seeds the tempo even if it lies later. After it, each change at or
            // before the work time replaces it, so the last such change in bar order wins.
            if (bpm == 0.0 || change.time_s <= work_time_s) bpm = change.bpm;
        }
    }
    if (bpm == 0.0 && bar->beats.size() >= 2) {
        // No change in the work (cut at a Start marker): read it off the beats.
        const double unit_s = bar->beats[1].time_s - bar->beats[0].time_s;
        // Two adjacent beats are one denominator unit apart: 0.5 s in 4/4 gives 60 / (0.5 x 4 / 4)
        // = 120 quarter bpm.
        if (unit_s > 0.0) bpm = 60.0 / (unit_s * bar->time_signature[1] / 4.0);
    }
    if (!(bpm > 0.0)) return std::nullopt;
    return TempoInForce{bpm, bar};
}

double main_beat_seconds_at(const Work& work, double video_time_s) {
    const auto tempo = tempo_in_force(work, video_time_s);
    return tempo ? main_beat_seconds(tempo->quarter_bpm, *tempo->bar) : 0.0;
}

std::optional<std::string> tempo_readout_at(const Beatmap& beatmap, double video_time_s,
                                            double fps) {
    const Work* work = nullptr;
    for (const Work& candidate : beatmap.works) {
        if (candidate.bars.empty()) continue;
        // With works in start order, this keeps the last work with bars that starts at or before
        // the time. Before every start it keeps the first such work, and it stops at the first
        // later one.
        if (!work || candidate.start_time_s <= video_time_s) work = &candidate;
        if (candidate.start_time_s > video_time_s) break;
    }
    if (!work) return std::nullopt;
    const auto tempo = tempo_in_force(*work, video_time_s);
    if (!tempo) return std::nullopt;
    const double main_beat_s = main_beat_seconds(tempo->quarter_bpm, *tempo->bar);
    return format_text("%.2f bpm · %s", tempo->quarter_bpm,
                       frame_click_text(frame_click(main_beat_s, fps)).c_str());
}

}  // namespace tactline
