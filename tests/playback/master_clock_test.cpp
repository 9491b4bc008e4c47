/*
 * Checks the playback master clock against a counter the test moves by hand. A standalone clock
 * runs from that counter between start and pause, while a synced clock reports only the times
 * passed to set_time and never runs by itself. The fixture builds one clock of each kind on the
 * same counter function, and SetUp puts the counter back to 1000 s so every test starts from the
 * same reading. The tests cover paused and running state, starts held for a delay, seeks with
 * clamping, and the exact log lines each call writes.
 */
#include "playback/master_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tactline {
namespace {

// A counter the test moves by hand, so no assertion depends on real time.
double fake_now = 1000.0;
// The clocks are given this function pointer, so each reading they take is whatever fake_now holds
// at that moment.
double fake_counter() { return fake_now; }

class MasterClockTest : public ::testing::Test {
protected:
    // fake_now is a global that earlier tests moved forward, so it is reset before each test.
    void SetUp() override { fake_now = 1000.0; }
    // The first constructor argument is false here and true for synced_, and the tests below show
    // the standalone and synced behaviour that follows from it.
    MasterClock standalone_{false, &fake_counter};
    MasterClock synced_{true, &fake_counter};
};

TEST_F(MasterClockTest, StandaloneStartsPausedAtZeroAndRunsWithTheCounter) {
    EXPECT_TRUE(standalone_.is_paused());
    EXPECT_DOUBLE_EQ(standalone_.get_time(), 0.0);
    // The counter moves 5 s before any start, and the time stays 0 because a standalone clock
    // begins paused.
    fake_now += 5.0;
    EXPECT_DOUBLE_EQ(standalone_.get_time(), 0.0);

    standalone_.start();
    EXPECT_FALSE(standalone_.is_paused());
    fake_now += 1.5;
    // After start, the time equals the counter time elapsed since start. The pause at 1.5 then
    // ignores 100 s of counter, and the restart adds 0.25 to give 1.75.
    EXPECT_DOUBLE_EQ(standalone_.get_time(), 1.5);

    standalone_.pause();
    fake_now += 100.0;
    EXPECT_DOUBLE_EQ(standalone_.get_time(), 1.5);

    standalone_.start();
    fake_now += 0.25;
    EXPECT_DOUBLE_EQ(standalone_.get_time(), 1.75);
}

TEST_F(MasterClockTest, AHeldStartStandsUntilTheHoldEndsAndKnowsWhenItWillRun) {
    standalone_.seek(10.0);
    EXPECT_FALSE(standalone_.counter_at(10.0));  // paused: no time is known
    standalone_.start(0.05);
    // The clock already counts as advancing during the hold, although get_time stays at the seek
    // point until the hold ends.
    EXPECT_TRUE(standalone_.is_advancing());
    EXPECT_DOUBLE_EQ(standalone_.get_time(), 10.0);
    ASSERT_TRUE(standalone_.counter_at(10.0));
    // counter_at maps a clock time to a counter reading: the start reading 1000 plus the 0.05 hold
    // plus the time past 10.0. So 10.5 gives 1000.55.
    EXPECT_DOUBLE_EQ(*standalone_.counter_at(10.0), 1000.05);
    EXPECT_DOUBLE_EQ(*standalone_.counter_at(10.5), 1000.55);
    fake_now += 0.03;
    EXPECT_DOUBLE_EQ(standalone_.get_time(), 10.0);  // still held
    fake_now += 0.07;
    // 0.10 s of counter has passed in total, so 0.05 s lies beyond the hold and the time is 10.05.
    EXPECT_NEAR(standalone_.get_time(), 10.05, 1e-9);
    // A pause inside a hold keeps the time it started from.
    standalone_.pause();
    standalone_.start(0.05);
    fake_now += 0.01;
    // The pause comes 0.01 s into a new 0.05 s hold, so no time was added and the clock stays at
    // 10.05.
    standalone_.pause();
    EXPECT_NEAR(standalone_.get_time(), 10.05, 1e-9);
    EXPECT_FALSE(synced_.counter_at(1.0));  // time code: the sender decides
}

TEST_F(MasterClockTest, RepeatedStartOrPauseChangesNothingAndLogsNothing) {
    standalone_.start();
    fake_now += 2.0;
    {
        // The capture is scoped to the block, so it sees only the repeated call.
        test::LogCapture capture;
        standalone_.start();
        EXPECT_TRUE(capture.lines().empty());
    }
    // The repeated start left the origin where it was, so the 2 s run before it still shows.
    EXPECT_DOUBLE_EQ(standalone_.get_time(), 2.0);
    standalone_.pause();
    {
        test::LogCapture capture;
        standalone_.pause();
        EXPECT_TRUE(capture.lines().empty());
    }
    fake_now += 3.0;
    EXPECT_DOUBLE_EQ(standalone_.get_time(), 2.0);
}

TEST_F(MasterClockTest, StartAndPauseLogTheirTimes) {
    test::LogCapture capture;
    standalone_.seek(2.5);
    standalone_.start();
    fake_now += 1.0;
    standalone_.pause();
    // The seek target 2.5 plus 1 s of counter gives the paused time 3.50. Times are logged with
    // two decimals.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"🕒 Clock seeked to 2.50s",
                                                         "🕒 Clock started. Resuming from 2.50s",
                                                         "🕒 Clock paused at 3.50s"}));
}

// Each row gives the state before the seek, the target, the time expected after clamping, and the
// log line the seek must write.
struct SeekCase {
    const char* name;
    bool running;
    double target;
    double expected;
    const char* log_line;
};

class MasterClockSeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(MasterClockSeekTest, SeekClampsBelowAndKeepsThePausedOrRunningState) {
    const SeekCase& c = GetParam();
    fake_now = 50.0;
    MasterClock clock{false, &fake_counter};
    if (c.running) clock.start();
    // Running cases advance 7 s before the seek, so a seek that kept the time already run would
    // show up as a wrong value.
    fake_now += 7.0;

    test::LogCapture capture;
    clock.seek(c.target);
    // The joined log is printed on failure, which shows the lines actually written.
    EXPECT_TRUE(capture.contains(c.log_line)) << capture.joined();
    EXPECT_EQ(clock.is_paused(), !c.running);
    EXPECT_DOUBLE_EQ(clock.get_time(), c.expected);

    // Running: continues from the new point without a jump; paused: stays there.
    fake_now += 0.5;
    EXPECT_DOUBLE_EQ(clock.get_time(), c.expected + (c.running ? 0.5 : 0.0));
}

// NaN is clamped to 0.0 like a negative target. The far-ahead target is kept exactly but logged
// rounded to two decimals, 12345.68.
INSTANTIATE_TEST_SUITE_P(
    Cases, MasterClockSeekTest,
    ::testing::Values(SeekCase{"NegativePaused", false, -3.0, 0.0, "🕒 Clock seeked to 0.00s"},
                      SeekCase{"NegativeRunning", true, -3.0, 0.0, "🕒 Clock seeked to 0.00s"},
                      SeekCase{"BackwardsRunning", true, 2.0, 2.0, "🕒 Clock seeked to 2.00s"},
                      SeekCase{"FarAheadPaused", false, 12345.678, 12345.678,
                               "🕒 Clock seeked to 12345.68s"},
                      SeekCase{"NotANumber", true, std::nan(""), 0.0, "🕒 Clock seeked to 0.00s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MasterClockTest, StandaloneIgnoresSetTime) {
    standalone_.set_time(42.0);
    EXPECT_DOUBLE_EQ(standalone_.get_time(), 0.0);
    // set_time on a standalone clock neither moves the time nor marks it running.
    EXPECT_FALSE(standalone_.is_running());
}

TEST_F(MasterClockTest, SyncedClockReportsOnlyTheLastTimeReceived) {
    EXPECT_TRUE(synced_.is_paused());
    EXPECT_DOUBLE_EQ(synced_.get_time(), 0.0);
    synced_.start();
    fake_now += 10.0;
    // start has no effect on a synced clock: it stays paused, and 10 s of counter leave it at 0.
    EXPECT_TRUE(synced_.is_paused());
    EXPECT_DOUBLE_EQ(synced_.get_time(), 0.0);

    synced_.set_time(12.345);
    fake_now += 10.0;
    // The counter moving 10 s leaves the received time as it was.
    EXPECT_DOUBLE_EQ(synced_.get_time(), 12.345);
    synced_.pause();
    EXPECT_DOUBLE_EQ(synced_.get_time(), 12.345);
    EXPECT_TRUE(synced_.is_paused());

    // A seek moves it but never makes it advance by itself.
    synced_.seek(20.0);
    fake_now += 10.0;
    EXPECT_DOUBLE_EQ(synced_.get_time(), 20.0);
}

TEST_F(MasterClockTest, FirstSetTimeSetsTheRunningFlagAndLogsOnce) {
    test::LogCapture capture;
    synced_.set_time(1.0);
    synced_.set_time(1.04);
    // The first set_time marks the clock running and logs with three decimals. The second call, at
    // 1.04, adds nothing.
    EXPECT_TRUE(synced_.is_running());
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "▶️ [MasterClock] MTC signal received. Clock is now running at "
                  "1.000s"}));

    synced_.stop_running();
    EXPECT_FALSE(synced_.is_running());
    synced_.set_time(2.5);
    // After stop_running clears the flag, the next set_time logs the running line again.
    EXPECT_TRUE(capture.contains("running at 2.500s"));

    synced_.start_running();
    const size_t before = capture.lines().size();
    synced_.set_time(3.0);
    // Setting the flag by hand with start_running means the following set_time finds the clock
    // already running and logs nothing.
    EXPECT_EQ(capture.lines().size(), before);
}

}  // namespace
}  // namespace tactline
