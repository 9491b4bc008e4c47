/*
 * Reads cue entries tolerantly and works out what the sequence editor needs, with no widgets
 * involved. Field readers fall back on missing or mistyped values. Start times become seconds
 * through the project's timecode; these seconds order the list, and adding a work's duration,
 * cached per file, gives each cue's end. check_cue_edit validates the typed start and
 * click-pattern lines before they are applied. flag_sequence resets each cue's is_overlapped and
 * overlap_reason and recomputes them in three passes (missing file, outside the video, then
 * overlap with the cue before it in start order), and a cue flagged by an earlier pass is skipped
 * by later ones.
 */
#include "editor/sequence_rules.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <regex>
#include <utility>

#include "model/cue_manager.h"
#include "model/limits.h"
#include "model/settings.h"
#include "model/text_utils.h"
#include "model/time_utils.h"

namespace tactline {
namespace {

// A missing start is keyed by the highest two-digit timecode when cues are ordered.
constexpr const char* MISSING_START_SORT_KEY = "99:99:99:99";
constexpr const char* DEFAULT_START = "00:00:00:00";

// Null for a non-object entry or an absent key, so every reader below treats both cases as
// missing.
const ojson* field(const ojson& entry, const char* key) {
    if (!entry.is_object()) return nullptr;
    auto it = entry.find(key);
    return it == entry.end() ? nullptr : &*it;
}

double start_seconds(const ojson& entry, const TimecodeFormat& frame_rate) {
    return smpte_to_seconds(cue_start_text(entry, DEFAULT_START), frame_rate);
}

// Pattern numbers may be typed as large as the user likes; an overflowing sum
// cannot match a one- or two-digit numerator, so it is only shown.
std::string sum_text(const std::vector<long long>& numbers, bool* overflow) {
    // __builtin_add_overflow stores the wrapped sum and reports overflow; once set, the flag stays
    // set, and the text is rebuilt from a long double sum instead. {2, 2, 3} gives "7".
    long long sum = 0;
    *overflow = false;
    for (long long n : numbers) {
        if (__builtin_add_overflow(sum, n, &sum)) *overflow = true;
    }
    if (!*overflow) return std::to_string(sum);
    long double wide = 0;
    for (long long n : numbers) wide += static_cast<long double>(n);
    return format_text("%.0Lf", wide);
}

// Checks one "TS: n, n, ..." line. The first error found ends the line, and only a valid line is
// stored in click_patterns. Example: "7/8: 2, 2, 3" sums to 7 and is stored as "2, 2, 3" under
// "7/8".
void check_pattern_line(int line_number, std::string_view line, CueEditCheck& out) {
    const std::string n = std::to_string(line_number);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        out.errors.push_back("Click Pattern (line " + n + "): Missing ':' separator.");
        return;
    }
    const std::string ts(trim_blanks(line.substr(0, colon)));
    const std::string_view pattern = trim_blanks(line.substr(colon + 1));
    static const std::regex ts_form(R"(^[0-9]{1,2}/[0-9]{1,2}$)");
    if (!std::regex_match(ts, ts_form)) {
        out.errors.push_back("Click Pattern (line " + n + "): Invalid time signature format '" +
                             ts + "'.");
        return;
    }
    std::vector<std::string> parts;
    for (std::string_view part : split_text(pattern, ',')) {
        part = trim_blanks(part);
        if (!part.empty()) parts.emplace_back(part);
    }
    // A line with nothing after the colon is neither an error nor stored.
    if (parts.empty()) return;
    std::vector<long long> numbers;
    for (const std::string& part : parts) {
        auto value = parse_whole_number(part);
        if (!value) {
            out.errors.push_back("Click Pattern (line " + n + "): Pattern for " + ts +
                                 " contains non-numeric characters.");
            return;
        }
        numbers.push_back(*value);
    }
    // The regex guarantees one or two digits before '/', so stoll cannot fail here.
    const long long numerator = std::stoll(ts.substr(0, ts.find('/')));
    bool overflow = false;
    const std::string sum = sum_text(numbers, &overflow);
    // Compared as text: a numerator typed "07" still matches a sum of 7, because both sides print
    // as "7".
    if (overflow || std::to_string(numerator) != sum) {
        out.errors.push_back("Click Pattern (line " + n + "): For " + ts + ", pattern sum (" + sum +
                             ") does not match numerator (" + std::to_string(numerator) + ").");
        return;
    }
    std::string joined;
    // Parts are rejoined with ", ", so "2,2 ,3" is stored as "2, 2, 3".
    for (size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
    // Assigning an existing key keeps its first position in the ordered map.
    out.click_patterns[ts] = joined;
}

}  // namespace

std::string cue_start_text(const ojson& entry, const std::string& fallback) {
    const ojson* v = field(entry, "start_time_smpte");
    if (!v) return fallback;
    // A non-text value such as a number is returned as its compact JSON text rather than dropped.
    return v->is_string() ? v->get<std::string>() : dump_json_compact(*v);
}

long long cue_whole(const ojson& entry, const char* key, long long fallback) {
    const ojson* v = field(entry, key);
    if (!v) return fallback;
    if (v->is_number_integer()) return v->get<long long>();
    // Reals are clamped to ±1e15 before the cast to keep it within long long. The cast truncates
    // toward zero, so 2.9 gives 2 and -2.9 gives -2; NaN and infinities give the fallback.
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d)) return fallback;
        return static_cast<long long>(std::clamp(d, -1e15, 1e15));
    }
    return fallback;
}

bool cue_flag(const ojson& entry, const char* key, bool fallback) {
    const ojson* v = field(entry, key);
    // Only a JSON boolean counts; 1 or "true" give the fallback.
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

ojson cue_click_patterns(const ojson& entry) {
    const ojson* v = field(entry, "click_patterns");
    return v && v->is_object() ? *v : ojson::object();
}

double editor_frame_rate(const ojson& settings) {
    return settings_frame_rate(settings).value_or(24.0);
}

double editor_timecode_offset_s(const ojson& settings, const TimecodeFormat& frame_rate) {
    return timecode_origin_of(settings, frame_rate).offset_s();
}

TimecodeFormat editor_timecode(const ojson& settings) {
    return settings_timecode_format(settings, 24.0);
}

double cue_sort_seconds(const ojson& entry, const TimecodeFormat& frame_rate) {
    return smpte_to_seconds(cue_start_text(entry, MISSING_START_SORT_KEY), frame_rate);
}

void sort_cues_by_start(ojson& cues, const TimecodeFormat& frame_rate) {
    if (!cues.is_array()) return;
    // Entries are moved out with their keys and rebuilt into a new array. The stable sort keeps
    // cues with equal starts in their stored order.
    std::vector<std::pair<double, ojson>> keyed;
    keyed.reserve(cues.size());
    for (ojson& entry : cues)
        keyed.emplace_back(cue_sort_seconds(entry, frame_rate), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    ojson sorted = ojson::array();
    for (auto& [key, entry] : keyed) sorted.push_back(std::move(entry));
    cues = std::move(sorted);
}

double PlacedDurationCache::duration_s(const std::string& file_name, const MidiInspector& analysis,
                                       const ojson& entry) {
    // The key is [extra_end_bars, click_patterns], with null for each one that is absent. The
    // cached duration is reused only while both match the entry's current values.
    ojson key = ojson::array();
    for (const char* field_name : {"extra_end_bars", "click_patterns"}) {
        const ojson* v = field(entry, field_name);
        key.push_back(v ? *v : ojson());
    }
    auto it = items_.find(file_name);
    if (it != items_.end() && it->second.key == key) return it->second.duration_s;
    const double duration = cue_work_data(analysis, entry).duration_seconds;
    // There is one item per file name, so an entry of the same file with other settings replaces
    // it and each switch between the two recomputes.
    items_[file_name] = {std::move(key), duration};
    return duration;
}

std::optional<double> cue_end_time_s(const ojson& entry, const MidiInspector* analysis,
                                     const TimecodeFormat& frame_rate, PlacedDurationCache* cache) {
    // Also nullopt when the frame rate is zero, negative or NaN, all of which the negated
    // comparison catches.
    if (!analysis || !(frame_rate.frame_rate > 0)) return std::nullopt;
    const double duration = cache ? cache->duration_s(cue_file_name(entry), *analysis, entry)
                                  : cue_work_data(*analysis, entry).duration_seconds;
    return start_seconds(entry, frame_rate) + duration;
}

std::string end_time_text(const std::optional<double>& seconds, const TimecodeFormat& frame_rate) {
    if (!seconds) return UNKNOWN_END_TIME;
    if (frame_rate.pulled_down()) return smpte_whole_frames(*seconds, frame_rate);
    return MidiInspector::_seconds_to_smpte(*seconds, frame_rate.frame_rate);
}

CueEditCheck check_cue_edit(const std::string& start_text, const std::string& patterns_text,
                            const std::optional<TimecodeFormat>& timecode) {
    CueEditCheck out;
    out.start_time = std::string(trim_blanks(start_text));
    // HH:MM:SS:FF with an optional two-digit ".ss" subframe; under drop-frame counting, ';' is
    // also accepted before the frames.
    static const std::regex start_form(R"(^[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{2}(\.([0-9]{2}))?$)");
    static const std::regex drop_form(R"(^[0-9]{2}:[0-9]{2}:[0-9]{2}[:;][0-9]{2}(\.([0-9]{2}))?$)");
    const bool drops = timecode && timecode->drops();
    std::smatch m;
    if (!std::regex_match(out.start_time, m, drops ? drop_form : start_form)) {
        out.errors.push_back("Start Time '" + out.start_time +
                             "' is not in a valid HH:MM:SS:FF or HH:MM:SS:FF.sbff format.");
    } else if (m[2].matched) {
        // Subframes run from 00 to 79, so "01:00:00:00.80" is rejected.
        const int subframe = std::stoi(m[2].str());
        if (subframe > 79) {
            out.errors.push_back("Subframe value (" + std::to_string(subframe) +
                                 ") must be between 00 and 79.");
        }
    }
    // The range check runs only on a start whose form passed, so one bad start gives one error.
    if (timecode && out.errors.empty()) {
        if (auto error = timecode_text_error(out.start_time, *timecode, "Start Time")) {
            out.errors.push_back(*error);
        }
    }
    const std::string_view patterns = trim_blanks(patterns_text);
    if (!patterns.empty()) {
        int line_number = 0;
        for (std::string_view line : split_text(patterns, '\n')) {
            // Counted before blank lines are skipped, so blank lines still count toward the
            // numbers in error messages.
            ++line_number;
            line = trim_blanks(line);
            if (line.empty()) continue;
            check_pattern_line(line_number, line, out);
        }
    }
    return out;
}

std::string cue_edit_error_text(const std::vector<std::string>& errors) {
    std::string text = "Please fix the following errors before applying:\n";
    for (const std::string& e : errors) text += "\n\u2022 " + e;
    return text;
}

void flag_sequence(ojson& cues, const SequenceCheckInputs& in) {
    if (!cues.is_array()) return;
    static const ojson no_settings = ojson::object();
    // Without settings an empty object is used, so the timecode takes the 24 fps default that
    // editor_timecode passes.
    const ojson& settings = in.settings ? *in.settings : no_settings;
    const TimecodeFormat fps = editor_timecode(settings);
    const double offset = editor_timecode_offset_s(settings, fps);

    auto flag = [](ojson& entry, const std::string& reason) {
        entry["is_overlapped"] = true;
        entry["overlap_reason"] = reason;
    };
    for (ojson& entry : cues) {
        // An entry that is not an object cannot carry flags; it is left as it is.
        if (!entry.is_object()) continue;
        // Every object entry starts unflagged, so flags from an earlier run never survive.
        entry["is_overlapped"] = false;
        entry["overlap_reason"] = "";
    }

    if (in.file_missing) {
        for (ojson& entry : cues) {
            if (!entry.is_object()) continue;
            const std::string name = cue_file_name(entry);
            if (!name.empty() && in.file_missing(name)) flag(entry, file_missing_reason(name));
        }
    }
    // A video duration of zero or less skips the bounds check entirely.
    if (in.video_duration_s > 0) {
        for (ojson& entry : cues) {
            if (!entry.is_object() || cue_flag(entry, "is_overlapped", false)) continue;
            const double display_time = start_seconds(entry, fps);
            // Offset is display time minus video time. With a 3600 s offset, a start of
            // 00:59:59:00 lies at -1 s of video and is flagged as starting before the video.
            const double video_time = display_time - offset;
            // Reasons speak the project's timecode: what the user typed and sees.
            const std::string shown = display_time < 0.0 ? format_text("%.2fs", display_time)
                                                         : smpte_whole_frames(display_time, fps);
            // A start up to 10 ms before the video's first instant is still accepted; the end
            // bound has no such tolerance.
            if (video_time < -0.01) {
                flag(entry, "Disabled: Starts before the video begins (at " + shown + ")");
            } else if (video_time >= in.video_duration_s) {
                flag(entry, "Disabled: Starts after the video ends (at " + shown + ")");
            }
        }
    }

    // Overlaps are judged in start order without reordering the array: order holds indices sorted
    // by key, stable for equal starts.
    std::vector<size_t> order(cues.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::vector<double> keys;
    for (const ojson& entry : cues) keys.push_back(cue_sort_seconds(entry, fps));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys[a] < keys[b]; });

    for (size_t i = 1; i < order.size(); ++i) {
        const ojson& previous = cues[order[i - 1]];
        ojson& current = cues[order[i]];
        if (!current.is_object()) continue;
        // A flagged cue neither causes an overlap nor receives one. When the previous cue is
        // flagged, the current cue is compared with nothing.
        if (cue_flag(previous, "is_overlapped", false) || cue_flag(current, "is_overlapped", false))
            continue;
        const std::string prev_name = cue_file_name(previous);
        const MidiInspector* analysis = nullptr;
        if (in.analyses) {
            auto it = in.analyses->find(prev_name);
            if (it != in.analyses->end()) analysis = it->second.get();
        }
        const std::optional<double> end = cue_end_time_s(previous, analysis, fps, in.durations);
        // Without an analysis for the previous file its end is unknown, and the pair is not
        // judged.
        if (!end) continue;
        const double previous_end = *end;
        const double current_start = start_seconds(current, fps);
        // Example: the previous cue ends at 12.50 s and the current starts at 12.00 s, so the
        // current is flagged "by 0.50s". Starting exactly at the previous end is not an overlap.
        if (current_start < previous_end) {
            flag(current, format_text("Disabled due to overlap with '%s' by %.2fs",
                                      strip_last_extension(prev_name).c_str(),
                                      previous_end - current_start));
        }
    }
}

Work editor_work_record(const MidiInspector& analysis, const std::string& file_name,
                        const ojson& cue_entry) {
    const ojson patterns = cue_click_patterns(cue_entry);
    return analysis.generar_work_data(strip_last_extension(file_name), &patterns, true, true, 0);
}

std::optional<std::string> cue_start_warning(const ojson& entry, const TimecodeFormat& frame_rate) {
    const std::string start = cue_start_text(entry, DEFAULT_START);
    const auto broken = timecode_range_error(start, frame_rate);
    if (!broken) return std::nullopt;
    return "Start " + start + " breaks the timecode's rules (" + *broken + "); it is read as " +
           smpte_whole_frames(start_seconds(entry, frame_rate), frame_rate);
}

CueTableRow cue_table_row(const ojson& entry, const MidiInspector* analysis,
                          const TimecodeFormat& frame_rate, PlacedDurationCache* durations) {
    CueTableRow row;
    // Kept when the entry is not an object or its file_name is missing or not text.
    row.file_name = "Invalid Entry";
    if (entry.is_object()) {
        auto it = entry.find("file_name");
        if (it != entry.end() && it->is_string()) row.file_name = it->get<std::string>();
    }
    row.start = cue_start_text(entry, "00:00:00:00");
    row.start_warning = cue_start_warning(entry, frame_rate);
    row.end_s = cue_end_time_s(entry, analysis, frame_rate, durations);
    row.end = end_time_text(row.end_s, frame_rate);
    row.warnings = cue_limit_warnings(entry, frame_rate.frame_rate);
    return row;
}

std::string cue_overlap_reason(const ojson& entry, const std::string& fallback) {
    if (!entry.is_object()) return fallback;
    auto it = entry.find("overlap_reason");
    return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string file_missing_reason(const std::string& file_name) {
    return "File missing: '" + file_name + "' is not in the project folder";
}

std::string cue_flag_tooltip(const std::string& reason) { return "Error: " + reason; }

}  // namespace tactline
