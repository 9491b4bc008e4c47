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

TEST(TimecodeOriginSeconds, OnlyTheStrictFormReads) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"01:00:00:00", 3600.0},
        {"00:00:01:12.40", 1.0 + 12.0 / 24 + 40.0 / 80 / 24},
        {"00:00:00:00.5", 5.0 / 80 / 24},
        {"1:00:00:00", 0.0},
        {"01:00:00:00.", 0.0},
        {"01:00:00:00.123", 0.0},
        {" 01:00:00:00", 0.0},
        {"01:00:00", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(timecode_origin_seconds(c.text, 24.0), c.expected) << c.text;
}

}  // namespace
}  // namespace tactline
