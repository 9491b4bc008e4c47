/*
 * Checks how timecode text of the form HH:MM:SS:FF.ss (80 subframes to a frame) converts to and
 * from seconds. Plain conversions count in real time at a given fps. The TimecodeFormat overloads
 * can instead count labels at the nominal rate and divide by the true 1000/1001 rate, with or
 * without drop-frame numbering. Validation gives a prefixed error message for fields that are out
 * of range or for labels that drop-frame skips. Further tests read the format from stored JSON and
 * check the comparison time that decides when a beat placed on a frame is due.
 */
#include "model/time_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tactline {
namespace {

struct ToTextCase {
    double seconds;
    double fps;
    const char* expected;
};

TEST(SecondsToSmpte, FormatsFieldsAndSubframes) {
    // Worked values: 0.1 s at 24 fps is 2.4 frames, so frame 02 with 0.4 × 80 = 32 subframes.
    // 3661.5 s at 25 fps is 1 h 1 min 1 s plus 12.5 frames, giving 12.40. Hours do not wrap at 24
    // (100000 s gives 27 h). A zero, negative or NaN rate, and NaN or negative seconds, all give
    // the all-zero text.
    const ToTextCase cases[] = {
        {0.0, 24, "00:00:00:00.00"},
        {1.0, 24, "00:00:01:00.00"},
        {-3.0, 24, "00:00:00:00.00"},
        {0.1, 24, "00:00:00:02.32"},
        {3661.5, 25, "01:01:01:12.40"},
        {10.5, 29.97, "00:00:10:14.54"},
        {100000.0, 24, "27:46:40:00.00"},
        // A hair below a frame boundary through rounding still counts as that frame.
        {1.0 / 3.0, 24, "00:00:00:08.00"},
        {5.0, 0.0, "00:00:00:00.00"},
        {5.0, -24.0, "00:00:00:00.00"},
        {5.0, std::numeric_limits<double>::quiet_NaN(), "00:00:00:00.00"},
        {std::numeric_limits<double>::quiet_NaN(), 24, "00:00:00:00.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seconds_to_smpte(c.seconds, c.fps), c.expected) << c.seconds << " @ " << c.fps;
    }
}

struct ToSecondsCase {
    const char* text;
    double fps;
    double expected;
};

TEST(SmpteToSeconds, ReadsTextsAndRejectsMalformedOnes) {
    // The reader tolerates spaces and a '+' around fields, a trailing dot, and a single subframe
    // digit, which counts as that many subframes (5, not 50). Frames past the rate carry into
    // seconds (30 frames at 24 fps is 1.25 s). Three fields, a second dot, a non-digit, empty text
    // or a zero rate all give 0.0.
    const ToSecondsCase cases[] = {
        {"01:00:00:00", 24, 3600.0},   {"00:00:01:12.40", 24, 1.0 + 12.0 / 24 + 40.0 / 80 / 24},
        {"00:00:01:00.", 24, 1.0},     {"00:00:00:00.5", 24, 5.0 / 80 / 24},
        {" 00: +00 :01:00 ", 24, 1.0}, {"00:00:00:30", 24, 1.25},  // fields are not range-checked
        {"00:00:01", 24, 0.0},         {"00:00:01:00.1.2", 24, 0.0},
        {"00:0a:01:00", 24, 0.0},      {"", 24, 0.0},
        {"01:00:00:00", 0.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(smpte_to_seconds(c.text, c.fps), c.expected) << c.text;
    }
}

// At whole rates the text reads back as the time cut down to a subframe (at
// fractional rates the frame field is the remainder of the real rate, so it can
// lose up to a frame).
TEST(SmpteRoundTrip, TextReadsBackWithinOneSubframeAtWholeRates) {
    // The step of 123.456789 s lands off frame boundaries, so each text truncates a fractional
    // subframe. The read-back must lie no later than t and less than one subframe (1/80 frame)
    // before it.
    for (double fps : {24.0, 25.0, 30.0, 50.0, 60.0}) {
        for (double t = 0.0; t < 4000.0; t += 123.456789) {
            const double back = smpte_to_seconds(seconds_to_smpte(t, fps), fps);
            EXPECT_LE(back, t + 1e-9) << t << " @ " << fps;
            EXPECT_GT(back, t - 1.0 / 80.0 / fps - 1e-9) << t << " @ " << fps;
        }
    }
}

}  // namespace
}  // namespace tactline

namespace tactline {
namespace {

// The origin reader accepts the same loose forms as the conversion: a one-digit hour, a leading
// space and a trailing dot. Validation rejects the one-digit hour. Text it cannot read gives 0.0,
// the same as a zero origin.
TEST(TimecodeOriginSeconds, ReadsWhatTheConversionReads) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"01:00:00:00", 3600.0},
        {"00:00:01:12.40", 1.0 + 12.0 / 24 + 40.0 / 80 / 24},
        {"00:00:00:00.5", 5.0 / 80 / 24},
        {"1:00:00:00", 3600.0},
        {"01:00:00:00.", 3600.0},
        {" 01:00:00:00", 3600.0},
        {"01:00:00", 0.0},
        {"01:00:0x:00", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(timecode_origin_seconds(c.text, 24.0), c.expected) << c.text;
}

// drop defaults to false; a TimecodeFormat also built with this flag only drops at 29.97 and
// 59.94, as the writing tests show.
TimecodeFormat label(double fps, bool drop = false) {
    return TimecodeFormat{fps, TimecodeCounting::label, drop};
}

// Hand-computed: label frames ((H*60+M)*60+S)*N+FF, less the dropped numbers,
// divided by the true rate.
TEST(LabelCounting, ReadsLabelsAtTheTrueRate) {
    // Worked numbers: 01:00:00:00 at 23.976 is 86400 label frames × 1001/24000 = 3603.6 s. In
    // drop-frame at 29.97, two numbers go each minute except every tenth, so an hour is 108000 −
    // 108 = 107892 frames. 00:01:00;02 is 1802 − 2 = 1800 frames, i.e. 60.06 s. At 59.94, four
    // numbers go, so 00:01:00:04 is 3604 − 4 = 3600 frames.
    const struct {
        const char* text;
        TimecodeFormat format;
        double expected;
    } cases[] = {
        {"01:00:00:00", label(23.976), 3603.6},
        {"00:00:10:00", label(23.976), 10.01},
        {"01:10:00:00", label(23.976), 100800 * 1001.0 / 24000},  // 4204.2
        {"00:10:30:00", label(29.97), 630.63},
        {"01:00:00;00", label(29.97, true), 107892 * 1001.0 / 30000},  // 3599.9964
        {"00:01:00;02", label(29.97, true), 60.06},
        {"00:10:00;00", label(29.97, true), 599.9994},
        // ';' marks a drop-frame label even when the project does not say so.
        {"00:01:00;02", label(29.97), 60.06},
        {"00:01:00:04", label(59.94, true), 3600 * 1001.0 / 60000},
        // A stored rate near a 1000/1001 rate is that rate.
        {"01:00:00:00", label(23.98), 3603.6},
        {"00:00:01:12.40", label(23.976), (24 + 12 + 0.5) * 1001.0 / 24000},
        // Out-of-range fields carry over, as stored texts always did.
        {"00:00:00:30", label(23.976), 30 * 1001.0 / 24000},
        {"00:00:01", label(23.976), 0.0},
        {"01:00:00:00", label(0.0), 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(smpte_to_seconds(c.text, c.format), c.expected, 1e-9)
            << c.text << " @ " << c.format.describe();
    }
}

TEST(LabelCounting, WritesLabels) {
    // Writing inverts the label count: 3600 s at 23.976 is 3600 × 24000/1001 ≈ 86313.69 frames.
    // 86313 frames are 3596 s and 9 frames, and the 0.69 remainder gives subframe 54. Drop-frame
    // output uses ';' before the frame field.
    const struct {
        double seconds;
        TimecodeFormat format;
        const char* expected;
    } cases[] = {
        {3603.6, label(23.976), "01:00:00:00.00"},
        {3600.0, label(23.976), "00:59:56:09.54"},  // 86313.69 frames
        {107892 * 1001.0 / 30000, label(29.97, true), "01:00:00;00.00"},
        {60.06, label(29.97, true), "00:01:00;02.00"},
        {599.9994, label(29.97, true), "00:10:00;00.00"},
        {630.63, label(29.97), "00:10:30:00.00"},
        {-1.0, label(29.97, true), "00:00:00;00.00"},
        // Drop-frame is only for 29.97 and 59.94.
        {3603.6, label(23.976, true), "01:00:00:00.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seconds_to_smpte(c.seconds, c.format), c.expected) << c.seconds;
    }
}

// Every frame across a drop-frame minute boundary and the tenth minute reads
// back as itself, and no dropped number is ever written.
TEST(LabelCounting, DropFrameRoundTripsEveryFrame) {
    for (const TimecodeFormat& format : {label(29.97, true), label(59.94, true)}) {
        const double fps = format.true_fps();
        // Frames in ten drop-frame minutes: 30 × 600 − 9 × 2 = 17982 at 29.97, and 60 × 600 − 9 ×
        // 4 = 35964 at 59.94.
        const long long per_ten = format.nominal_fps() * 600LL - 9 * (format.nominal_fps() / 15);
        // The starts straddle the first minute boundary (where the first labels are skipped), the
        // tenth minute (where none are), and the hour.
        for (long long base : {0LL, per_ten / 10 - 5, per_ten - 100, 6 * per_ten - 3}) {
            for (long long n = base; n < base + 200; ++n) {
                const double t = n / fps;
                const std::string text = seconds_to_smpte(t, format);
                // A written text that validation flags as out of range would mean a skipped
                // drop-frame number had been produced.
                EXPECT_FALSE(timecode_range_error(text, format)) << text;
                const double back = smpte_to_seconds(text, format);
                EXPECT_NEAR(back * fps, static_cast<double>(n), 1e-6) << text;
            }
        }
    }
}

TEST(LabelCounting, AgreesWithRealTimeAtWholeRates) {
    // At whole rates the true and nominal rates match, so label counting must give the same texts
    // and seconds as real-time counting.
    for (double fps : {24.0, 25.0, 30.0, 50.0}) {
        for (double t = 0.0; t < 9000.0; t += 77.7777) {
            EXPECT_EQ(seconds_to_smpte(t, label(fps)), seconds_to_smpte(t, fps)) << t;
            const std::string text = seconds_to_smpte(t, fps);
            EXPECT_EQ(smpte_to_seconds(text, label(fps)), smpte_to_seconds(text, fps)) << text;
        }
    }
    // Real-time counting at a fractional rate stays as it always read.
    EXPECT_DOUBLE_EQ(smpte_to_seconds("01:00:00:00", real_time_format(23.976)), 3600.0);
    EXPECT_EQ(seconds_to_smpte(10.5, real_time_format(29.97)), "00:00:10:14.54");
}

TEST(TimecodeValidation, RefusesFieldsOutOfRangeAndSkippedLabels) {
    // Validation is stricter than reading: fields must be below their range, and for label
    // counting the frame limit uses the nominal rate (24 at 23.976). Hours need two digits,
    // subframes at most two digits under 80, and ';' only for drop-frame formats. At minute 1 the
    // drop-frame labels ;00 and ;01 (or 00–03 at 59.94) do not exist, while minute 10 keeps them.
    const struct {
        const char* text;
        TimecodeFormat format;
        const char* expected_part;  // nullptr: accepted
    } cases[] = {
        {"01:00:06:23", real_time_format(24.0), nullptr},
        {"01:00:06:24", real_time_format(24.0), "frames 24 are not below 24 at 24 fps"},
        {"01:00:06:30", label(24.0), "frames 30 are not below 24"},
        {"01:00:06:29", real_time_format(29.97), nullptr},
        {"01:00:06:24", label(23.976), "frames 24 are not below 24 at 23.976 fps"},
        {"01:00:60:00", label(25.0), "seconds 60 are not below 60"},
        {"01:60:00:00", label(25.0), "minutes 60 are not below 60"},
        {"00:01:00;00", label(29.97, true), "does not exist in drop-frame"},
        {"00:01:00;01", label(29.97, true), "does not exist in drop-frame"},
        {"00:01:00;02", label(29.97, true), nullptr},
        {"00:10:00;00", label(29.97, true), nullptr},
        {"00:01:00:03", label(59.94, true), "does not exist in drop-frame"},
        {"00:01:00:00", label(29.97), nullptr},
        {"00:00:10:00.80", label(24.0), "subframes 80 are not 00 to 79"},
        {"00:00:10:00.5", label(24.0), nullptr},
        {"0:00:10:00", label(24.0), "is not in a valid HH:MM:SS:FF"},
        {"00:00:10;00", label(24.0), "is not in a valid"},
        {"00:00:10:00.123", label(24.0), "is not in a valid"},
    };
    for (const auto& c : cases) {
        const auto error = timecode_text_error(c.text, c.format, "Music Start");
        if (!c.expected_part) {
            EXPECT_FALSE(error) << c.text << ": " << *error;
            continue;
        }
        ASSERT_TRUE(error) << c.text;
        EXPECT_NE(error->find(c.expected_part), std::string::npos) << *error;
        // rfind from position 0 only matches at the start, so this checks that the message begins
        // with the field name passed in.
        EXPECT_EQ(error->rfind("Music Start", 0), 0u) << *error;
    }
}

TEST(TimecodeFormatOf, MissingCountingKeepsRealTime) {
    // A missing timecode_counting key, or an unrecognised value such as "frames", falls back to
    // real-time counting.
    EXPECT_EQ(timecode_format_of(ojson::object(), 23.976).counting, TimecodeCounting::real_time);
    const ojson stored = {{"timecode_counting", "label"}, {"drop_frame", true}};
    const TimecodeFormat format = timecode_format_of(stored, 29.97);
    EXPECT_EQ(format.counting, TimecodeCounting::label);
    EXPECT_TRUE(format.drops());
    EXPECT_EQ(timecode_format_of(ojson{{"timecode_counting", "frames"}}, 24.0).counting,
              TimecodeCounting::real_time);
}

// Beats placed from label start times minus the origin land on frames up to
// floating-point error (70.48000000000002 s for frame 1762 at 25 fps): the
// frame's comparison time lets them through, a microframe later does not.
TEST(FrameComparisonTime, ABeatOnAFrameIsDue) {
    const struct {
        TimecodeFormat format;
        const char* start;
        long long frame;
    } cases[] = {
        {label(25.0), "01:01:10:12", 1762},    {label(24.0), "01:00:10:05", 245},
        {label(29.97), "01:00:30:07", 907},    {label(29.97, true), "01:01:00;02", 1800},
        {label(23.976), "01:10:00:00", 14400},
    };
    for (const auto& c : cases) {
        const double fps = c.format.true_fps();
        // Worked case: at 25 fps, 01:01:10:12 minus the origin is 70 s plus 12 frames = 1762
        // frames. The subtraction gives 70.48000000000002 s, slightly past frame_time. The
        // comparison time must still admit it, but not a millionth of a frame later.
        const double beat_s =
            smpte_to_seconds(c.start, c.format) - smpte_to_seconds("01:00:00:00", c.format);
        const double frame_time = static_cast<double>(c.frame) / fps;
        EXPECT_LE(beat_s, frame_comparison_time(frame_time, fps)) << c.start;
        EXPECT_GT(beat_s + 1e-6 / fps, frame_comparison_time(frame_time, fps)) << c.start;
    }
}

}  // namespace
}  // namespace tactline
