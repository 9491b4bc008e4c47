/*
 * Turns a parsed remote request into a RemoteOutcome without touching the player; it reads only a
 * copy of the context. resolve_remote_request first refuses anything moves_transport reports while
 * time code is followed, then puts an empty work list in place of a missing one and dispatches.
 * Transport commands become plain kinds. Locates are converted from display to video time and
 * range-checked. Bar locates search the active or next work. Cue commands find an index by number,
 * title or the current cue and seek to that cue's entry time. remote_cue_at uses the same
 * current_cue rule, so the name it reports is the cue that cue_next and cue_prev count from.
 */
#include "playback/remote_actions.h"

#include <algorithm>
#include <cctype>

#include "click/count_in_grouping.h"
#include "model/session_rules.h"

namespace tactline {

namespace {

using Works = std::vector<std::shared_ptr<const Work>>;
using Kind = RemoteOutcome::Kind;

// Leaves kind at its default, refused, so only the reason has to be set; the text is what goes
// back to the remote.
RemoteOutcome refused(std::string why) {
    RemoteOutcome outcome;
    outcome.error = std::move(why);
    return outcome;
}

RemoteOutcome of_kind(Kind kind) {
    RemoteOutcome outcome;
    outcome.kind = kind;
    return outcome;
}

// Only locate_bar passes frame_at_or_after as true; every other seek lands on the exact time.
RemoteOutcome seek_to(double video_s, std::optional<bool> roll, bool frame_at_or_after = false) {
    RemoteOutcome outcome = of_kind(Kind::seek);
    outcome.time_s = video_s;
    outcome.roll = roll;
    outcome.frame_at_or_after = frame_at_or_after;
    return outcome;
}

// The cast to unsigned char keeps bytes above 127 out of tolower's undefined negative range; bytes
// that are not letters stay as they are.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Display time is video time plus the offset: with an offset of 3600 s, a display time of 3605 s
// seeks to video 5 s. The negated test also refuses NaN. A duration of 0 sets no upper bound.
RemoteOutcome locate_display(double display_s, const RemoteRequest& request,
                             const RemoteContext& c) {
    const double video_s = display_s - c.timecode_offset_s;
    if (!(video_s >= 0.0) || (c.video_duration_s > 0.0 && video_s >= c.video_duration_s)) {
        return refused("outside the video");
    }
    return seek_to(video_s, request.roll);
}

// The text is checked first, so smpte_to_seconds only ever sees text that timecode_text_error
// accepted.
RemoteOutcome locate_timecode(const RemoteRequest& request, const RemoteContext& c) {
    if (const auto why = timecode_text_error(request.text, c.timecode, "timecode")) {
        return refused(*why);
    }
    return locate_display(smpte_to_seconds(request.text, c.timecode), request, c);
}

// The active work at the clock, else the next one.
const Work* active_or_next(const Works& works, double t) {
    const Work* next = nullptr;
    for (const auto& work : works) {
        if (work->start_time_s <= t && t < work->end_time_s()) return work.get();
        if (!next && work->start_time_s > t) next = work.get();
    }
    return next;
}

// Only the first bar with a matching bar_number in that one work is searched, and only main beats
// count. The beat defaults to 1. The seek carries no roll and asks for the first frame at or after
// the beat.
RemoteOutcome locate_bar(const RemoteRequest& request, const RemoteContext& c) {
    const Work* work = active_or_next(*c.works, c.clock_s);
    if (!work) return refused("no work at or after the position");
    const int beat_number = request.beat.value_or(1);
    for (const Bar& bar : work->bars) {
        if (bar.bar_number != request.bar) continue;
        for (const Beat& beat : bar.beats) {
            if (beat.is_main_beat && beat.display_beat_in_bar == beat_number) {
                return seek_to(beat.time_s, std::nullopt, true);
            }
        }
        return refused("no beat " + std::to_string(beat_number) + " in bar " +
                       std::to_string(request.bar) + " of " + work->work_title);
    }
    return refused("no bar " + std::to_string(request.bar) + " in " + work->work_title);
}

// Index is 1-based: 0 (or a negative value) wraps to the largest size_t and fails the bound, and
// so does 3 with two works (i = 2). On a duplicate name, the earliest work wins.
std::optional<size_t> find_cue(const RemoteRequest& request, const Works& works) {
    if (request.index) {
        const size_t i = static_cast<size_t>(*request.index) - 1;
        return i < works.size() ? std::optional<size_t>(i) : std::nullopt;
    }
    const std::string wanted = lower(request.text);
    // The cue number first, then the title (the file name without extension).
    for (size_t i = 0; i < works.size(); ++i) {
        if (lower(remote_cue_name(works[i].get())) == wanted) return i;
    }
    for (size_t i = 0; i < works.size(); ++i) {
        if (lower(works[i]->work_title) == wanted) return i;
    }
    return std::nullopt;
}

// The cue the position belongs to: the last one whose entry point is at or
// before the clock.
std::optional<size_t> current_cue(const Works& works, const RemoteContext& c) {
    std::optional<size_t> current;
    const double slack = 0.5 / c.timecode.true_fps();
    for (size_t i = 0; i < works.size(); ++i) {
        if (cue_entry_time_s(*works[i], c.streamer_s) <= c.clock_s + slack) current = i;
    }
    return current;
}

// With no current cue, cue_next goes to the first cue. With the current cue at index 2 of three
// works, cue_next targets 3 and is refused. cue_restart goes to the default branch and seeks to
// the current cue's entry, or to the first cue's.
RemoteOutcome go_to_cue(const RemoteRequest& request, const RemoteContext& c) {
    const Works& works = *c.works;
    if (works.empty()) return refused("no cues");
    std::optional<size_t> target;
    const std::optional<size_t> current = current_cue(works, c);
    switch (request.action) {
        case RemoteAction::cue:
            target = find_cue(request, works);
            if (!target) {
                return refused("no cue " + (request.index ? std::to_string(*request.index)
                                                          : "'" + request.text + "'"));
            }
            break;
        case RemoteAction::cue_next:
            target = current ? *current + 1 : 0;
            if (*target >= works.size()) return refused("no next cue");
            break;
        case RemoteAction::cue_prev:
            if (!current || *current == 0) return refused("no previous cue");
            target = *current - 1;
            break;
        default:
            target = current.value_or(0);
            break;
    }
    return seek_to(cue_entry_time_s(*works[*target], c.streamer_s), request.roll);
}

}  // namespace

// Count-in length is bars × numerator × beat gap. For example, a start of 10 s with one bar of 4/4
// at 0.5 s is 8 s; less a streamer of 4 s, the entry is 4 s. Without a positive first beat gap, no
// count-in is taken off.
double cue_entry_time_s(const Work& work, const SwipeDuration& streamer_s) {
    double start = work.start_time_s;
    if (const std::optional<double> unit = first_beat_gap(work); unit && *unit > 0.0) {
        start -= work.count_in_bars * work.time_signature[0] * *unit;
    }
    // A length in beats is taken at the tempo where the first streamer lands.
    return std::max(0.0, start - streamer_s.seconds_at(&work, start));
}

// A null work gives an empty name.
std::string remote_cue_name(const Work* work) {
    return work ? cue_number_from_title(work->work_title) : std::string();
}

// With no work list, or with the clock before every cue's entry, the name is empty.
std::string remote_cue_at(const RemoteContext& context) {
    if (!context.works) return {};
    const std::optional<size_t> current = current_cue(*context.works, context);
    return current ? remote_cue_name((*context.works)[*current].get()) : std::string();
}

// The chase check comes before everything else, so a refused command never reaches the work list.
// The context is copied, so substituting the static empty list leaves the caller's untouched.
RemoteOutcome resolve_remote_request(const RemoteRequest& request, const RemoteContext& c) {
    if (c.following_time_code && moves_transport(request.action)) return refused("chasing");
    static const Works no_works;
    RemoteContext context = c;
    if (!context.works) context.works = &no_works;
    switch (request.action) {
        case RemoteAction::play:
            return of_kind(Kind::play);
        case RemoteAction::pause:
        case RemoteAction::stop:
            return of_kind(Kind::pause);
        case RemoteAction::toggle:
            return of_kind(Kind::toggle);
        case RemoteAction::quit:
            return of_kind(Kind::quit);
        // Seeks to video time 0, not to display time 0.
        case RemoteAction::goto_start:
            return seek_to(0.0, request.roll);
        case RemoteAction::locate_seconds:
            return locate_display(request.seconds, request, context);
        case RemoteAction::locate_timecode:
            return locate_timecode(request, context);
        case RemoteAction::locate_bar:
            return locate_bar(request, context);
        case RemoteAction::cue:
        case RemoteAction::cue_next:
        case RemoteAction::cue_prev:
        case RemoteAction::cue_restart:
            return go_to_cue(request, context);
        case RemoteAction::click:
        case RemoteAction::visual_click: {
            RemoteOutcome outcome =
                of_kind(request.action == RemoteAction::click ? Kind::click : Kind::visual_click);
            outcome.on = request.on;
            return outcome;
        }
        // These are answered by the OSC server itself; if they arrive here, they fall through to
        // the refusal along with any unlisted action.
        case RemoteAction::ping:
        case RemoteAction::subscribe:
        case RemoteAction::unsubscribe:
            break;
    }
    return refused("not a player command");
}

}  // namespace tactline
