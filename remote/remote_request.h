#pragma once
// What an OSC message asks of the player, read from its address and
// arguments: the `/tactline/...` addresses and the aliases that musicians'
// controllers already send. Reading never fails silently: an unknown address
// or unusable arguments give the reason, which goes back to the sender.
#include <optional>
#include <string>

#include "remote/osc_packet.h"

namespace tactline {

enum class RemoteAction {
    play,
    pause,
    stop,  // pause, keeping the position
    toggle,
    quit,
    locate_seconds,   // `seconds` of display time
    locate_timecode,  // `text` as the project writes timecode
    locate_bar,       // `bar` and `beat` in the active or next work
    goto_start,       // the video's first frame
    cue,              // `index` (1-based) or `text` (cue number or name)
    cue_next,
    cue_prev,
    cue_restart,
    click,         // `on`
    visual_click,  // `on`
    ping,
    subscribe,  // `port`
    unsubscribe,
};

struct RemoteRequest {
    RemoteAction action = RemoteAction::ping;
    std::string address;  // as received
    double seconds = 0.0;
    std::string text;
    std::optional<int> index;
    int bar = 0;
    std::optional<int> beat;
    std::optional<bool> roll;  // after a locate: play (true) or pause (false)
    bool on = false;
    int port = 0;
};

// Moves the transport or the position: refused while time code drives the clock.
bool moves_transport(RemoteAction action);

// Sample rate of the controllers' `/locate` alias (positions in samples).
inline constexpr double OSC_ALIAS_SAMPLE_RATE = 48000.0;

struct RemoteParse {
    std::optional<RemoteRequest> request;
    // Why the message cannot be carried out; empty with no request for a
    // button's release (`/play 0`), which asks nothing.
    std::string error;
};

RemoteParse parse_remote_message(const OscMessage& message);

}  // namespace tactline
