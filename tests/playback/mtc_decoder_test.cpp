// The MIDI Time Code decoder fed with plain byte streams, as a sender puts
// them on the wire: the clock it writes, the seeks and transport changes it
// asks for, and the time-code arithmetic underneath.
#include "playback/mtc_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/midi_byte_stream.h"
#include "playback/mtc_timecode.h"
#include "support/test_support.h"

namespace tactline {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr double EPS = 1e-9;

struct RecordingListener : MtcListener {
    std::vector<double> seeks;
    std::vector<bool> transports;
    void seek(double time_s) override { seeks.push_back(time_s); }
    void transport(bool rolling) override { transports.push_back(rolling); }
};

// The clock after each message of a stream.
struct Step {
    MidiMessageKind kind;
    bool has_time;
    double clock_s;
    bool running;
};

class MtcDecoderTest : public ::testing::Test {
protected:
    std::vector<Step> feed(const Bytes& bytes, double now_s = 0.0) {
        std::vector<MidiByteMessage> messages;
        MidiByteStream stream;
        stream.feed(bytes.data(), bytes.size(), messages);
        stream.finish(messages);
        std::vector<Step> steps;
        for (const auto& m : messages) {
            const MidiMessageKind kind =
                decoder_->handle_message(m.bytes.data(), m.bytes.size(), now_s);
            steps.push_back({kind, decoder_->has_time(), clock_.get_time(), clock_.is_running()});
        }
        return steps;
    }

    // A fresh decoder on the same clock for a project running at `fps`.
    void use_project_fps(double fps) {
        decoder_ = std::make_unique<MtcDecoder>(clock_, listener_, fps);
    }

    test::LogCapture log_;
    MasterClock clock_{true};
    RecordingListener listener_;
    std::unique_ptr<MtcDecoder> decoder_ = std::make_unique<MtcDecoder>(clock_, listener_, 25.0);
};

Timecode tc_at(int h, int m, int s, int f) { return Timecode{h, m, s, f}; }

// Running time code as a sender emits it from `start`: `count` quarter frames,
// forwards (pieces 0..7, the sequence's frame rising by two) or in reverse
// (pieces 7..0, falling by two). Quarter k goes out at start × 4 ± k.
Bytes running_code(const Timecode& start, MtcRate rate, int count, int direction) {
    Bytes bytes;
    const int64_t first = mtc_frame_number(start, rate);
    for (int k = 0; k < count; ++k) {
        const int64_t frame = first + direction * 2 * (k / 8);
        const int piece = direction > 0 ? k % 8 : 7 - k % 8;
        const Bytes qf = mtc_quarter_frame(mtc_timecode_of_frame(frame, rate), rate, piece);
        bytes.insert(bytes.end(), qf.begin(), qf.end());
    }
    return bytes;
}

Bytes concat(std::vector<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The last piece goes out a frame and three quarters after the frame the
// sequence names: that is the time it stands for, not the next frame.
TEST_F(MtcDecoderTest, EightPiecesOf01_02_03_04At25FpsSetTheClockAtTheLastPiece) {
    // Piece 7 carries rate code 01 in bits 1-2: d = 0b0010 (hours high bit 0).
    const Bytes pieces = {0xF1, 0x04, 0xF1, 0x10, 0xF1, 0x23, 0xF1, 0x30,
                          0xF1, 0x42, 0xF1, 0x50, 0xF1, 0x61, 0xF1, 0x72};
    const auto steps = feed(pieces);
    ASSERT_EQ(steps.size(), 8u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(steps[i].has_time) << "piece " << i << " wrote the clock";
        EXPECT_EQ(steps[i].kind, MidiMessageKind::quarter_frame);
    }
    EXPECT_TRUE(steps[7].has_time);
    EXPECT_NEAR(steps[7].clock_s, 3600 + 2 * 60 + 3 + (4 + 1.75) / 25.0, EPS);
    EXPECT_TRUE(steps[7].running);
    EXPECT_EQ(decoder_->status(), (MtcStatus{MtcSyncState::locked, MtcRate::fps25}));
    EXPECT_EQ(listener_.transports, std::vector<bool>{true});
    // The first lock puts the picture there.
    ASSERT_EQ(listener_.seeks.size(), 1u);
    EXPECT_NEAR(listener_.seeks[0], steps[7].clock_s, EPS);
}

struct RunningCase {
    const char* name;
    Timecode start;
    MtcRate rate;
    int direction;
};

class MtcRunningCode : public MtcDecoderTest, public ::testing::WithParamInterface<RunningCase> {};

// From the first completed sequence on, the clock stands at the quarter
// just received (forwards or in reverse), moves by
// exactly a quarter frame per piece and never steps against the motion.
TEST_P(MtcRunningCode, ClockFollowsEveryQuarterFrameAcrossTheRollOver) {
    const RunningCase& c = GetParam();
    use_project_fps(mtc_real_fps(c.rate));
    const int count = 96;  // 24 frames: across the roll-over
    const auto steps = feed(running_code(c.start, c.rate, count, c.direction));
    const int64_t first_q = mtc_frame_number(c.start, c.rate) * 4;
    for (int k = 0; k < count; ++k) {
        if (k < 7) {
            EXPECT_FALSE(steps[k].has_time) << c.name << " quarter " << k;
            continue;
        }
        const int64_t expected_q = first_q + c.direction * k;
        EXPECT_NEAR(steps[k].clock_s, mtc_quarter_frames_to_seconds(expected_q, c.rate), EPS)
            << c.name << " quarter " << k;
        if (k > 7) {
            EXPECT_GT(c.direction * (steps[k].clock_s - steps[k - 1].clock_s), 0.0)
                << c.name << " stepped against the motion at quarter " << k;
        }
    }
    if (c.direction > 0) {
        EXPECT_EQ(listener_.seeks.size(), 1u) << c.name << ": only the first lock seeks";
        return;
    }
    // The picture only steps forwards by itself: in reverse it is sought each
    // time the clock has gone back by more than two frames (nine quarters).
    ASSERT_GT(listener_.seeks.size(), 2u) << c.name;
    for (size_t i = 1; i < listener_.seeks.size(); ++i) {
        EXPECT_NEAR(listener_.seeks[i - 1] - listener_.seeks[i],
                    mtc_quarter_frames_to_seconds(9, c.rate), EPS)
            << c.name << " seek " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RollOvers, MtcRunningCode,
    ::testing::Values(
        RunningCase{"minute_forward_24", tc_at(0, 0, 59, 20), MtcRate::fps24, 1},
        RunningCase{"minute_forward_25", tc_at(0, 0, 59, 16), MtcRate::fps25, 1},
        RunningCase{"hour_forward_25", tc_at(0, 59, 59, 16), MtcRate::fps25, 1},
        RunningCase{"minute_reverse_25", tc_at(0, 1, 0, 8), MtcRate::fps25, -1},
        RunningCase{"hour_reverse_30", tc_at(1, 0, 0, 10), MtcRate::fps30, -1},
        RunningCase{"dropped_minute_forward_2997", tc_at(0, 0, 59, 18), MtcRate::fps2997_drop, 1},
        RunningCase{"dropped_minute_reverse_2997", tc_at(0, 1, 0, 12), MtcRate::fps2997_drop, -1},
        RunningCase{"tenth_minute_forward_2997", tc_at(0, 9, 59, 18), MtcRate::fps2997_drop, 1},
        RunningCase{"minute_forward_30", tc_at(0, 0, 59, 20), MtcRate::fps30, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The seconds of one completed sequence at each rate code, against values
// worked out by hand (drop-frame: 00:01:00:02 is frame 1800).
TEST_F(MtcDecoderTest, EachRateCodeConvertsAtTheSendersRate) {
    struct Case {
        MtcRate rate;
        Timecode tc;
        double seconds;  // of tc plus seven quarter frames
    };
    const Case cases[] = {
        {MtcRate::fps24, tc_at(0, 0, 10, 22), 11.0 - 0.25 / 24},
        {MtcRate::fps25, tc_at(0, 0, 10, 23), 11.0 - 0.25 / 25},
        {MtcRate::fps30, tc_at(0, 0, 10, 28), 11.0 - 0.25 / 30},
        {MtcRate::fps2997_drop, tc_at(0, 0, 59, 28), 1799.75 * 1001.0 / 30000.0},
        {MtcRate::fps2997_drop, tc_at(0, 10, 0, 0), (17982 + 1.75) * 1001.0 / 30000.0},
    };
    for (const Case& c : cases) {
        MasterClock clock(true);
        MtcDecoder decoder(clock, listener_, 25.0);
        for (int piece = 0; piece < 8; ++piece) {
            const Bytes qf = mtc_quarter_frame(c.tc, c.rate, piece);
            decoder.handle_message(qf.data(), qf.size(), 0.0);
        }
        EXPECT_NEAR(clock.get_time(), c.seconds, EPS) << mtc_rate_label(c.rate);
        EXPECT_EQ(decoder.status().rate, c.rate);
    }
}

TEST_F(MtcDecoderTest, ARateOtherThanTheProjectsIsWarnedOnce) {
    use_project_fps(24.0);
    feed(running_code(tc_at(0, 0, 1, 0), MtcRate::fps25, 64, 1));
    EXPECT_EQ(log_.count("Incoming time code runs at 25 fps; the project runs at 24.000 fps"), 1)
        << log_.joined();
    use_project_fps(25.0);
    feed(running_code(tc_at(0, 0, 1, 0), MtcRate::fps25, 16, 1));
    EXPECT_EQ(log_.count("Incoming time code runs at"), 1);
}

// A lost piece breaks its sequence: nothing is assembled from old and new
// nibbles, the clock never steps back, and the next whole sequence restores
// the exact time.
TEST_F(MtcDecoderTest, ALostQuarterFrameNeverShowsAMixedOrEarlierTime) {
    const Timecode start = tc_at(0, 0, 59, 18);  // the sequence of 59:22 crosses the minute
    Bytes bytes = running_code(start, MtcRate::fps24, 64, 1);
    const int lost = 8 * 2 + 3;  // piece 3 of the third sequence
    bytes.erase(bytes.begin() + 2 * lost, bytes.begin() + 2 * lost + 2);
    use_project_fps(24.0);
    const auto steps = feed(bytes);
    for (size_t i = 8; i < steps.size(); ++i) {
        EXPECT_GE(steps[i].clock_s, steps[i - 1].clock_s) << "step back at message " << i;
    }
    // Message i (after the loss) is quarter i + 1 of the sender.
    const int64_t first_q = mtc_frame_number(start, MtcRate::fps24) * 4;
    const size_t last = steps.size() - 1;
    EXPECT_NEAR(
        steps[last].clock_s,
        mtc_quarter_frames_to_seconds(first_q + static_cast<int64_t>(last) + 1, MtcRate::fps24),
        EPS);
    EXPECT_EQ(listener_.seeks.size(), 1u);
}

TEST_F(MtcDecoderTest, PiecesOutOfOrderAreDiscarded) {
    const Timecode tc = tc_at(0, 0, 5, 0);
    Bytes bytes;
    for (int piece : {0, 1, 2, 4, 3, 5, 6, 7}) {
        const Bytes qf = mtc_quarter_frame(tc, MtcRate::fps25, piece);
        bytes.insert(bytes.end(), qf.begin(), qf.end());
    }
    feed(bytes);
    EXPECT_FALSE(decoder_->has_time());
    EXPECT_EQ(decoder_->status().state, MtcSyncState::waiting);
}

TEST_F(MtcDecoderTest, StopThenAQuarterFrameRunsAgain) {
    const Bytes code = running_code(tc_at(0, 0, 2, 0), MtcRate::fps25, 16, 1);
    feed(code);
    const auto stopped = feed({0xFC});
    EXPECT_EQ(stopped[0].kind, MidiMessageKind::stop);
    EXPECT_FALSE(stopped[0].running);
    EXPECT_EQ(decoder_->status().state, MtcSyncState::stopped);
    EXPECT_TRUE(log_.contains("   -> ⏹️ [MTC] Recibido comando: STOP"));
    // The next piece of the same stream continues it.
    const Bytes next = mtc_quarter_frame(tc_at(0, 0, 2, 4), MtcRate::fps25, 0);
    const auto resumed = feed(next);
    EXPECT_TRUE(resumed[0].running);
    EXPECT_EQ(decoder_->status().state, MtcSyncState::locked);
    EXPECT_EQ(listener_.transports, (std::vector<bool>{true, false, true}));
}

TEST_F(MtcDecoderTest, StartAndContinueRunTheClockWithoutTime) {
    const auto steps = feed({0xFA, 0xFC, 0xFB});
    EXPECT_EQ(steps[0].kind, MidiMessageKind::start);
    EXPECT_TRUE(steps[0].running);
    EXPECT_FALSE(steps[1].running);
    EXPECT_EQ(steps[2].kind, MidiMessageKind::continue_);
    EXPECT_TRUE(steps[2].running);
    EXPECT_FALSE(steps[2].has_time);
    EXPECT_EQ(decoder_->status().state, MtcSyncState::waiting);
    EXPECT_TRUE(log_.contains("   -> ⏯️ [MTC] Recibido comando: START"));
    EXPECT_TRUE(log_.contains("   -> ⏯️ [MTC] Recibido comando: CONTINUE"));
}

TEST_F(MtcDecoderTest, SongPositionPointer16SeeksToTwoSeconds) {
    const auto steps = feed({0xF2, 0x10, 0x00});
    EXPECT_EQ(steps[0].kind, MidiMessageKind::spp);
    EXPECT_EQ(listener_.seeks, std::vector<double>{2.0});
    EXPECT_DOUBLE_EQ(steps[0].clock_s, 2.0);
    EXPECT_TRUE(log_.contains("   -> 📍 [MTC] Recibido Song Position Pointer: 16 (2.000s)"));
}

TEST_F(MtcDecoderTest, AFullFrameLocatesAtOnceWithoutRunning) {
    // 25 fps (rate bits 01 in the hours byte), 01:02:03:04.
    const auto steps = feed({0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7});
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, MidiMessageKind::full_frame);
    EXPECT_NEAR(steps[0].clock_s, 3723 + 4 / 25.0, EPS);
    EXPECT_FALSE(steps[0].running);
    ASSERT_EQ(listener_.seeks.size(), 1u);
    EXPECT_NEAR(listener_.seeks[0], 3723.16, EPS);
    // Running code from the located frame continues without another seek.
    feed(running_code(tc_at(1, 2, 3, 4), MtcRate::fps25, 16, 1));
    EXPECT_EQ(listener_.seeks.size(), 1u);
    EXPECT_TRUE(clock_.is_running());
}

// MIDI Machine Control on the time-code input, addressed to every device
// (7F), to the configured one (here 0x10) or to another; the clock starts
// running (not yet advancing: no time code) and stops as with MIDI Start and
// Stop; a Locate seeks while stopped. Messages for another device, other
// commands and a Locate of a wrong length are ignored.
TEST_F(MtcDecoderTest, MachineControlStopsRunsAndLocates) {
    struct Case {
        const char* name;
        Bytes bytes;
        MidiMessageKind kind;
        bool running;                // the clock's running flag afterwards
        std::optional<double> seek;  // the locate asked of the player
    };
    const Case cases[] = {
        {"play_all_devices", {0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7}, MidiMessageKind::mmc, true, {}},
        {"deferred_play_our_device",
         {0xF0, 0x7F, 0x10, 0x06, 0x03, 0xF7},
         MidiMessageKind::mmc,
         true,
         {}},
        {"play_other_device",
         {0xF0, 0x7F, 0x11, 0x06, 0x02, 0xF7},
         MidiMessageKind::other,
         false,
         {}},
        {"stop", {0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7}, MidiMessageKind::mmc, false, {}},
        {"pause", {0xF0, 0x7F, 0x10, 0x06, 0x09, 0xF7}, MidiMessageKind::mmc, false, {}},
        {"record_strobe_ignored",
         {0xF0, 0x7F, 0x7F, 0x06, 0x06, 0xF7},
         MidiMessageKind::other,
         false,
         {}},
        // 01:00:10:00 with rate code 1 (25 fps) in bits 5-6 of the hours.
        {"locate_25",
         {0xF0, 0x7F, 0x7F, 0x06, 0x44, 0x06, 0x01, 0x21, 0x00, 0x0A, 0x00, 0x00, 0xF7},
         MidiMessageKind::mmc,
         false,
         3610.0},
        // 00:00:02:12 at 24 fps (rate code 0): 2.5 s.
        {"locate_24_our_device",
         {0xF0, 0x7F, 0x10, 0x06, 0x44, 0x06, 0x01, 0x00, 0x00, 0x02, 0x0C, 0x00, 0xF7},
         MidiMessageKind::mmc,
         false,
         2.5},
        {"locate_frames_past_the_rate",
         {0xF0, 0x7F, 0x7F, 0x06, 0x44, 0x06, 0x01, 0x21, 0x00, 0x0A, 0x19, 0x00, 0xF7},
         MidiMessageKind::mmc,
         false,
         {}},
        {"locate_too_short",
         {0xF0, 0x7F, 0x7F, 0x06, 0x44, 0x06, 0x01, 0x21, 0x00, 0x0A, 0xF7},
         MidiMessageKind::other,
         false,
         {}},
        {"not_realtime_sysex",
         {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7},
         MidiMessageKind::other,
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MasterClock clock(true);
        RecordingListener listener;
        MtcDecoder decoder(clock, listener, 25.0, 0x10);
        const MidiMessageKind kind = decoder.handle_message(c.bytes.data(), c.bytes.size(), 0.0);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(clock.is_running(), c.running);
        if (c.seek) {
            ASSERT_EQ(listener.seeks.size(), 1u);
            EXPECT_NEAR(listener.seeks[0], *c.seek, EPS);
            EXPECT_NEAR(clock.get_time(), *c.seek, EPS);
        } else {
            EXPECT_TRUE(listener.seeks.empty());
        }
    }
}

// A Stop after Play stops the clock again; a Locate while stopped keeps it
// stopped at the new time, offset by the project's origin.
TEST_F(MtcDecoderTest, MachineControlLocateWhileStoppedIsDisplayTimeLessTheOffset) {
    decoder_->set_timecode_offset(3600.0);
    const auto steps =
        feed({0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7, 0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7, 0xF0,
              0x7F, 0x7F, 0x06, 0x44, 0x06, 0x01, 0x21, 0x00, 0x0A, 0x00, 0x00, 0xF7});
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_TRUE(steps[0].running);
    EXPECT_FALSE(steps[1].running);
    EXPECT_FALSE(steps[2].running);
    EXPECT_NEAR(steps[2].clock_s, 10.0, EPS);
    EXPECT_EQ(listener_.transports, (std::vector<bool>{true, false}));
    EXPECT_TRUE(log_.contains("   -> 📍 [MMC] Locate: 01:00:10:00 (10.000s)"));
}

TEST_F(MtcDecoderTest, TimeCodeIsDisplayTimeLessTheOffset) {
    decoder_->set_timecode_offset(3600.0);
    feed(mtc_full_frame(tc_at(1, 0, 2, 0), MtcRate::fps25));
    EXPECT_DOUBLE_EQ(clock_.get_time(), 2.0);
}

// A jump of the time code against where it stood: more than two frames back
// (or forwards) seeks the picture; a smaller wobble does not.
TEST_F(MtcDecoderTest, JumpsOfMoreThanTwoFramesChase) {
    struct Case {
        const char* name;
        Timecode resume_at;
        bool seeks;
    };
    const Case cases[] = {
        {"back_one_second", tc_at(0, 0, 9, 0), true},
        {"back_four_frames", tc_at(0, 0, 10, 21), true},
        {"on_time", tc_at(0, 0, 11, 0), false},
        {"forward_one_second", tc_at(0, 0, 12, 0), true},
    };
    for (const Case& c : cases) {
        MasterClock clock(true);
        RecordingListener listener;
        MtcDecoder decoder(clock, listener, 25.0);
        // 00:00:10:00 for a second: the clock stands at 00:00:11:00 when the
        // sender starts a sequence from `resume_at`.
        const Bytes bytes = concat({running_code(tc_at(0, 0, 10, 0), MtcRate::fps25, 100, 1),
                                    running_code(c.resume_at, MtcRate::fps25, 8, 1)});
        std::vector<MidiByteMessage> messages;
        MidiByteStream stream;
        stream.feed(bytes.data(), bytes.size(), messages);
        for (const auto& m : messages) decoder.handle_message(m.bytes.data(), m.bytes.size(), 0.0);
        const double resumed_s = (mtc_frame_number(c.resume_at, MtcRate::fps25) + 1.75) / 25.0;
        EXPECT_NEAR(clock.get_time(), resumed_s, EPS) << c.name;
        ASSERT_EQ(listener.seeks.size(), c.seeks ? 2u : 1u) << c.name;
        if (c.seeks) {
            EXPECT_NEAR(listener.seeks[1], resumed_s, EPS) << c.name;
        }
    }
}

TEST_F(MtcDecoderTest, TimeCodeCeasingForHalfASecondIsLost) {
    feed(running_code(tc_at(0, 0, 1, 0), MtcRate::fps25, 16, 1), 100.0);
    decoder_->poll(100.49);
    EXPECT_EQ(decoder_->status().state, MtcSyncState::locked);
    EXPECT_TRUE(clock_.is_running());
    decoder_->poll(100.5);
    EXPECT_EQ(decoder_->status().state, MtcSyncState::lost);
    EXPECT_FALSE(clock_.is_running());
    EXPECT_EQ(listener_.transports, (std::vector<bool>{true, false}));
    EXPECT_EQ(mtc_status_text(decoder_->status()), "lost");
}

// A workstation at 23.976 sends rate code 24 (at 29.97, code 30 or the
// drop-frame code): a project that counts labels at that rate counts the
// received labels at its true rate, as it counts its own cue starts; only a
// real mismatch is warned about.
TEST_F(MtcDecoderTest, PulledDownLabelsCountAtTheProjectsTrueRate) {
    struct Case {
        const char* name;
        TimecodeFormat project;
        MtcRate rate;
        Timecode tc;
        double seconds;  // of tc plus seven quarter frames
        bool warned;
    };
    const TimecodeFormat label_23976(23.976, TimecodeCounting::label);
    const TimecodeFormat label_2997(29.97, TimecodeCounting::label);
    const TimecodeFormat label_2997_df(29.97, TimecodeCounting::label, true);
    const Case cases[] = {
        {"23976_label", label_23976, MtcRate::fps24, tc_at(1, 10, 0, 0),
         (100800 + 1.75) * 1001.0 / 24000.0, false},
        {"2997_label_code_30", label_2997, MtcRate::fps30, tc_at(0, 10, 30, 0),
         (18900 + 1.75) * 1001.0 / 30000.0, false},
        {"2997_drop_label", label_2997_df, MtcRate::fps2997_drop, tc_at(0, 1, 0, 2),
         (1800 + 1.75) * 1001.0 / 30000.0, false},
        // A project stored before label counting keeps converting at the sender's rate.
        {"23976_real_time", TimecodeFormat(23.976), MtcRate::fps24, tc_at(1, 10, 0, 0),
         4200.0 + 1.75 / 24.0, true},
        {"25_label_gets_24", TimecodeFormat(25.0, TimecodeCounting::label), MtcRate::fps24,
         tc_at(0, 0, 10, 0), 10.0 + 1.75 / 24.0, true},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        MasterClock clock(true);
        RecordingListener listener;
        MtcDecoder decoder(clock, listener, c.project);
        for (int piece = 0; piece < 8; ++piece) {
            const Bytes qf = mtc_quarter_frame(c.tc, c.rate, piece);
            decoder.handle_message(qf.data(), qf.size(), 0.0);
        }
        EXPECT_NEAR(clock.get_time(), c.seconds, EPS) << c.name;
        EXPECT_EQ(log.contains("Incoming time code runs at"), c.warned) << c.name;
    }
}

// Between quarter frames the running clock is carried on from the arrival of
// the last one at the time code's own pace: never past a frame without new
// time code, and never back when a piece arrives a little late.
TEST_F(MtcDecoderTest, TheClockIsCarriedOnBetweenQuarterFrames) {
    const double quarter_s = 1.0 / 96.0;  // 24 fps
    use_project_fps(24.0);
    const Bytes code = running_code(tc_at(0, 0, 10, 0), MtcRate::fps24, 16, 1);
    std::vector<MidiByteMessage> messages;
    MidiByteStream stream;
    stream.feed(code.data(), code.size(), messages);
    const double start = 50.0;
    for (size_t k = 0; k < messages.size(); ++k) {
        decoder_->handle_message(messages[k].bytes.data(), messages[k].bytes.size(),
                                 start + k * quarter_s);
    }
    const double last_piece_at = start + 15 * quarter_s;
    const double last_time = 10.0 + 15 * quarter_s;
    EXPECT_NEAR(clock_.get_time(), last_time, EPS);
    double previous = clock_.get_time();
    for (double after : {0.002, 0.005, 0.01, 0.02, 0.04, 0.3}) {
        decoder_->poll(last_piece_at + after);
        const double expected = last_time + std::min(after, 1.0 / 24.0);
        EXPECT_NEAR(clock_.get_time(), expected, EPS) << after;
        EXPECT_GE(clock_.get_time(), previous) << after;
        previous = clock_.get_time();
    }
    // The next piece arrives late: the clock, already past it, stays.
    const Bytes late = mtc_quarter_frame(tc_at(0, 0, 10, 4), MtcRate::fps24, 0);
    decoder_->handle_message(late.data(), late.size(), last_piece_at + 0.3);
    EXPECT_NEAR(clock_.get_time(), previous, EPS);
    // A Stop freezes it: nothing is carried on.
    feed({0xFC});
    decoder_->poll(last_piece_at + 0.31);
    EXPECT_NEAR(clock_.get_time(), previous, EPS);
}

TEST(MtcTimecode, DropFrameLabelsSkipTwoFramesAMinuteExceptEveryTenth) {
    const MtcRate df = MtcRate::fps2997_drop;
    EXPECT_EQ(mtc_timecode_of_frame(1799, df), tc_at(0, 0, 59, 29));
    EXPECT_EQ(mtc_timecode_of_frame(1800, df), tc_at(0, 1, 0, 2));
    EXPECT_EQ(mtc_timecode_of_frame(17982, df), tc_at(0, 10, 0, 0));
    EXPECT_EQ(mtc_timecode_of_frame(17982 + 1800, df), tc_at(0, 11, 0, 2));
    EXPECT_FALSE(is_valid_timecode(tc_at(0, 1, 0, 0), df));
    EXPECT_FALSE(is_valid_timecode(tc_at(0, 1, 0, 1), df));
    EXPECT_TRUE(is_valid_timecode(tc_at(0, 10, 0, 0), df));
    // Every frame of two hours maps to a valid label and back.
    for (int64_t n = 0; n < 2 * 6 * 17982; ++n) {
        const Timecode tc = mtc_timecode_of_frame(n, df);
        ASSERT_TRUE(is_valid_timecode(tc, df)) << n;
        ASSERT_EQ(mtc_frame_number(tc, df), n) << timecode_text(tc);
    }
}

TEST(MtcTimecode, ParsesTextAtARate) {
    EXPECT_EQ(parse_timecode("01:02:03:04", MtcRate::fps25), tc_at(1, 2, 3, 4));
    EXPECT_EQ(parse_timecode("00:01:00;02", MtcRate::fps2997_drop), tc_at(0, 1, 0, 2));
    EXPECT_EQ(parse_timecode("00:00:00:24", MtcRate::fps24), std::nullopt);
    EXPECT_EQ(parse_timecode("00:01:00:00", MtcRate::fps2997_drop), std::nullopt);
    EXPECT_EQ(parse_timecode("1:02:03:04", MtcRate::fps25), std::nullopt);
    EXPECT_EQ(parse_mtc_rate("29.97"), MtcRate::fps2997_drop);
    EXPECT_EQ(parse_mtc_rate("23.976"), std::nullopt);
}

TEST(MidiByteStream, SplitsMessagesWithRunningStatusSysexAndRealTime) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::pair<size_t, Bytes>> messages;
    };
    const Case cases[] = {
        {"running_status",
         {0x90, 0x40, 0x7F, 0x41, 0x7F},
         {{0, {0x90, 0x40, 0x7F}}, {3, {0x90, 0x41, 0x7F}}}},
        {"clock_inside_sysex",
         {0xF0, 0x7F, 0xF8, 0x7F, 0xF7},
         {{2, {0xF8}}, {0, {0xF0, 0x7F, 0x7F, 0xF7}}}},
        {"quarter_frames_and_spp",
         {0xF1, 0x23, 0xF2, 0x10, 0x00, 0xFA},
         {{0, {0xF1, 0x23}}, {2, {0xF2, 0x10, 0x00}}, {5, {0xFA}}}},
        {"stray_data_then_cut_short", {0x12, 0x13, 0xF1}, {{0, {0x12, 0x13}}, {2, {0xF1}}}},
        {"system_common_ends_running_status",
         {0x90, 0x40, 0x7F, 0xF1, 0x00, 0x41},
         {{0, {0x90, 0x40, 0x7F}}, {3, {0xF1, 0x00}}, {5, {0x41}}}},
    };
    for (const Case& c : cases) {
        MidiByteStream stream;
        std::vector<MidiByteMessage> out;
        stream.feed(c.bytes.data(), c.bytes.size(), out);
        stream.finish(out);
        ASSERT_EQ(out.size(), c.messages.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].offset, c.messages[i].first) << c.name << " #" << i;
            EXPECT_EQ(out[i].bytes, c.messages[i].second) << c.name << " #" << i;
        }
    }
}

}  // namespace
}  // namespace tactline
