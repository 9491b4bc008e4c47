// The beat scheduler: single passes and the real thread against a clock
// stepped by hand; the steady clock only where the test is about stopping.
#include "playback/metronome_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tactline {
namespace {

using Pass = MetronomeThread::Pass;

// The test moves this clock by writing t. Both fields are atomic because the live tests read them
// on the scheduler's thread while the test writes them.
class HandClock : public ClockSource {
public:
    double get_time() const override { return t.load(); }
    // Clearing advancing makes the scheduler treat the clock as standing still, which the pause
    // tests below rely on.
    bool is_advancing() const override { return advancing.load(); }
    std::atomic<double> t{0.0};
    std::atomic<bool> advancing{true};
};

// Records every queued click with the clock time at which it was queued and
// the time it was meant for; `lead` is how early it would take timed clicks.
class RecordingOutput : public ClickOutput {
public:
    explicit RecordingOutput(const ClockSource& clock, double lead = 0.0)
        : clock_(clock), lead_(lead) {}
    // Untimed clicks are recorded with -1 as their target, so meant_for tells the two calls apart.
    void play_tone(ClickTone tone) override { play_tone_at(tone, -1.0); }
    void play_tone_at(ClickTone tone, double clock_time_s) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The clock is read when the click is queued, so at records when the scheduler handed it
        // over. The mutex guards the list, which the test reads from another thread.
        clicks_.push_back({tone, clock_.get_time(), clock_time_s, log_lines_when_queued()});
    }
    double placement_lead_s() const override { return lead_; }
    // Cancels are only counted, so tests can check how often the scheduler drops the clicks it
    // placed.
    void cancel_placed() override { ++cancels; }
    std::atomic<int> cancels{0};
    struct Click {
        ClickTone tone;
        double at;
        double meant_for;
        int beat_lines_before;  // "Beat Played" lines already written when it was queued
    };
    test::LogCapture* log = nullptr;
    std::vector<Click> clicks() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return clicks_;
    }

private:
    // Returns -1 when no capture is attached, so beat_lines_before is meaningful only in the test
    // that sets log.
    int log_lines_when_queued() const { return log ? log->count("Beat Played") : -1; }
    const ClockSource& clock_;
    const double lead_;
    mutable std::mutex mutex_;
    std::vector<Click> clicks_;
};

// Both beat numbers are set to the same value. In these tests beat 1 gives the strong tone and
// beats 2 and 3 the weak one.
Beat main_beat(double time_s, int display_beat, int bar = 1) {
    Beat b;
    b.time_s = time_s;
    b.is_main_beat = true;
    b.is_subdivision_beat = false;
    b.display_beat_in_bar = display_beat;
    b.beat_in_bar = display_beat;
    b.bar_number = bar;
    return b;
}

Beat sub_beat(double time_s) {
    // The beat is built from a main beat on beat 1, so only the two flags differ and its log line
    // still reads Beat: 1.
    Beat b = main_beat(time_s, 1);
    b.is_main_beat = false;
    b.is_subdivision_beat = true;
    return b;
}

// 4/4 beats every 0.5 s from 0.0 up to `end`.
std::vector<Beat> steady_beats(double end) {
    std::vector<Beat> beats;
    // The condition i * 0.5 <= end keeps a beat exactly at end, so steady_beats(20.0) gives 41
    // beats. Beat i lies in bar i / 4 + 1, so 10.0 s is i = 20, beat 1 of bar 6.
    for (int i = 0; i * 0.5 <= end; ++i) beats.push_back(main_beat(i * 0.5, i % 4 + 1, i / 4 + 1));
    return beats;
}

class Scheduler : public ::testing::Test {
protected:
    // Sets the hand clock and runs one scheduling pass on the test's own thread, so no test here
    // needs the scheduler thread started.
    Pass pass_at(double t) {
        clock.t = t;
        return scheduler._schedule_pass();
    }
    HandClock clock;
    RecordingOutput output{clock};
    // Declared last, so the clock and output it is given are already constructed.
    MetronomeThread scheduler{clock, output};
};

TEST_F(Scheduler, IdlesWithoutBeats) {
    EXPECT_EQ(pass_at(3.0), Pass::idle);
    scheduler.set_beats({}, true);
    EXPECT_EQ(pass_at(3.0), Pass::idle);
    EXPECT_TRUE(output.clicks().empty());
}

// The beat at 1.0 is still waiting at 0.984, 16 ms ahead, and polling at 0.986, 14 ms ahead. The
// switch to polling therefore lies between those two.
TEST_F(Scheduler, WaitsThenPollsTheLast15msThenSoundsOnTime) {
    scheduler.set_beats({main_beat(1.0, 1), main_beat(1.5, 2)}, false);
    EXPECT_EQ(pass_at(0.5), Pass::waiting);
    EXPECT_EQ(pass_at(0.984), Pass::waiting);
    EXPECT_EQ(pass_at(0.986), Pass::polling);
    EXPECT_EQ(pass_at(0.9999), Pass::polling);
    EXPECT_TRUE(output.clicks().empty());
    EXPECT_EQ(pass_at(1.0), Pass::sounded);
    // A second pass at the same time only waits, since the beat at 1.0 is used up and the next one
    // is 0.5 s away.
    EXPECT_EQ(pass_at(1.0), Pass::waiting);
    EXPECT_EQ(pass_at(1.5001), Pass::sounded);
    EXPECT_EQ(pass_at(1.6), Pass::idle);
    const auto clicks = output.clicks();
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].tone, ClickTone::strong);
    EXPECT_EQ(clicks[0].at, 1.0);
    EXPECT_EQ(clicks[1].tone, ClickTone::weak);
}

TEST_F(Scheduler, PausedJustBeforeABeatKeepsPollingWithoutSound) {
    scheduler.set_beats({main_beat(2.0, 1)}, false);
    // A clock held just before a beat keeps every pass polling, however many there are, and
    // nothing sounds early.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(pass_at(1.99), Pass::polling);
    EXPECT_TRUE(output.clicks().empty());
    EXPECT_EQ(pass_at(2.0), Pass::sounded);
    EXPECT_EQ(output.clicks().size(), 1u);
}

TEST_F(Scheduler, ABeatUpTo100msLateStillSounds) {
    scheduler.set_beats({main_beat(1.0, 1), main_beat(1.5, 2)}, false);
    // The beat at 1.0 sounds even at 1.1, 100 ms late. The beat at 1.5 is then 0.4 s off, so the
    // next pass waits.
    EXPECT_EQ(pass_at(1.1), Pass::sounded);
    EXPECT_EQ(pass_at(1.1), Pass::waiting);
    ASSERT_EQ(output.clicks().size(), 1u);
    EXPECT_EQ(output.clicks()[0].tone, ClickTone::strong);
}

TEST_F(Scheduler, AfterASeekSkipsPastBeatsSilentlyAndClicksTheNextOnTime) {
    scheduler.set_beats(steady_beats(20.0), false);
    EXPECT_EQ(pass_at(0.0), Pass::sounded);
    // The player seeks to 10.23 and sends the work's beats again.
    scheduler.set_beats(steady_beats(20.0), false);
    // The resent set starts from its first beat. Every beat before 10.23 is dropped in a single
    // pass that queues nothing, and the beat at 10.5 is next.
    EXPECT_EQ(pass_at(10.23), Pass::skipped_late);
    EXPECT_EQ(pass_at(10.23), Pass::waiting);
    EXPECT_EQ(pass_at(10.49), Pass::polling);
    EXPECT_EQ(pass_at(10.5), Pass::sounded);
    const auto clicks = output.clicks();
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1].at, 10.5);
    EXPECT_EQ(clicks[1].tone, ClickTone::weak);  // beat 2 of bar 6
}

TEST_F(Scheduler, ASeekOntoABeatSoundsThatBeat) {
    scheduler.set_beats(steady_beats(20.0), false);
    // The pass skips the past beats first. The beat exactly at the clock time then sounds on the
    // following pass instead of being skipped with them.
    EXPECT_EQ(pass_at(12.0), Pass::skipped_late);
    EXPECT_EQ(pass_at(12.0), Pass::sounded);
    ASSERT_EQ(output.clicks().size(), 1u);
    EXPECT_EQ(output.clicks()[0].tone, ClickTone::strong);  // 12.0 s is beat 1 of bar 7
}

TEST_F(Scheduler, ASeekPastTheLastBeatGoesIdle) {
    scheduler.set_beats(steady_beats(5.0), false);
    EXPECT_EQ(pass_at(30.0), Pass::skipped_late);
    EXPECT_EQ(pass_at(30.0), Pass::idle);
    EXPECT_TRUE(output.clicks().empty());
}

TEST_F(Scheduler, ANewSetStartsFromItsBeginning) {
    scheduler.set_beats({main_beat(1.0, 1), main_beat(2.0, 2)}, false);
    EXPECT_EQ(pass_at(1.0), Pass::sounded);
    scheduler.set_beats({main_beat(1.02, 3)}, false);
    // The new set's beat at 1.02 sounds at 1.03, because nothing of the old set's progress carries
    // over.
    EXPECT_EQ(pass_at(1.03), Pass::sounded);
    ASSERT_EQ(output.clicks().size(), 2u);
    EXPECT_EQ(output.clicks()[1].tone, ClickTone::weak);
}

TEST_F(Scheduler, BeatsAreSortedAndEqualTimesKeepTheirOrder) {
    // The list arrives unsorted. After sorting, 1.95 comes first, then the two 2.0 beats in the
    // given order, beat 2 before beat 1. The tones are therefore weak, weak, strong.
    scheduler.set_beats({main_beat(2.0, 2), main_beat(1.95, 3), main_beat(2.0, 1)}, false);
    EXPECT_EQ(pass_at(2.0), Pass::sounded);  // 1.95, 50 ms late
    EXPECT_EQ(pass_at(2.0), Pass::sounded);
    EXPECT_EQ(pass_at(2.0), Pass::sounded);
    EXPECT_EQ(pass_at(2.0), Pass::idle);
    const auto clicks = output.clicks();
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_EQ(clicks[0].tone, ClickTone::weak);
    EXPECT_EQ(clicks[1].tone, ClickTone::weak);
    EXPECT_EQ(clicks[2].tone, ClickTone::strong);
}

TEST_F(Scheduler, SoundingRules) {
    const struct {
        const char* name;
        Beat beat;
        bool subdivisions;
        std::optional<ClickTone> tone;
        bool subdivision_line;
    } cases[] = {
        {"downbeat", main_beat(1.0, 1), false, ClickTone::strong, false},
        {"other main beat", main_beat(1.0, 3), true, ClickTone::weak, false},
        {"subdivision, subs on", sub_beat(1.0), true, ClickTone::subdivision, true},
        {"subdivision, subs off", sub_beat(1.0), false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandClock hand;
        RecordingOutput out{hand};
        MetronomeThread thread{hand, out};
        test::LogCapture log;
        thread.set_beats({c.beat}, c.subdivisions);
        hand.t = 1.0;
        // The pass reports sounded even when subdivisions are off and no click is queued.
        // drain_log runs before the log is read because the pass writes nothing itself.
        EXPECT_EQ(thread._schedule_pass(), Pass::sounded);
        thread.drain_log();
        const auto clicks = out.clicks();
        ASSERT_EQ(clicks.size(), c.tone ? 1u : 0u);
        if (c.tone) {
            EXPECT_EQ(clicks[0].tone, *c.tone);
        }
        EXPECT_EQ(log.contains("   [Metronome] Playing SUBDIVISION click (subs enabled: True)"),
                  c.subdivision_line);
        EXPECT_TRUE(
            log.contains("   [Metronome] Beat Played. Detection Time: 1.0000s | "
                         "Theoretical: 1.0000s | Bar: 1 | Beat: " +
                         std::to_string(c.beat.beat_in_bar)));
    }
}

TEST_F(Scheduler, SetBeatsLogsTheSetsSubdivisionFlag) {
    test::LogCapture log;
    scheduler.set_beats({sub_beat(1.0)}, true);
    scheduler.set_beats({}, true);
    // set_beats writes its own line at once, while the Received line appears only after a pass and
    // a drain.
    ASSERT_GE(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0],
              "   [MetronomeThread] set_beats called. Subdivisions are ENABLED for this set.");
    EXPECT_EQ(log.lines()[1],
              "   [MetronomeThread] set_beats called. Subdivisions are DISABLED for this set.");
    pass_at(0.0);
    scheduler.drain_log();
    EXPECT_TRUE(log.contains("   [Metronome Thread] Received 1 new beats to schedule."));
}

TEST_F(Scheduler, ASetSentAtASeekStillSoundsTheTargetsDownbeatWhenPickedUpLate) {
    // The player seeks to bar 6's downbeat (10.0 s) and sends the beats; the
    // thread takes them a few ms after the clock has passed the target.
    for (const double picked_up_at : {10.0, 10.002, 10.004, 10.09}) {
        SCOPED_TRACE(picked_up_at);
        HandClock hand;
        RecordingOutput out{hand};
        MetronomeThread thread{hand, out};
        // The third argument is the seek target. The downbeat at 10.0 still sounds when the first
        // pass comes as much as 90 ms after it, and it is handed over meant for 10.0.
        thread.set_beats(steady_beats(20.0), false, 10.0);
        hand.t = picked_up_at;
        EXPECT_EQ(thread._schedule_pass(), Pass::sounded);
        EXPECT_EQ(thread._schedule_pass(), Pass::waiting);
        const auto clicks = out.clicks();
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].tone, ClickTone::strong);
        EXPECT_EQ(clicks[0].meant_for, 10.0);
    }
}

TEST_F(Scheduler, ASetFromASeekTargetNeverSoundsTheBeatsBeforeIt) {
    // With the target at 10.2, the beat at 10.0 lies before it and never sounds, so the first
    // click is the one at 10.5.
    scheduler.set_beats(steady_beats(20.0), false, 10.2);
    EXPECT_EQ(pass_at(10.2), Pass::waiting);
    EXPECT_EQ(pass_at(10.5), Pass::sounded);
    ASSERT_EQ(output.clicks().size(), 1u);
    EXPECT_EQ(output.clicks()[0].meant_for, 10.5);
}

TEST_F(Scheduler, AClockThatStandsStillSoundsNothingUntilItMoves) {
    // Paused exactly on a downbeat after a jump to its bar.
    scheduler.set_beats(steady_beats(20.0), false, 4.0);
    // While the clock is not advancing, passes exactly on the downbeat only wait.
    clock.advancing = false;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(pass_at(4.0), Pass::waiting);
    EXPECT_TRUE(output.clicks().empty());
    // Playing again: the downbeat sounds as the clock leaves it.
    clock.advancing = true;
    // The first pass after the clock moves 3 ms past the downbeat sounds it.
    EXPECT_EQ(pass_at(4.003), Pass::sounded);
    ASSERT_EQ(output.clicks().size(), 1u);
    EXPECT_EQ(output.clicks()[0].tone, ClickTone::strong);
}

TEST_F(Scheduler, ClicksPlacedAheadAreDroppedWhenTheClockStops) {
    scheduler.set_beats(steady_beats(20.0), false);
    EXPECT_EQ(pass_at(0.0), Pass::sounded);
    // A new set (a new work, or a seek, whose caller drops what it placed)
    // leaves what was placed alone.
    scheduler.set_beats(steady_beats(20.0), false, 7.0);
    pass_at(7.0);
    EXPECT_EQ(output.cancels, 0);
    // Paused (or time code stopped): dropped once, not again while standing.
    clock.advancing = false;
    for (int i = 0; i < 10; ++i) pass_at(7.2);
    EXPECT_EQ(output.cancels, 1);
    clock.advancing = true;
    pass_at(7.25);
    // Moving again does not lead to another cancel.
    EXPECT_EQ(output.cancels, 1);
}

// An offset of 0.04 queues the beat at 1.0 at 1.0401, meant for 1.04. A 30 ms lead queues it at
// 0.9701 while meant_for stays 1.0. With both, it is queued at 1.1 − 0.03 = 1.07.
TEST(SchedulerTiming, TheClickOffsetAndTheOutputsLeadMoveWhenAClickIsQueued) {
    const struct {
        const char* name;
        double offset_s;
        double lead_s;
        double quiet_at;   // still waiting for the beat at 1.0
        double sound_at;   // queued here
        double meant_for;  // the time handed to the output
    } cases[] = {
        {"no offset", 0.0, 0.0, 0.999, 1.0, 1.0},
        {"later by 40 ms", 0.04, 0.0, 1.03, 1.0401, 1.04},
        {"earlier by 25 ms", -0.025, 0.0, 0.97, 0.9751, 0.975},
        {"output placing 30 ms ahead", 0.0, 0.03, 0.969, 0.9701, 1.0},
        {"both", 0.1, 0.03, 1.069, 1.0701, 1.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandClock hand;
        RecordingOutput out{hand, c.lead_s};
        MetronomeThread thread{hand, out};
        thread.set_click_offset(c.offset_s);
        thread.set_beats({main_beat(1.0, 1)}, false);
        hand.t = c.quiet_at;
        // Waiting or polling both pass this check; it only requires that nothing has sounded yet.
        EXPECT_NE(thread._schedule_pass(), Pass::sounded);
        hand.t = c.sound_at;
        EXPECT_EQ(thread._schedule_pass(), Pass::sounded);
        const auto clicks = out.clicks();
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_DOUBLE_EQ(clicks[0].meant_for, c.meant_for);
    }
}

TEST_F(Scheduler, TheClickIsQueuedBeforeItsLinesAreWrittenByTheDrain) {
    test::LogCapture log;
    output.log = &log;
    std::vector<std::pair<double, double>> observed;
    // The observer receives the beat's time and the clock time of the pass that sounded it, here
    // 1.0 and 1.001 for the first beat.
    scheduler.set_click_observer([&](double beat, double at) { observed.emplace_back(beat, at); });
    scheduler.set_beats({main_beat(1.0, 1), sub_beat(1.25)}, true);
    EXPECT_EQ(pass_at(1.001), Pass::sounded);
    EXPECT_EQ(pass_at(1.25), Pass::sounded);
    ASSERT_EQ(output.clicks().size(), 2u);
    // No Beat Played line existed when the first click was queued, so the click reaches the output
    // before anything is logged.
    EXPECT_EQ(output.clicks()[0].beat_lines_before, 0);
    // The thread wrote nothing itself; the drain writes its lines in order.
    EXPECT_FALSE(log.contains("Beat Played"));
    EXPECT_FALSE(log.contains("Received 2 new beats"));
    scheduler.drain_log();
    // The drain writes lines in the order the passes produced them: the Received line first, and
    // the subdivision line before its beat's line.
    EXPECT_LT(log.index_of("   [Metronome Thread] Received 2 new beats to schedule."),
              log.index_of("Theoretical: 1.0000s"));
    EXPECT_LT(log.index_of("Playing SUBDIVISION click"), log.index_of("Theoretical: 1.2500s"));
    EXPECT_EQ(log.count("   [Metronome] Beat Played."), 2);
    ASSERT_EQ(observed.size(), 2u);
    EXPECT_EQ(observed[0], std::make_pair(1.0, 1.001));
    EXPECT_EQ(observed[1], std::make_pair(1.25, 1.25));
}

// Counts seconds on the steady clock since construction, for the one test where real time must
// pass.
class SteadyClock : public ClockSource {
public:
    double get_time() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
    }

private:
    const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

// The real thread, with the clock stepped by hand onto each beat in turn, so a
// busy machine slows the test down but cannot make a beat late.
TEST(MetronomeThreadLive, SoundsEveryBeatOnceInOrderExactlyOnTime) {
    test::LogCapture log;
    HandClock clock;
    RecordingOutput output{clock};
    std::vector<Beat> beats;
    // 20 beats 20 ms apart, starting at 0.2 s, with every fourth one a downbeat.
    for (int i = 0; i < 20; ++i) beats.push_back(main_beat(0.2 + 0.02 * i, i % 4 + 1));
    std::optional<size_t> silent_beat;
    {
        MetronomeThread thread{clock, output};
        thread.start();
        thread.set_beats(beats, false);
        for (size_t i = 0; i < beats.size() && !silent_beat; ++i) {
            // The clock moves onto beat i only after the click before it appeared, so click i must
            // be stamped exactly with beat i's time.
            clock.t = beats[i].time_s;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Waits up to 20 s of real time for the click. A beat still missing by then is
            // recorded and ends the loop.
            while (output.clicks().size() <= i && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (output.clicks().size() <= i) silent_beat = i;
        }
        // The thread is stopped and joined inside the block, so it has finished before the clicks
        // are read.
        thread.stop();
        thread.join();
    }
    ASSERT_FALSE(silent_beat) << "beat " << *silent_beat << " did not sound within 20 s";
    const auto clicks = output.clicks();
    ASSERT_EQ(clicks.size(), beats.size());
    for (size_t i = 0; i < beats.size(); ++i) {
        EXPECT_EQ(clicks[i].tone, i % 4 == 0 ? ClickTone::strong : ClickTone::weak) << i;
        EXPECT_EQ(clicks[i].at, beats[i].time_s) << i;
    }
    EXPECT_TRUE(log.contains("🎧 [Metronome Thread] Started."));
    EXPECT_TRUE(log.contains("🎧 [Metronome Thread] Stopped."));
}

// Placing a click takes a while (the thread was preempted between reading
// the clock and queueing the click); a pause or a seek cancels meanwhile.
class SlowPlacingOutput : public ClickOutput {
public:
    void play_tone(ClickTone) override {}
    void play_tone_at(ClickTone, double) override {
        // The flag is set before the sleep, so the test can see a placement under way while the
        // call is still inside it.
        placing = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> lock(mutex);
        journal.push_back("placed");
    }
    void cancel_placed() override {
        std::lock_guard<std::mutex> lock(mutex);
        journal.push_back("cancel");
    }
    std::atomic<bool> placing{false};
    std::mutex mutex;
    std::vector<std::string> journal;
};

TEST(MetronomeThreadLive, ACancelWaitsForAClickBeingPlacedSoNoneSurvivesIt) {
    HandClock clock;
    // The clock already sits on the beat, so the thread starts placing it straight away.
    clock.t = 1.0;
    SlowPlacingOutput output;
    MetronomeThread thread{clock, output};
    thread.set_beats({main_beat(1.0, 1)}, false);
    thread.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!output.placing && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(output.placing);
    // The cancel is issued during the 100 ms placement. The journal must show it after placed,
    // which means cancel_placed waited for the placement to finish.
    thread.cancel_placed();
    thread.stop();
    thread.join();
    EXPECT_EQ(output.journal, (std::vector<std::string>{"placed", "cancel"}));
}

TEST(MetronomeThreadLive, StopEndsAnIdleOrWaitingThread) {
    SteadyClock clock;
    RecordingOutput output{clock};
    MetronomeThread idle{clock, output};
    idle.start();
    MetronomeThread waiting{clock, output};
    waiting.start();
    // A beat an hour away keeps this thread waiting on real time for longer than the test lasts,
    // yet stop must still end it.
    waiting.set_beats({main_beat(3600.0, 1)}, false);
    idle.stop();
    waiting.stop();
    idle.join();
    waiting.join();
    // Both threads share the one output, and neither may queue a click.
    EXPECT_TRUE(output.clicks().empty());
}

}  // namespace
}  // namespace tactline
