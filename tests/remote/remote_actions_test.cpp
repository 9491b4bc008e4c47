// What a remote request does to the player, decided from its works and clock:
// locates by timecode, display seconds and bar, cues by number, name and
// index entered a count-in and a streamer early, the steps between cues, and
// the reasons sent back (outside the video, no such cue, chasing).
#include "playback/remote_actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tactline {
namespace {

// The tolerance allows for rounding in seek times that are built from sums of beat offsets.
constexpr double EPS = 1e-9;

// A work of four 4/4 bars at 120 (beats 0.5 s apart) starting at `start_s`.
std::shared_ptr<const Work> work_at(const std::string& title, double start_s, int count_in_bars) {
    // Beat p of bar b falls at start + (b - 1) * 2 + (p - 1) * 0.5. From a start of 10 s, bar 3
    // begins at 14 s and bar 2 beat 3 falls at 13 s. The 8 s duration covers exactly the four
    // bars.
    auto w = std::make_shared<Work>();
    w->work_title = title;
    w->placed = true;
    w->start_time_s = start_s;
    w->count_in_bars = count_in_bars;
    w->duration_seconds = 8.0;
    for (int b = 1; b <= 4; ++b) {
        Bar bar;
        bar.bar_number = b;
        for (int p = 1; p <= 4; ++p) {
            Beat beat;
            beat.bar_number = b;
            beat.beat_in_bar = p;
            beat.display_beat_in_bar = p;
            beat.time_s = start_s + (b - 1) * 2.0 + (p - 1) * 0.5;
            bar.beats.push_back(beat);
        }
        w->bars.push_back(bar);
    }
    return w;
}

// An empty seek means the case expects a refusal. The error is a substring that must appear in the
// reason, and the empty string matches any reason.
struct Case {
    const char* name;
    RemoteRequest request;
    double clock_s;
    bool following = false;
    std::optional<double> seek;  // the seek target, when it seeks
    const char* error = "";      // the reason, when refused
};

RemoteRequest request(RemoteAction action) {
    RemoteRequest r;
    r.action = action;
    return r;
}
RemoteRequest with_text(RemoteAction action, const char* text) {
    RemoteRequest r = request(action);
    r.text = text;
    return r;
}
RemoteRequest with_seconds(double seconds) {
    RemoteRequest r = request(RemoteAction::locate_seconds);
    r.seconds = seconds;
    return r;
}
RemoteRequest with_index(int index) {
    RemoteRequest r = request(RemoteAction::cue);
    r.index = index;
    return r;
}
// Without a beat, the cases expect the bar's first beat: bar(3) in the work from 10 s seeks to 14
// s.
RemoteRequest bar(int number, std::optional<int> beat = {}) {
    RemoteRequest r = request(RemoteAction::locate_bar);
    r.bar = number;
    r.beat = beat;
    return r;
}

// Two cues on a 60 s video shown from 01:00:00:00 at 24 fps, streamers of
// 1 s: "1m3_Chase" at 10 s with two bars of count-in (entered at 10 - 4 -
// 1 = 5 s) and "2M1 Finale" at 30 s with one (30 - 2 - 1 = 27 s).
TEST(RemoteActions, RequestsBecomeSeeksOrReasons) {
    const std::vector<std::shared_ptr<const Work>> works = {work_at("1m3_Chase", 10.0, 2),
                                                            work_at("2M1 Finale", 30.0, 1)};
    using A = RemoteAction;
    // Worked values: "01:00:12:12" is 3612.5 s, minus the 3600 s offset gives 12.5 s. Frame 24 is
    // past a 24 fps rate. Display 3605 s is video 5 s. 3599 s falls before the video, and 3660 s
    // is its 60 s end, which is also refused. At 20 s the first work (10 to 18 s) is over, so bar
    // 2 means the next work's bar 2 at 32 s. At 50 s both works are over. From the first cue's
    // entry at 5 s, "next" goes to 27 s, so a cue counts as current from its entry. "Previous"
    // inside the second cue returns to 5 s, and inside the first it is refused.
    const Case cases[] = {
        {"timecode", with_text(A::locate_timecode, "01:00:12:12"), 0.0, false, 12.5},
        {"timecode_frames_past_the_rate",
         with_text(A::locate_timecode, "01:00:12:24"),
         0.0,
         false,
         {},
         "frames"},
        {"timecode_not_a_timecode", with_text(A::locate_timecode, "soon"), 0.0, false, {}, ""},
        {"display_seconds", with_seconds(3605.0), 0.0, false, 5.0},
        {"before_the_video", with_seconds(3599.0), 0.0, false, {}, "outside the video"},
        {"after_the_video", with_seconds(3660.0), 0.0, false, {}, "outside the video"},
        {"bar_in_the_active_work", bar(3), 11.0, false, 14.0},
        {"bar_and_beat", bar(2, 3), 11.0, false, 13.0},
        {"bar_of_the_next_work", bar(2), 20.0, false, 32.0},
        {"bar_missing", bar(9), 11.0, false, {}, "no bar 9 in 1m3_Chase"},
        {"beat_missing", bar(2, 5), 11.0, false, {}, "no beat 5 in bar 2"},
        {"bar_after_the_last_work", bar(1), 50.0, false, {}, "no work"},
        {"cue_number", with_text(A::cue, "1M3"), 40.0, false, 5.0},
        {"cue_number_any_case", with_text(A::cue, "2m1"), 0.0, false, 27.0},
        {"cue_title", with_text(A::cue, "1M3_CHASE"), 0.0, false, 5.0},
        {"cue_index", with_index(2), 0.0, false, 27.0},
        {"cue_index_past_the_end", with_index(3), 0.0, false, {}, "no cue 3"},
        {"cue_unknown", with_text(A::cue, "3M1"), 0.0, false, {}, "no cue '3M1'"},
        {"next_from_the_start", request(A::cue_next), 0.0, false, 5.0},
        {"next_inside_the_first", request(A::cue_next), 12.0, false, 27.0},
        {"next_from_the_first_entry", request(A::cue_next), 5.0, false, 27.0},
        {"next_after_the_last", request(A::cue_next), 40.0, false, {}, "no next cue"},
        {"prev_inside_the_second", request(A::cue_prev), 31.0, false, 5.0},
        {"prev_inside_the_first", request(A::cue_prev), 12.0, false, {}, "no previous cue"},
        {"restart_inside_the_second", request(A::cue_restart), 31.0, false, 27.0},
        {"goto_start", request(A::goto_start), 31.0, false, 0.0},
        {"locate_while_chasing", with_seconds(3605.0), 0.0, true, {}, "chasing"},
        {"cue_while_chasing", with_index(1), 0.0, true, {}, "chasing"},
        {"pause_while_chasing", request(A::pause), 0.0, true, {}, "chasing"},
    };
    // Each case gets a fresh context with the same timecode format, offset, video length and
    // streamer, differing only in clock and following.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteContext context;
        context.works = &works;
        context.clock_s = c.clock_s;
        context.timecode = TimecodeFormat(24.0);
        context.timecode_offset_s = 3600.0;
        context.video_duration_s = 60.0;
        context.streamer_s = 1.0;
        context.following_time_code = c.following;
        const RemoteOutcome outcome = resolve_remote_request(c.request, context);
        if (c.seek) {
            ASSERT_EQ(outcome.kind, RemoteOutcome::Kind::seek) << outcome.error;
            EXPECT_NEAR(outcome.time_s, *c.seek, EPS);
        } else {
            // A refusal must always carry a non-empty reason, even for the cases whose expected
            // substring is empty.
            ASSERT_EQ(outcome.kind, RemoteOutcome::Kind::refused);
            EXPECT_FALSE(outcome.error.empty());
            EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
        }
    }
}

// Transport and switches: a locate carries its roll; the click and the quit
// still work while time code drives the clock.
TEST(RemoteActions, TransportAndSwitches) {
    // A default context has no works, which is why a cue by index is refused with "no cues".
    RemoteContext context;
    context.video_duration_s = 60.0;
    RemoteRequest locate = with_seconds(2.0);
    locate.roll = true;
    const RemoteOutcome rolled = resolve_remote_request(locate, context);
    EXPECT_EQ(rolled.kind, RemoteOutcome::Kind::seek);
    EXPECT_EQ(rolled.roll, true);
    EXPECT_EQ(resolve_remote_request(request(RemoteAction::stop), context).kind,
              RemoteOutcome::Kind::pause);
    EXPECT_EQ(resolve_remote_request(request(RemoteAction::toggle), context).kind,
              RemoteOutcome::Kind::toggle);
    EXPECT_EQ(resolve_remote_request(with_index(1), context).error, "no cues");

    // While time code is followed, a click or quit request still resolves to its own outcome,
    // whereas locates, cues and pause are refused as "chasing".
    context.following_time_code = true;
    RemoteRequest click = request(RemoteAction::click);
    click.on = true;
    const RemoteOutcome clicked = resolve_remote_request(click, context);
    EXPECT_EQ(clicked.kind, RemoteOutcome::Kind::click);
    EXPECT_TRUE(clicked.on);
    EXPECT_EQ(resolve_remote_request(request(RemoteAction::quit), context).kind,
              RemoteOutcome::Kind::quit);
}

TEST(RemoteActions, ACueIsEnteredACountInAndAStreamerEarlyNotBeforeTheVideo) {
    // Entry is start minus the count-in (2 s per 4/4 bar at 120) minus the streamer. That gives 10
    // - 4 - 1 = 5 s and 10 - 0 - 4 = 6 s, while 3 - 4 - 4 is negative and is expected to be held
    // at 0.
    EXPECT_NEAR(cue_entry_time_s(*work_at("a", 10.0, 2), 1.0), 5.0, EPS);
    EXPECT_NEAR(cue_entry_time_s(*work_at("a", 10.0, 0), 4.0), 6.0, EPS);
    EXPECT_EQ(cue_entry_time_s(*work_at("a", 3.0, 2), 4.0), 0.0);
    // The cases expect the title's leading cue number, upper-cased, and an empty name when there
    // is no work.
    EXPECT_EQ(remote_cue_name(work_at("1m3_chase", 0.0, 0).get()), "1M3");
    EXPECT_EQ(remote_cue_name(nullptr), "");

    // The cue under way, from its entry on, for the feedback.
    const std::vector<std::shared_ptr<const Work>> works = {work_at("1m3_Chase", 10.0, 2),
                                                            work_at("2M1 Finale", 30.0, 1)};
    RemoteContext context;
    context.works = &works;
    context.streamer_s = 1.0;
    // Before the first entry at 5 s there is no cue. 1M3 stays current after its work ends at 18
    // s, until 2M1 is entered at 27 s. 2M1 then holds up to the video's end.
    const std::pair<double, const char*> at[] = {
        {4.9, ""}, {5.0, "1M3"}, {20.0, "1M3"}, {27.0, "2M1"}, {59.0, "2M1"}};
    for (const auto& [clock_s, cue] : at) {
        context.clock_s = clock_s;
        EXPECT_EQ(remote_cue_at(context), cue) << "at " << clock_s << " s";
    }
}

}  // namespace
}  // namespace tactline
