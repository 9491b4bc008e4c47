#pragma once
// The overlay switches of `overlay_states` that the preferences window lists,
// in the order it lists them; each also defaults to on in the settings record.
#include <array>

namespace tactline {

struct OverlayModule {
    const char* key;
    const char* name;         // the switch's text
    const char* description;  // its tooltip and caption
};

inline constexpr std::array<OverlayModule, 11> OVERLAY_MODULES = {{
    {"title_overlay", "Titles (Current/Next Work)",
     "Shows the title of the current work, and a countdown to the next one."},
    {"preroll_yellow_bar", "Pre-roll Warning (Yellow Bar)",
     "A yellow streamer that warns of an upcoming count-in."},
    {"preroll_green_bar", "Pre-roll Count-in (Green Bar)",
     "A green streamer that swipes during the musical count-in."},
    {"preroll_counter", "Pre-roll Counter",
     "A large numeric 'Bar | Beat' counter during the pre-roll."},
    {"smpte_overlay", "SMPTE Timecode", "Displays the master HH:MM:SS:FF timecode clock."},
    {"counter_overlay", "Measure/Beat Counter", "A large numeric 'Measure | Beat' counter."},
    {"circle_overlay", "Beat Circle (on downbeat)",
     "Flashes a white circle on the first beat of each measure."},
    {"time_signature_overlay", "Time Signature Change (Blue)",
     "A blue streamer bar that warns of a time signature change."},
    {"marker_overlay", "Marker Warning (Purple/White)",
     "Streamers and punches for custom markers embedded in the MIDI files."},
    {"audio_metronome", "Audible Metronome",
     "Enables an audible click for the work and pre-roll count-in."},
    {"bar_swipe_overlay", "Exit Bar (Red)", "A red streamer that indicates the end of the work."},
}};

}  // namespace tactline
