/*
 * Works out how a count-in bar's units group into main beats. click_pattern_for reads a meter's
 * grouping from the click-pattern JSON, count_in_grouping turns that pattern or the meter into a
 * CountInGrouping, and main_beat_index answers, unit by unit, whether a main beat starts there.
 * first_beat_gap supplies the length of one unit in seconds.
 */
#include "click/count_in_grouping.h"

#include <string>

#include "model/text_utils.h"

namespace tactline {

std::optional<std::vector<long long>> click_pattern_for(const ojson& click_patterns, int numerator,
                                                        int denominator) {
    if (!click_patterns.is_object()) return std::nullopt;
    const std::string key = std::to_string(numerator) + "/" + std::to_string(denominator);
    auto it = click_patterns.find(key);
    if (it == click_patterns.end() || !it->is_string()) return std::nullopt;
    const std::string text = it->get<std::string>();
    std::vector<long long> groups;
    long long sum = 0;
    for (std::string_view part : split_text(text, ',')) {
        part = trim_blanks(part);
        if (part.empty()) continue;
        const std::optional<long long> n = parse_whole_number(part);
        // A single bad part rejects the whole pattern, not just that part.
        if (!n) return std::nullopt;
        groups.push_back(*n);
        sum += *n;
    }
    // For 7/8, "3,2,2" sums to 7 and is used, while "3,3" is rejected; a text made only of blanks
    // and commas is rejected too.
    if (groups.empty() || sum != numerator) return std::nullopt;
    return groups;
}

CountInGrouping count_in_grouping(int numerator, int denominator,
                                  std::optional<std::vector<long long>> pattern) {
    CountInGrouping grouping;
    grouping.units_per_bar = numerator;
    if (pattern) {
        grouping.pattern = std::move(*pattern);
        grouping.main_beats_per_bar = static_cast<int>(grouping.pattern.size());
    } else if ((denominator == 8 || denominator == 16) &&
               (numerator == 6 || numerator == 9 || numerator == 12)) {
        // 6/8 gives 2 main beats, 9/8 gives 3 and 12/16 gives 4.
        grouping.main_beats_per_bar = numerator / 3;
    } else {
        grouping.main_beats_per_bar = numerator;
    }
    return grouping;
}

std::optional<int> CountInGrouping::main_beat_index(int position) const {
    if (!pattern.empty()) {
        // Group starts: 0, p1, p1 + p2, ... (the last group starts no later one).
        long long start = 0;
        for (size_t i = 0; i < pattern.size(); ++i) {
            // For the pattern 3,2,2 the groups start at 0, 3 and 5, so position 5 gives index 2
            // and position 4 gives nullopt.
            if (position == start) return static_cast<int>(i);
            start += pattern[i];
        }
        return std::nullopt;
    }
    // Each main beat spans g units: 6/8 has g = 3, so positions 0 and 3 give 0 and 1. When
    // main_beats_per_bar is 0, g falls back to 1 so that nothing is divided by zero.
    const int g = main_beats_per_bar > 0 ? units_per_bar / main_beats_per_bar : 1;
    if (position % g != 0) return std::nullopt;
    return position / g;
}

std::optional<double> first_beat_gap(const Work& work) {
    const Beat* first = nullptr;
    // The two beats are searched across bars, so when the first bar holds only one beat, the
    // second beat comes from the next bar.
    for (const Bar& bar : work.bars) {
        for (const Beat& beat : bar.beats) {
            if (!first) {
                first = &beat;
                continue;
            }
            return beat.time_s - first->time_s;
        }
    }
    return std::nullopt;
}

}  // namespace tactline
