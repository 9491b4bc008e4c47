#pragma once
// What a remote request does to the player, decided from the player's works
// and clock without touching them: a seek target, a transport change, a
// switch, or the reason it cannot be done. The player carries the outcome out
// on its tick.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/beatmap.h"
#include "model/streamer_length.h"
#include "model/time_utils.h"
#include "remote/remote_request.h"

namespace tactline {

struct RemoteContext {
    // Sorted by start time, as the player keeps them.
    const std::vector<std::shared_ptr<const Work>>* works = nullptr;
    double clock_s = 0.0;  // video time
    TimecodeFormat timecode{24.0};
    double timecode_offset_s = 0.0;  // display time minus video time
    double video_duration_s = 0.0;
    SwipeDuration streamer_s{4.0};  // the length of a streamer's sweep
    bool following_time_code = false;
};

struct RemoteOutcome {
    enum class Kind { play, pause, toggle, quit, seek, click, visual_click, refused };
    Kind kind = Kind::refused;
    double time_s = 0.0;             // seek: video time
    bool frame_at_or_after = false;  // seek: a bar's or beat's first frame
    std::optional<bool> roll;        // seek: play (true) or pause (false) after it
    bool on = false;                 // click, visual_click
    std::string error;               // refused: the reason sent back
};

RemoteOutcome resolve_remote_request(const RemoteRequest& request, const RemoteContext& context);

// Where a cue is entered from: its count-in start less one streamer length
// (so its first streamer is seen), not before the video's start.
double cue_entry_time_s(const Work& work, const SwipeDuration& streamer_s);

// The cue number of a work as the cue sheet derives it from its title.
std::string remote_cue_name(const Work* work);

// The cue the position belongs to (the last one entered at or before the
// clock), as `/cue/next` and `/cue/prev` count from it; "" before the first.
std::string remote_cue_at(const RemoteContext& context);

}  // namespace tactline
