/*
 * Turns a cue's stored count-in and extra-end bars into whole numbers clamped to their ranges,
 * clamps frame rates and times, and lists in words what a stored cue asks that lies outside those
 * limits. stored_whole is the single reader of a stored number. The two cue getters clamp its
 * result, while cue_limit_warnings checks the same unclamped result against the range, so a
 * warning can name both the stored number and the one used.
 */
#include "model/limits.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "model/cue_manager.h"
#include "model/text_utils.h"
#include "model/time_utils.h"

namespace tactline {

namespace {

// The stored whole number of a hand-edited entry, or nothing when it is
// missing or not a number; reals are truncated (and kept inside long long).
std::optional<long long> stored_whole(const ojson& entry, const char* key) {
    if (!entry.is_object()) return std::nullopt;
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_unsigned()) {
        // Unsigned values above 2^62 are capped before the cast so they cannot wrap negative; for
        // example 2^63 becomes 2^62 and is then clamped to 16 for the count-in.
        return static_cast<long long>(std::min<uint64_t>(it->get<uint64_t>(), 1ULL << 62));
    }
    if (it->is_number_integer()) return it->get<long long>();
    const double d = it->get<double>();
    // A NaN counts as no value, so the default is used; converting NaN to an integer would be
    // undefined.
    if (std::isnan(d)) return std::nullopt;
    // Clamping to plus or minus 1e18 keeps the cast inside long long; the cast truncates toward
    // zero, so 3.9 gives 3 and -2.5 gives -2.
    return static_cast<long long>(std::clamp(d, -1e18, 1e18));
}

struct WholeLimit {
    const char* key;
    long long fallback;
    long long min;
    long long max;
};

// The fallbacks apply only when the key is missing or not a number; a present value is clamped,
// never replaced by the fallback.
constexpr WholeLimit COUNT_IN{"count_in_bars", 2, COUNT_IN_BARS_MIN, COUNT_IN_BARS_MAX};
constexpr WholeLimit EXTRA_END{"extra_end_bars", 0, EXTRA_END_BARS_MIN, EXTRA_END_BARS_MAX};

long long limited_whole(const ojson& entry, const WholeLimit& limit) {
    return std::clamp(stored_whole(entry, limit.key).value_or(limit.fallback), limit.min,
                      limit.max);
}

}  // namespace

long long cue_count_in_bars(const ojson& entry) { return limited_whole(entry, COUNT_IN); }
long long cue_extra_end_bars(const ojson& entry) { return limited_whole(entry, EXTRA_END); }

double limited_frame_rate(double frame_rate) {
    // std::clamp returns a NaN unchanged because every comparison with it is false, so NaN is
    // mapped to the minimum rate first.
    if (std::isnan(frame_rate)) return FRAME_RATE_MIN;
    return std::clamp(frame_rate, FRAME_RATE_MIN, FRAME_RATE_MAX);
}

bool time_within_limits(double seconds) {
    return std::isfinite(seconds) && std::fabs(seconds) <= TIME_LIMIT_S;
}

double limited_time(double seconds) {
    // Same NaN guard as above: a NaN time becomes 0 instead of passing through the clamp.
    if (std::isnan(seconds)) return 0.0;
    return std::clamp(seconds, -TIME_LIMIT_S, TIME_LIMIT_S);
}

std::vector<std::string> cue_limit_warnings(const ojson& entry, double frame_rate) {
    std::vector<std::string> warnings;
    for (const WholeLimit& limit : {COUNT_IN, EXTRA_END}) {
        const std::optional<long long> stored = stored_whole(entry, limit.key);
        // Missing or in-range values produce no line; a stored count_in_bars of 20 produces
        // "count_in_bars 20 is outside 0 to 16; 16 is used".
        if (!stored || (*stored >= limit.min && *stored <= limit.max)) continue;
        warnings.push_back(format_text("%s %lld is outside %lld to %lld; %lld is used", limit.key,
                                       *stored, limit.min, limit.max,
                                       std::clamp(*stored, limit.min, limit.max)));
    }
    const std::string name = cue_file_name(entry);
    // An empty name draws no warning here; only a non-empty name that fails the project-folder
    // check does.
    if (!name.empty() && !is_project_file_name(name)) {
        warnings.push_back("file_name '" + name +
                           "' is not a file of the project folder; the cue is skipped");
    }
    if (entry.is_object()) {
        auto start = entry.find("start_time_smpte");
        if (start != entry.end() && start->is_string() &&
            !time_within_limits(smpte_to_seconds(start->get<std::string>(), frame_rate))) {
            warnings.push_back("start_time_smpte '" + start->get<std::string>() +
                               "' is further than 100 hours from 0; 100 hours is used");
        }
    }
    return warnings;
}

}  // namespace tactline
