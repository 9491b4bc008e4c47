// The transport's sequences against fakes for the clock, the click and the
// soundtrack that write one shared journal: each operation's order, and the
// faults that the order used to cause.
#include "playback/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tactline {
namespace {

using Journal = std::vector<std::string>;

std::string two_decimals(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

class FakeClock : public TransportClock {
public:
    FakeClock(Journal& journal, bool synced) : journal_(journal), synced_(synced) {}
    double get_time() const override { return t; }
    bool is_advancing() const override { return synced_ ? running : !paused; }
    bool is_paused() const override { return synced_ || paused; }
    bool is_externally_synced() const override { return synced_; }
    void start(double hold_s) override {
        journal_.push_back(hold_s > 0.0 ? "clock.start in " + two_decimals(hold_s)
                                        : std::string("clock.start"));
        paused = false;
    }
    void pause() override {
        journal_.push_back("clock.pause");
        paused = true;
    }
    void seek(double time_s) override {
        journal_.push_back("clock.seek " + two_decimals(time_s));
        t = time_s;
    }
    double t = 0.0;
    bool paused = true;
    bool running = false;  // time code arriving

private:
    Journal& journal_;
    const bool synced_;
};

class FakeClick : public TransportClick {
public:
    explicit FakeClick(Journal& journal) : journal_(journal) {}
    void cancel_placed() override { journal_.push_back("click.cancel"); }
    void place_from(double clock_time_s, bool after_seek) override {
        journal_.push_back(std::string(after_seek ? "click.place_after_seek " : "click.place ") +
                           two_decimals(clock_time_s));
    }
    double start_lead_s() const override { return lead_s; }
    double lead_s = 0.0;

private:
    Journal& journal_;
};

class FakeSoundtrack : public TransportSoundtrack {
public:
    explicit FakeSoundtrack(Journal& journal) : journal_(journal) {}
    bool is_playing() const override { return playing; }
    void play() override {
        journal_.push_back("sound.play");
        playing = true;
    }
    void pause() override {
        journal_.push_back("sound.pause");
        playing = false;
    }
    void stop() override {
        journal_.push_back("sound.stop");
        playing = false;
    }
    void align_to(double clock_time_s) override {
        journal_.push_back("sound.align " + two_decimals(clock_time_s));
        heard = clock_time_s;
    }
    double heard_time() const override { return heard; }
    bool playing = false;
    double heard = 0.0;

private:
    Journal& journal_;
};

class TransportTest : public ::testing::Test {
protected:
    explicit TransportTest(bool synced = false) : clock(journal, synced) {
        transport.set_click(&click);
    }
    // The journal since the last call.
    Journal taken() {
        Journal out(journal.begin() + static_cast<long>(seen_), journal.end());
        seen_ = journal.size();
        return out;
    }
    Journal journal;
    FakeClock clock;
    FakeClick click{journal};
    FakeSoundtrack soundtrack{journal};
    double now_s = 0.0;
    Transport transport{clock, soundtrack, [this] { return now_s; }};

private:
    size_t seen_ = 0;
};

class SyncedTransportTest : public TransportTest {
protected:
    SyncedTransportTest() : TransportTest(true) {}
    // One frame tick under time code at `now`, the clock at `t`.
    // A playing soundtrack is heard where the clock is.
    void tick(double now, double t) {
        now_s = now;
        clock.t = t;
        if (soundtrack.playing) soundtrack.heard = t;
        transport.follow(t);
    }
};

TEST_F(TransportTest, TheClockStartsAfterTheClicksLeadSoABeatOnTheStartIsPlacedInTime) {
    // A click output that places clicks 20 ms ahead: a beat exactly where
    // the clock resumes (a bar's downbeat after a jump) would be late by that
    // much if the clock ran at once.
    click.lead_s = 0.02;
    clock.t = 8.0;
    transport.resume();
    EXPECT_EQ(taken(), (Journal{"click.place 8.00", "sound.align 8.00", "clock.start in 0.02",
                                "sound.play"}));
    transport.seek(16.0, [] {});
    EXPECT_EQ(taken(), (Journal{"clock.pause", "click.cancel", "sound.pause", "clock.seek 16.00",
                                "click.place_after_seek 16.00", "sound.align 16.00",
                                "clock.start in 0.02", "sound.play"}));
    transport.set_click(nullptr);  // the metronome switched off: nothing to wait for
    transport.pause();
    taken();
    transport.resume();
    EXPECT_EQ(taken(), (Journal{"sound.align 16.00", "clock.start", "sound.play"}));
}

TEST_F(TransportTest, EachOperationRunsItsStepsInOrder) {
    clock.t = 4.0;
    transport.resume();
    EXPECT_EQ(taken(),
              (Journal{"click.place 4.00", "sound.align 4.00", "clock.start", "sound.play"}));
    clock.t = 5.25;
    transport.pause();
    EXPECT_EQ(taken(), (Journal{"clock.pause", "click.cancel", "sound.pause"}));
    transport.pause();  // already paused: nothing
    EXPECT_EQ(taken(), Journal{});
    transport.toggle_pause();
    EXPECT_EQ(taken(),
              (Journal{"click.place 5.25", "sound.align 5.25", "clock.start", "sound.play"}));
    transport.stop();
    EXPECT_EQ(taken(), (Journal{"click.cancel", "sound.stop"}));
}

TEST_F(TransportTest, ASeekWhilePausedMovesTheClockAndTheClickAndStaysPaused) {
    transport.seek(30.0, [this] { journal.push_back("picture"); });
    EXPECT_EQ(taken(), (Journal{"click.cancel", "sound.pause", "clock.seek 30.00",
                                "click.place_after_seek 30.00", "picture"}));
    EXPECT_TRUE(clock.paused);
}

// The soundtrack used to be re-aligned at the seek and keep running while the
// decoder caught up, then jump back: the first part played twice. It is held
// with the clock until the picture has landed.
TEST_F(TransportTest, ASeekWhilePlayingHoldsTheSoundtrackWithTheClockUntilThePictureLands) {
    transport.resume();
    taken();
    bool sound_during_landing = true;
    bool clock_ran_during_landing = true;
    transport.seek(12.0, [&] {
        sound_during_landing = soundtrack.playing;
        clock_ran_during_landing = !clock.paused;
        journal.push_back("picture");
    });
    EXPECT_FALSE(sound_during_landing);
    EXPECT_FALSE(clock_ran_during_landing);
    EXPECT_EQ(taken(), (Journal{"clock.pause", "click.cancel", "sound.pause", "clock.seek 12.00",
                                "click.place_after_seek 12.00", "picture", "sound.align 12.00",
                                "clock.start", "sound.play"}));
}

// A pause inside the lead before a beat cancelled its placed click, and the
// resume never placed it again: every beat from the clock on is placed anew.
TEST_F(TransportTest, APauseJustBeforeABeatPlacesItAgainOnResume) {
    transport.resume();
    clock.t = 1.97;  // a beat at 2.0 is already placed
    transport.pause();
    transport.resume();
    const Journal j = journal;
    const auto cancel = std::find(j.begin(), j.end(), "click.cancel");
    ASSERT_NE(cancel, j.end());
    EXPECT_EQ(std::count(cancel, j.end(), "click.place 1.97"), 1);
}

TEST_F(TransportTest, StandaloneFollowRealignsOnlyADriftingSoundtrack) {
    transport.resume();
    taken();
    clock.t = 3.0;
    soundtrack.heard = 2.97;
    transport.follow(3.0);
    EXPECT_EQ(taken(), Journal{});
    soundtrack.heard = 2.9;
    transport.follow(3.0);
    EXPECT_EQ(taken(), Journal{"sound.align 3.00"});
    transport.pause();
    taken();
    soundtrack.heard = 0.0;
    transport.follow(3.0);  // paused: nothing to follow
    EXPECT_EQ(taken(), Journal{});
}

// Time code that stops without a Stop left the clock running and standing:
// the soundtrack was re-seeked at every tick (a stutter), and for ever with a
// Start but no time code. It plays only while the clock moves.
TEST_F(SyncedTransportTest, TimeCodeThatStopsWithoutAStopPausesTheSoundtrackOnce) {
    clock.running = true;
    for (int i = 0; i < 10; ++i) tick(i * 0.04, 10.0 + i * 0.04);
    EXPECT_EQ(taken(), (Journal{"sound.align 10.04", "sound.play"}));
    // Quarter frames cease; the clock stands at 10.36 while still "running".
    for (int i = 10; i < 40; ++i) tick(i * 0.04, 10.36);
    EXPECT_EQ(taken(), Journal{"sound.pause"});
    // It comes back: the soundtrack starts again where the clock is.
    tick(1.6, 20.0);
    tick(1.64, 20.04);
    EXPECT_EQ(taken(), (Journal{"sound.align 20.00", "sound.play"}));
}

TEST_F(SyncedTransportTest, AStartWithoutTimeCodeNeverStartsTheSoundtrack) {
    clock.running = true;
    for (int i = 0; i < 100; ++i) tick(i * 0.04, 0.0);
    EXPECT_EQ(taken(), Journal{});
}

// Time code already arriving as the player starts: the soundtrack used to be
// paused by the player after the reader had started it, and stayed silent.
TEST_F(SyncedTransportTest, TimeCodeArrivingFromTheStartIsFollowedAtOnce) {
    clock.running = true;
    tick(0.0, 3600.0);
    tick(0.04, 3600.04);
    EXPECT_EQ(taken(), (Journal{"sound.align 3600.04", "sound.play"}));
    clock.running = false;  // a Stop
    tick(0.08, 3600.04);
    EXPECT_EQ(taken(), Journal{"sound.pause"});
}

TEST_F(SyncedTransportTest, ASeekLeavesTheClockToTheSenderAndTheSoundtrackToTheNextMove) {
    clock.running = true;
    tick(0.0, 5.0);
    tick(0.04, 5.04);
    taken();
    transport.seek(2.0, [this] { journal.push_back("picture"); });
    EXPECT_EQ(taken(),
              (Journal{"click.cancel", "sound.pause", "click.place_after_seek 2.00", "picture"}));
    tick(0.08, 2.04);
    EXPECT_EQ(taken(), (Journal{"sound.align 2.04", "sound.play"}));
    transport.pause();
    transport.resume();  // the sender's transport, not ours
    EXPECT_EQ(taken(), Journal{});
}

}  // namespace
}  // namespace tactline
