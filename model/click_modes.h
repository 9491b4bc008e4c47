#pragma once
// Click modes: which beats of a work are heard and which are flashed. A cue
// entry's `click_mode` sets the mode at the work's start; a `Click:Visual`,
// `Click:Audio`, `Click:Both` or `Click:Tacet` marker changes it from that
// marker's beat to the next such marker or the work's end.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/beatmap.h"
#include "model/json_io.h"

namespace tactline {

// The visual click's `animation_params` defaults: a disc at the right of the
// picture, the downbeat red, the other beats white.
inline constexpr double VISUAL_CLICK_POS_X = 1.45;
inline constexpr double VISUAL_CLICK_POS_Y = 0.0;
inline constexpr double VISUAL_CLICK_RADIUS = 0.2;
inline constexpr double VISUAL_CLICK_DURATION_S = 0.1;
inline constexpr const char* VISUAL_CLICK_DOWNBEAT_COLOR = "#FF3030";
inline constexpr const char* VISUAL_CLICK_BEAT_COLOR = "#FFFFFF";

inline constexpr ClickMode ALL_CLICK_MODES[] = {ClickMode::audio, ClickMode::visual,
                                                ClickMode::both, ClickMode::tacet};

// "audio", "visual", "both", "tacet": the cue entry's values.
const char* click_mode_name(ClickMode mode);
// "Audio", "Visual", "Both", "Tacet": as markers and choices show it.
const char* click_mode_label(ClickMode mode);
// A name or label in any letter case; nullopt for anything else.
std::optional<ClickMode> click_mode_from_name(std::string_view text);

// The marker text that sets a mode: "Click:Visual".
std::string click_mode_marker_text(ClickMode mode);
// The mode a marker text sets ("click:" in any case, then a mode, blanks
// allowed around it); nullopt for any other text.
std::optional<ClickMode> click_mode_marker(const std::string& text);
// Said when a text starts like a click-mode marker but names no mode.
std::optional<std::string> click_mode_marker_warning(const std::string& text);

// The cue entry's `click_mode`, audio when absent or unreadable.
ClickMode cue_click_mode(const ojson& entry);

inline bool click_is_heard(ClickMode mode) {
    return mode == ClickMode::audio || mode == ClickMode::both;
}
inline bool click_is_flashed(ClickMode mode) {
    return mode == ClickMode::visual || mode == ClickMode::both;
}

// The mode in force at a beat of the work at `time_s`: a marker counts from
// the last main beat at or before it in its bar.
ClickMode click_mode_at(const Work& work, double time_s);
// The mode of the work's count-in: the one in force at its first beat.
ClickMode count_in_click_mode(const Work& work);
// The work's beats in order without those whose click is silenced.
std::vector<Beat> heard_beats(const Work* work);

}  // namespace tactline
