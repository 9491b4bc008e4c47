#pragma once
// How the units of a count-in bar group into main beats. Shared by the live
// count-in clicks and the export's click track so that both count alike.
#include <optional>
#include <vector>

#include "model/beatmap.h"

namespace tactline {

// The work's click pattern for the meter numerator/denominator: the groups of
// the "num/den" entry, split at commas, trimmed, empty parts skipped. nullopt
// when there is no entry, a part is not a whole number or the sum is not the
// numerator.
std::optional<std::vector<long long>> click_pattern_for(const ojson& click_patterns, int numerator,
                                                        int denominator);

struct CountInGrouping {
    int units_per_bar = 0;           // the numerator
    std::vector<long long> pattern;  // empty: the meter's own grouping
    int main_beats_per_bar = 0;

    // Index of the main beat that starts at unit `position` (0-based) of a
    // bar, or nullopt when that unit is not a main beat.
    std::optional<int> main_beat_index(int position) const;
};

// Groups of the pattern if there is one; else dotted beats for 6, 9 and 12
// over 8 or 16; else one main beat per unit.
CountInGrouping count_in_grouping(int numerator, int denominator,
                                  std::optional<std::vector<long long>> pattern);

// time_s of the work's second beat minus that of its first (one unit of the
// count-in), or nullopt when the work has fewer than two beats.
std::optional<double> first_beat_gap(const Work& work);

}  // namespace tactline
