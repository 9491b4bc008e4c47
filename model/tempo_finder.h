#pragma once
// The tempo finder: which steady tempo, counted from a downbeat, lands the
// most hits on main beats. Candidates are ranked by hits (within half a frame
// of a main beat), then near misses (within 2 frames), then the mean distance
// in frames; equal ranks keep the slower tempo first.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/session_rules.h"
#include "model/time_utils.h"

namespace tactline {

struct TempoSearch {
    double start_s = 0.0;  // the downbeat of bar 1
    std::vector<double> hits_s;
    int numerator = 4;
    int denominator = 4;
    double min_bpm = 60.0;  // main beats per minute
    double max_bpm = 180.0;
    double step_bpm = 0.01;
    // Instead of `step_bpm`: every tempo whose frame-click is a whole number
    // of eighths of a frame.
    bool eighth_frame_steps = false;
    double fps = 24.0;
};

// Why a search cannot run (a range, step, meter, rate or hit that makes no
// sense, or more tempi than `MAX_TEMPO_CANDIDATES`); nullopt when it can.
inline constexpr long long MAX_TEMPO_CANDIDATES = 1000000;
std::optional<std::string> tempo_search_problem(const TempoSearch& search);

// Main beats in a bar of a meter: dotted beats in 6/8, 9/8, 12/8 (and /16).
int main_beats_in_meter(int numerator, int denominator);

struct HitFit {
    double time_s = 0.0;
    double frames_off = 0.0;  // from the nearest main beat, 2 decimals, positive after it
    long long bar = 1;        // that beat's bar and beat, counted from the start
    int beat = 1;
    std::string hit_class;  // "hit", "near" or "miss"
};

struct TempoCandidate {
    double bpm = 0.0;          // main beats per minute
    double quarter_bpm = 0.0;  // the same in quarter notes, as a workstation takes it
    FrameClick click;
    int hits = 0;
    int near = 0;
    double mean_frames_off = 0.0;
    std::vector<HitFit> fits;  // one per hit, in the order given
};

// The best `limit` candidates (all when 0), best first. Empty when the search
// has a problem.
std::vector<TempoCandidate> find_tempo(const TempoSearch& search, size_t limit = 0);

// The hits among a cue's markers (streamers, punches, flutters, texts; not
// start, end or click modes) at display time, the work's time zero lying at
// `start_display_s`; markers before time zero are left out.
std::vector<double> cue_hit_times(const Work& work, double start_display_s);

// Hits as a person types or pastes them: timecodes separated by commas,
// blanks or line ends; a line starting with '#' is a comment. `error` names
// the first text that is not a timecode (and the list is then empty).
struct HitList {
    std::vector<double> times_s;
    std::string error;
};
HitList parse_hit_timecodes(const std::string& text, const TimecodeFormat& format);
// A file of hits: one timecode a line, or any spotting list the import reads
// (its rows' labels taken as hits, bad rows left out).
HitList read_hit_timecodes(const std::filesystem::path& file, const TimecodeFormat& format);

}  // namespace tactline
