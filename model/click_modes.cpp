/*
 * Maps click modes to their stored names and shown labels, recognises `Click:` marker texts, and
 * works out which mode is in force at a time in a work. click_mode_at starts from the work's cue
 * mode and lets each recognised marker override it once the marker's start beat is at or before
 * the time. The count-in and heard-beat helpers are built on that lookup.
 */
#include "model/click_modes.h"

#include "model/text_utils.h"

namespace tactline {
namespace {

// Tolerance so that a beat and a marker at the same time, up to rounding, count as at or before
// each other.
constexpr double TIME_SLACK_S = 1e-9;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    // Only blanks and tabs are trimmed; an all-blank text gives an empty view.
    return text.substr(first, last - first + 1);
}

// The text after "click:" when the text starts with it (any case).
std::optional<std::string_view> after_click_prefix(const std::string& text) {
    const std::string_view view(text);
    const std::string_view lead = trimmed(view);
    // The length check keeps substr inside the text. "  Click : Visual" fails, because of the
    // blank before the colon.
    if (lead.size() < 6 || ascii_lower(lead.substr(0, 6)) != "click:") return std::nullopt;
    return trimmed(lead.substr(6));
}

// Where a marker's mode starts: the last main beat of its bar at or before it.
double mode_start_s(const Bar& bar, const MarkerEntry& marker) {
    double start = marker.time_s;
    for (const Beat& beat : bar.beats) {
        // Beats are taken in time order. With main beats at 0 and 1.0 s, a subdivision at 0.5 and
        // a marker at 0.7, the loop keeps 0 and stops at 1.0.
        if (beat.time_s > marker.time_s + TIME_SLACK_S) break;
        if (beat.is_main_beat) start = beat.time_s;
    }
    return start;
}

struct ModeNames {
    ClickMode mode;
    const char* name;
    const char* label;
};

constexpr ModeNames MODE_NAMES[] = {{ClickMode::audio, "audio", "Audio"},
                                    {ClickMode::visual, "visual", "Visual"},
                                    {ClickMode::both, "both", "Both"},
                                    {ClickMode::tacet, "tacet", "Tacet"}};

const ModeNames& names_of(ClickMode mode) {
    for (const ModeNames& names : MODE_NAMES) {
        if (names.mode == mode) return names;
    }
    // A value outside the table gets the audio names.
    return MODE_NAMES[0];
}

}  // namespace

const char* click_mode_name(ClickMode mode) { return names_of(mode).name; }

const char* click_mode_label(ClickMode mode) { return names_of(mode).label; }

std::optional<ClickMode> click_mode_from_name(std::string_view text) {
    const std::string lower = ascii_lower(trimmed(text));
    for (ClickMode mode : ALL_CLICK_MODES) {
        if (lower == click_mode_name(mode)) return mode;
    }
    return std::nullopt;
}

std::string click_mode_marker_text(ClickMode mode) {
    return std::string("Click:") + click_mode_label(mode);
}

std::optional<ClickMode> click_mode_marker(const std::string& text) {
    const std::optional<std::string_view> rest = after_click_prefix(text);
    if (!rest) return std::nullopt;
    return click_mode_from_name(*rest);
}

std::optional<std::string> click_mode_marker_warning(const std::string& text) {
    // Warns only for a text that has the prefix but no valid mode, such as "Click:Loud".
    if (!after_click_prefix(text) || click_mode_marker(text)) return std::nullopt;
    return text + ": the click mode is Visual, Audio, Both or Tacet; the marker is ignored";
}

ClickMode cue_click_mode(const ojson& entry) {
    if (!entry.is_object()) return ClickMode::audio;
    const auto it = entry.find("click_mode");
    if (it == entry.end() || !it->is_string()) return ClickMode::audio;
    return click_mode_from_name(it->get<std::string>()).value_or(ClickMode::audio);
}

ClickMode click_mode_at(const Work& work, double time_s) {
    ClickMode mode = work.click_mode;
    for (const Bar& bar : work.bars) {
        for (const MarkerEntry& marker : bar.markers) {
            const std::optional<ClickMode> set = click_mode_marker(marker.text);
            // Markers are visited in bar order and then stored order, and the last matching one
            // wins, so a time after two markers takes the later marker's mode.
            if (set && mode_start_s(bar, marker) <= time_s + TIME_SLACK_S) mode = *set;
        }
    }
    return mode;
}

ClickMode count_in_click_mode(const Work& work) {
    for (const Bar& bar : work.bars) {
        // The first bar with beats gives the count-in's time; a work with no beats keeps its cue
        // mode.
        if (!bar.beats.empty()) return click_mode_at(work, bar.beats.front().time_s);
    }
    return work.click_mode;
}

std::vector<Beat> heard_beats(const Work* work) {
    std::vector<Beat> beats;
    if (!work) return beats;
    for (const Bar& bar : work->bars) {
        for (const Beat& beat : bar.beats) {
            // Each beat rescans every marker of the work through click_mode_at.
            if (click_is_heard(click_mode_at(*work, beat.time_s))) beats.push_back(beat);
        }
    }
    return beats;
}

}  // namespace tactline
