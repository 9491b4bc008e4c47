/*
 * Fits a steady tempo to a list of hit times. tempo_search_problem refuses searches that cannot
 * run, and find_tempo then scores every tempo from candidate_tempi by how closely the hits fall on
 * main beats counted from `start_s`. It keeps the best `limit` tempi, ranked by better, and gives
 * each hit's bar, beat and frames off. Hits come from a cue's markers (cue_hit_times), from typed
 * timecodes (parse_hit_timecodes), or from a file read as bare timecodes and otherwise as another
 * tool's spotting list.
 */
#include "model/tempo_finder.h"

#include <algorithm>
#include <cmath>

#include "model/atomic_file.h"
#include "model/interprete_midi.h"
#include "model/spotting_list.h"
#include "model/text_utils.h"

namespace tactline {

namespace {

// `hits` counts hits within half a frame of a main beat and `near` those within two frames. `mean`
// is the average absolute frames off over every hit, close or not.
struct Score {
    double bpm = 0.0;
    int hits = 0;
    int near = 0;
    double mean = 0.0;
};

// Ranking: more hits first, then more near hits, then the smaller mean, then the slower tempo.
// Equal scores compare false both ways, so partial_sort gets a strict weak order.
bool better(const Score& a, const Score& b) {
    if (a.hits != b.hits) return a.hits > b.hits;
    if (a.near != b.near) return a.near > b.near;
    if (a.mean != b.mean) return a.mean < b.mean;
    return a.bpm < b.bpm;
}

// Frames from the nearest main beat, as shown: two decimals, no "-0.00".
double shown_frames_off(double hit_s, double start_s, double beat_s, double fps,
                        long long* beat_index) {
    // k is the nearest main beat. For a hit 2.6 s after the start with 0.5 s beats, k =
    // llround(5.2) = 5, and the 0.1 s left is 2.4 frames at 24 fps.
    const long long k = std::llround((hit_s - start_s) / beat_s);
    if (beat_index) *beat_index = k;
    double frames = std::round((hit_s - (start_s + k * beat_s)) * fps * 100.0) / 100.0;
    // Rounding can give -0.0, and -0.0 == 0.0 holds, so the assignment stores +0.
    if (frames == 0.0) frames = 0.0;
    return frames;
}

Score score_of(const TempoSearch& search, double bpm) {
    const double beat_s = 60.0 / bpm;
    Score score{bpm, 0, 0, 0.0};
    double total = 0.0;
    for (double hit : search.hits_s) {
        const double off =
            std::abs(shown_frames_off(hit, search.start_s, beat_s, search.fps, nullptr));
        // Offsets are already rounded to hundredths, so 0.504 frames counts as a hit.
        if (off <= 0.5) {
            ++score.hits;
        } else if (off <= 2.0) {
            ++score.near;
        }
        total += off;
    }
    score.mean = search.hits_s.empty() ? 0.0 : total / static_cast<double>(search.hits_s.size());
    return score;
}

// The tempi to try, slowest first.
std::vector<double> candidate_tempi(const TempoSearch& search) {
    std::vector<double> tempi;
    // For example, at 24 fps the scale is 11520. From 60 to 200 bpm, e runs from 192 (exactly 60
    // bpm) down to 58 (about 198.6 bpm), so tempi rise. The 1e-9 nudges keep tempi that equal a
    // bound despite division error, and e stays at least 1.
    if (search.eighth_frame_steps) {
        // A frame-click of E eighths of a frame is 60 x fps x 8 / E main beats a minute.
        const double scale = 60.0 * search.fps * 8.0;
        const long long most = static_cast<long long>(std::floor(scale / search.min_bpm + 1e-9));
        const long long least = static_cast<long long>(std::ceil(scale / search.max_bpm - 1e-9));
        for (long long e = most; e >= std::max(1LL, least); --e) {
            tempi.push_back(scale / static_cast<double>(e));
        }
        return tempi;
    }
    // The nudge keeps the top tempo when the range is an exact multiple of the step that the
    // division misses by a hair.
    const long long steps = static_cast<long long>(
        std::floor((search.max_bpm - search.min_bpm) / search.step_bpm + 1e-9));
    tempi.reserve(static_cast<size_t>(steps + 1));
    for (long long i = 0; i <= steps; ++i) {
        // Counted from the minimum, rounded, so 60 + 0.01 x i shows as typed.
        tempi.push_back(std::round((search.min_bpm + i * search.step_bpm) * 1e9) / 1e9);
    }
    return tempi;
}

// Counts without building the list, so tempo_search_problem can refuse a huge search first. For
// frame-click steps it counts every e up to the slowest tempo and ignores `max_bpm`.
long long candidate_count(const TempoSearch& search) {
    if (search.eighth_frame_steps) {
        return static_cast<long long>(60.0 * search.fps * 8.0 / search.min_bpm) + 1;
    }
    return static_cast<long long>((search.max_bpm - search.min_bpm) / search.step_bpm) + 1;
}

}  // namespace

// A meter whose type reads as compound counts its main beats in threes, so 6/8 gives 2 and 12/8
// gives 4. Any other meter counts its numerator.
int main_beats_in_meter(int numerator, int denominator) {
    return MidiInspector::_get_meter_type(numerator, denominator) == "compound" ? numerator / 3
                                                                                : numerator;
}

// Checks run in order and the first failure is returned. The bit test accepts 1, 2, 4 … 64 as
// denominators, since 8 & 7 is 0. The step matters only without frame-click steps. Hits must be
// finite and not before the start.
std::optional<std::string> tempo_search_problem(const TempoSearch& s) {
    auto finite_positive = [](double v) { return v > 0.0 && std::isfinite(v); };
    if (!finite_positive(s.fps) || s.fps > 240.0) {
        return format_text("the frame rate %g is not between 0 and 240", s.fps);
    }
    const bool power_of_two = s.denominator > 0 && (s.denominator & (s.denominator - 1)) == 0;
    if (s.numerator < 1 || s.numerator > 99 || !power_of_two || s.denominator > 64) {
        return format_text("the meter %d/%d is not a meter", s.numerator, s.denominator);
    }
    if (!finite_positive(s.min_bpm) || !finite_positive(s.max_bpm) || s.min_bpm > s.max_bpm ||
        s.max_bpm > 1000.0) {
        return format_text("the tempo range %g-%g is not a range of tempi (0-1000 bpm)", s.min_bpm,
                           s.max_bpm);
    }
    if (!s.eighth_frame_steps && !finite_positive(s.step_bpm)) {
        return format_text("the tempo step %g is not above 0", s.step_bpm);
    }
    if (candidate_count(s) > MAX_TEMPO_CANDIDATES) {
        return format_text("the search would try more than %lld tempi: take a larger step",
                           MAX_TEMPO_CANDIDATES);
    }
    if (s.hits_s.empty()) return std::string("no hits to fit");
    for (double hit : s.hits_s) {
        if (!std::isfinite(hit) || hit < s.start_s) {
            return format_text("a hit lies %.3f s before the start", s.start_s - hit);
        }
    }
    return std::nullopt;
}

std::vector<TempoCandidate> find_tempo(const TempoSearch& search, size_t limit) {
    // Any problem gives no rows rather than an error. A `limit` of 0 keeps every tempo.
    if (tempo_search_problem(search)) return {};
    std::vector<Score> scores;
    for (double bpm : candidate_tempi(search)) scores.push_back(score_of(search, bpm));
    const size_t kept = limit == 0 ? scores.size() : std::min(limit, scores.size());
    // Only the first `kept` scores end up sorted; the rest stay in no set order.
    std::partial_sort(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(kept),
                      scores.end(), better);

    const int main_beats = main_beats_in_meter(search.numerator, search.denominator);
    // A main beat in quarter notes: a quarter in 4/4, a dotted quarter in 6/8.
    const double beat_quarters =
        static_cast<double>(search.numerator) / main_beats * 4.0 / search.denominator;
    std::vector<TempoCandidate> rows;
    rows.reserve(kept);
    for (size_t i = 0; i < kept; ++i) {
        const Score& score = scores[i];
        const double beat_s = 60.0 / score.bpm;
        TempoCandidate row;
        row.bpm = score.bpm;
        // In 6/8, beat_quarters is 6 / 2 × 4 / 8 = 1.5, so 80 main beats a minute is quarter =
        // 120.
        row.quarter_bpm = score.bpm * beat_quarters;
        row.click = frame_click(beat_s, search.fps);
        row.hits = score.hits;
        row.near = score.near;
        row.mean_frames_off = score.mean;
        for (double hit : search.hits_s) {
            long long k = 0;
            HitFit fit;
            fit.time_s = hit;
            fit.frames_off = shown_frames_off(hit, search.start_s, beat_s, search.fps, &k);
            // Hits never precede the start, so k ≥ 0 and division and remainder give 1-based
            // places: in 4/4, k = 5 is bar 2, beat 2.
            fit.bar = k / main_beats + 1;
            fit.beat = static_cast<int>(k % main_beats) + 1;
            fit.hit_class = hit_class_of(fit.frames_off);
            row.fits.push_back(std::move(fit));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<double> cue_hit_times(const Work& work, double start_display_s) {
    std::vector<double> hits;
    for (const Bar& bar : work.bars) {
        for (const MarkerEntry& marker : bar.markers) {
            // Markers at negative times, or whose text is not a hit kind, are skipped. The rest
            // move to display time and are sorted.
            if (marker.time_s < 0.0 || !hit_kind(marker.text)) continue;
            hits.push_back(start_display_s + marker.time_s);
        }
    }
    std::sort(hits.begin(), hits.end());
    return hits;
}

HitList parse_hit_timecodes(const std::string& text, const TimecodeFormat& format) {
    HitList list;
    for (std::string_view line : split_text(text, '\n')) {
        line = trim_blanks(line);
        // A carriage return still at the end after trimming is dropped.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines and lines starting with '#' are skipped. Commas, spaces and tabs separate
        // labels, so one line may hold several.
        if (line.empty() || line.front() == '#') continue;
        std::string token;
        auto take = [&]() -> bool {
            if (token.empty()) return true;
            if (auto error = timecode_text_error(token, format, "Hit")) {
                // The first bad label clears every time already read and ends the parse with its
                // error.
                list = {{}, *error};
                return false;
            }
            list.times_s.push_back(smpte_to_seconds(token, format));
            token.clear();
            return true;
        };
        for (char c : line) {
            if (c == ',' || c == ' ' || c == '\t' || c == '\r') {
                if (!take()) return list;
            } else {
                token += c;
            }
        }
        if (!take()) return list;
    }
    return list;
}

HitList read_hit_timecodes(const std::filesystem::path& file, const TimecodeFormat& format) {
    std::string text;
    std::string error;
    if (!read_file(file, text, &error))
        return {{}, "cannot read '" + file.string() + "': " + error};
    HitList list = parse_hit_timecodes(text, format);
    // Bare timecodes that read are returned as they are; otherwise the file is tried as a spotting
    // list.
    if (list.error.empty()) return list;
    // Not bare timecodes: a spotting list from another tool, its labels read
    // as labels at our rate and then counted as the start is.
    SpottingOptions options;
    options.frame_rate = format.frame_rate;
    options.rate_forced = true;
    const SpottingList spotted = read_spotting_list(std::string_view(text), options);
    // When the spotting reader finds no rows either, the bare-timecode error is kept, prefixed
    // with the file name.
    if (spotted.rows.empty()) {
        list.error = "'" + file.string() + "': " + list.error;
        return list;
    }
    HitList rows;
    for (const SpottingRow& row : spotted.rows) {
        // A label the project's format accepts is counted by that format. One it rejects keeps the
        // seconds the spotting reader worked out at the forced rate.
        rows.times_s.push_back(timecode_text_error(row.timecode, format, "Hit")
                                   ? row.seconds
                                   : smpte_to_seconds(row.timecode, format));
    }
    return rows;
}

}  // namespace tactline
