/*
 * Turns one decoded OSC message into a RemoteRequest or a reason for refusing it.
 * parse_remote_message looks up the exact address in a table built once, and that entry's reader
 * checks the argument count and types and fills only the fields its action uses. Each reader
 * finishes through accept, which stamps the address, or refuse, which prefixes the reason with it.
 * Small shared readers cover the common shapes: buttons, switches, a trailing roll flag and whole
 * numbers. Aliases reuse the same readers, so /play and /tactline/play give the same request.
 */
#include "remote/remote_request.h"

#include <cmath>
#include <functional>
#include <map>

namespace tactline {

namespace {

using Args = std::vector<OscArg>;

// Every other field keeps its default from RemoteRequest, so readers set only what their action
// uses.
RemoteRequest request_for(RemoteAction action) {
    RemoteRequest request;
    request.action = action;
    return request;
}

// Example: refusing /tactline/click with "expects 0 or 1" gives the error "/tactline/click:
// expects 0 or 1" and no request.
RemoteParse refuse(const OscMessage& m, const std::string& why) {
    return {std::nullopt, m.path + ": " + why};
}

RemoteParse accept(const OscMessage& m, RemoteRequest request) {
    request.address = m.path;
    return {std::move(request), {}};
}

// Only integral, finite numbers within a billion in magnitude pass, which keeps the cast to int in
// range: 3.0 gives 3, while 2.5, infinity, 2e9 or a text argument give nothing.
std::optional<int> whole_number(const OscArg& arg) {
    if (!arg.is_number() || !std::isfinite(arg.number) || std::floor(arg.number) != arg.number ||
        std::abs(arg.number) > 1e9) {
        return std::nullopt;
    }
    return static_cast<int>(arg.number);
}

// 0 or 1, as switches and buttons send them (a float 1.0 too).
std::optional<bool> switch_value(const OscArg& arg) {
    // Anything other than exactly 0 or 1 is refused, so 2 or 0.5 are not read as true.
    const std::optional<int> n = whole_number(arg);
    if (!n || (*n != 0 && *n != 1)) return std::nullopt;
    return *n == 1;
}

// A button: no argument or 1 presses it, 0 (its release) asks nothing.
RemoteParse button(const OscMessage& m, RemoteAction action) {
    if (m.args.empty()) return accept(m, request_for(action));
    // More than one argument, or a single one that is not 0 or 1, is refused.
    const std::optional<bool> pressed = m.args.size() == 1 ? switch_value(m.args[0]) : std::nullopt;
    if (!pressed) return refuse(m, "takes no argument, or 1");
    // A release yields an empty parse, with neither a request nor an error.
    if (!*pressed) return {};
    return accept(m, request_for(action));
}

// An optional trailing roll flag at `at`.
bool read_roll(const OscMessage& m, size_t at, RemoteRequest& request) {
    // No argument at `at` means no roll flag, which is allowed and leaves roll empty; more than
    // one argument from `at` onward is refused.
    if (m.args.size() <= at) return true;
    if (m.args.size() > at + 1) return false;
    // The flag is stored before it is checked, but a false return makes every caller refuse the
    // message, so a half-read roll is never accepted.
    request.roll = switch_value(m.args[at]);
    return request.roll.has_value();
}

RemoteParse locate(const OscMessage& m) {
    RemoteRequest request;
    // The empty check comes first so args[0] below always exists; the roll is read before the
    // first argument is checked.
    if (m.args.empty() || !read_roll(m, 1, request)) {
        return refuse(m, "expects a timecode text or display seconds, then optionally roll 0/1");
    }
    const OscArg& where = m.args[0];
    // Text is passed on as written, for the player to read as timecode; any finite number is
    // display seconds, negative ones included.
    if (where.is_text()) {
        request.action = RemoteAction::locate_timecode;
        request.text = where.text;
    } else if (where.is_number() && std::isfinite(where.number)) {
        request.action = RemoteAction::locate_seconds;
        request.seconds = where.number;
    } else {
        return refuse(m, "expects a timecode text or display seconds");
    }
    return accept(m, std::move(request));
}

RemoteParse locate_samples(const OscMessage& m) {
    RemoteRequest request = request_for(RemoteAction::locate_seconds);
    if (m.args.empty() || !m.args[0].is_number() || !std::isfinite(m.args[0].number) ||
        !read_roll(m, 1, request)) {
        return refuse(m, "expects a position in samples, then optionally roll 0/1");
    }
    // Positions arrive in samples at the fixed alias rate: 96000 becomes 2.0 seconds.
    request.seconds = m.args[0].number / OSC_ALIAS_SAMPLE_RATE;
    return accept(m, std::move(request));
}

RemoteParse locate_bar(const OscMessage& m) {
    RemoteRequest request = request_for(RemoteAction::locate_bar);
    const std::optional<int> bar = m.args.empty() ? std::nullopt : whole_number(m.args[0]);
    // A beat is read only when there are exactly two arguments; with three or more, the size check
    // below refuses regardless.
    const std::optional<int> beat = m.args.size() == 2 ? whole_number(m.args[1]) : std::nullopt;
    // Only the beat is range-checked; the bar may be any whole number. Example: 5 and 2 give bar
    // 5, beat 2; 5 alone leaves beat empty.
    if (!bar || m.args.size() > 2 || (m.args.size() == 2 && (!beat || *beat < 1))) {
        return refuse(m, "expects a bar number, then optionally a beat from 1");
    }
    request.bar = *bar;
    request.beat = beat;
    return accept(m, std::move(request));
}

RemoteParse cue(const OscMessage& m) {
    RemoteRequest request = request_for(RemoteAction::cue);
    if (m.args.empty() || !read_roll(m, 1, request)) {
        return refuse(m, "expects a cue number, name or index from 1, then optionally roll 0/1");
    }
    const OscArg& which = m.args[0];
    // Non-empty text names a cue by number or name; a number is taken as a 1-based index, so the
    // integer 12 and the text "12" ask for different things.
    if (which.is_text() && !which.text.empty()) {
        request.text = which.text;
    } else if (const std::optional<int> index = whole_number(which); index && *index >= 1) {
        request.index = index;
    } else {
        return refuse(m, "expects a cue number, name or index from 1");
    }
    return accept(m, std::move(request));
}

RemoteParse marker(const OscMessage& m) {
    // Exactly one whole number from 1, sent as a cue request by index; unlike /tactline/cue it
    // takes no roll flag.
    const std::optional<int> index = m.args.size() == 1 ? whole_number(m.args[0]) : std::nullopt;
    if (!index || *index < 1) return refuse(m, "expects a marker index from 1");
    RemoteRequest request = request_for(RemoteAction::cue);
    request.index = index;
    return accept(m, std::move(request));
}

RemoteParse step(const OscMessage& m, RemoteAction action) {
    RemoteRequest request = request_for(action);
    // The roll flag is the only argument allowed, so a message with two arguments is refused.
    if (!read_roll(m, 0, request)) return refuse(m, "takes optionally roll 0/1");
    return accept(m, std::move(request));
}

RemoteParse set_switch(const OscMessage& m, RemoteAction action) {
    // Exactly one argument, 0 or 1; a bare message is refused rather than treated as on.
    const std::optional<bool> on = m.args.size() == 1 ? switch_value(m.args[0]) : std::nullopt;
    if (!on) return refuse(m, "expects 0 or 1");
    RemoteRequest request = request_for(action);
    request.on = *on;
    return accept(m, std::move(request));
}

RemoteParse subscription(const OscMessage& m, RemoteAction action) {
    RemoteRequest request = request_for(action);
    // A bare unsubscribe is accepted with port left at 0; subscribe always needs a port.
    if (action == RemoteAction::unsubscribe && m.args.empty()) return accept(m, request);
    const std::optional<int> port = m.args.size() == 1 ? whole_number(m.args[0]) : std::nullopt;
    if (!port || *port < 1 || *port > 65535) return refuse(m, "expects a UDP port 1-65535");
    request.port = *port;
    return accept(m, std::move(request));
}

RemoteParse no_arguments(const OscMessage& m, RemoteAction action) {
    if (!m.args.empty()) return refuse(m, "takes no argument");
    return accept(m, request_for(action));
}

using Reader = std::function<RemoteParse(const OscMessage&)>;

// The table is a function-local static, built on the first call (C++11 makes that initialisation
// thread-safe) and shared afterwards. press and steps build readers that capture their action.
// Aliases that step through cues, such as /next_marker, use the button reader, so they take 0/1
// instead of a roll flag.
const std::map<std::string, Reader>& readers() {
    using A = RemoteAction;
    auto press = [](A a) { return [a](const OscMessage& m) { return button(m, a); }; };
    auto steps = [](A a) { return [a](const OscMessage& m) { return step(m, a); }; };
    static const std::map<std::string, Reader> table = {
        {"/tactline/play", press(A::play)},
        {"/tactline/pause", press(A::pause)},
        {"/tactline/stop", press(A::stop)},
        {"/tactline/toggle", press(A::toggle)},
        {"/tactline/quit", press(A::quit)},
        {"/tactline/locate", locate},
        {"/tactline/locate/bar", locate_bar},
        {"/tactline/cue", cue},
        {"/tactline/cue/next", steps(A::cue_next)},
        {"/tactline/cue/prev", steps(A::cue_prev)},
        {"/tactline/cue/restart", steps(A::cue_restart)},
        {"/tactline/click", [](const OscMessage& m) { return set_switch(m, A::click); }},
        {"/tactline/visualclick",
         [](const OscMessage& m) { return set_switch(m, A::visual_click); }},
        {"/tactline/ping", [](const OscMessage& m) { return no_arguments(m, A::ping); }},
        {"/tactline/subscribe", [](const OscMessage& m) { return subscription(m, A::subscribe); }},
        {"/tactline/unsubscribe",
         [](const OscMessage& m) { return subscription(m, A::unsubscribe); }},
        // What controllers already send.
        {"/play", press(A::play)},
        {"/transport_play", press(A::play)},
        {"/stop", press(A::stop)},
        {"/transport_stop", press(A::stop)},
        {"/pause", press(A::pause)},
        {"/goto_start", press(A::goto_start)},
        {"/next_marker", press(A::cue_next)},
        {"/prev_marker", press(A::cue_prev)},
        {"/locate", locate_samples},
        {"/marker", marker},
    };
    return table;
}

}  // namespace

// Any action not listed here, including one added to the enum later, falls to the default branch
// and counts as moving the transport.
bool moves_transport(RemoteAction action) {
    switch (action) {
        case RemoteAction::quit:
        case RemoteAction::click:
        case RemoteAction::visual_click:
        case RemoteAction::ping:
        case RemoteAction::subscribe:
        case RemoteAction::unsubscribe:
            return false;
        default:
            return true;
    }
}

RemoteParse parse_remote_message(const OscMessage& message) {
    const auto& table = readers();
    // The address must match exactly, case included; no OSC wildcard matching is done.
    const auto it = table.find(message.path);
    if (it == table.end()) return {std::nullopt, "unknown address " + message.path};
    return it->second(message);
}

}  // namespace tactline
