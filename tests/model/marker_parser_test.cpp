/*
 * Checks parse_marker_text, which turns a marker's text into a visual cue (type, colour, punch
 * flags and whether a start is relative), or into nothing when the text names no cue. Keywords
 * decide the type, angle-bracket tags set the colour and punch options, and colours come back as
 * lower-case hex.
 */
#include "model/marker_parser.h"

#include <gtest/gtest.h>

namespace tactline {
namespace {

// One table row: the marker text and every field the parsed cue must carry, with the colour
// compared as the string to_hex gives.
struct Case {
    const char* text;
    MarkerType type;
    bool is_custom;
    const char* color;
    bool has_punch;
    bool punch_is_colored;
    bool start_is_relative;
};

TEST(ParseMarkerText, ReadsEveryKindOfCue) {
    // <punch> sets has_punch, <punch:color> also sets punch_is_colored, and <ABSOLUTE> clears
    // start_is_relative. Type keywords match regardless of case, and trailing words as in "Endless
    // streamer" or "streamer with a punch" neither change the type nor add a punch. A colour tag
    // that is not six hex digits is ignored, so a later valid tag is used, or white when none is
    // valid. When two valid tags follow each other, the first one is kept.
    const Case cases[] = {
        {"Start", MarkerType::START, false, "#00ff00", false, false, true},
        {"START <ABSOLUTE>", MarkerType::START, false, "#00ff00", false, false, false},
        {"End", MarkerType::END, false, "#ff0000", false, false, false},
        {"End<punch:color>", MarkerType::END, false, "#ff0000", true, true, false},
        {"Endless streamer", MarkerType::END, false, "#ff0000", false, false, false},
        {"StandardStreamer<punch>", MarkerType::STREAMER, false, "#ffffff", true, false, true},
        {"CustomStreamer<#ff8800><punch:color>", MarkerType::STREAMER, true, "#ff8800", true, true,
         true},
        {"CustomPunch<#00FF00>", MarkerType::PUNCH, true, "#00ff00", false, false, true},
        {"StandardPunch", MarkerType::PUNCH, false, "#ffffff", false, false, true},
        {"streamer with a punch", MarkerType::STREAMER, false, "#ffffff", false, false, true},
        {"CustomStreamer<#ff880><#123456>", MarkerType::STREAMER, true, "#123456", false, false,
         true},
        {"CustomStreamer<#ff88zz>", MarkerType::STREAMER, true, "#ffffff", false, false, true},
        {"CustomStreamer<#abcdef><#000000>", MarkerType::STREAMER, true, "#abcdef", false, false,
         true},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags every failing expectation inside this row with its text; ASSERT_TRUE
        // ends the test at the first row that gives no cue, before m is dereferenced.
        SCOPED_TRACE(c.text);
        const auto m = parse_marker_text(c.text);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->marker_type, c.type);
        EXPECT_EQ(m->is_custom, c.is_custom);
        EXPECT_EQ(to_hex(m->color), c.color);
        EXPECT_EQ(m->has_punch, c.has_punch);
        EXPECT_EQ(m->punch_is_colored, c.punch_is_colored);
        EXPECT_EQ(m->start_is_relative, c.start_is_relative);
    }
}

TEST(ParseMarkerText, TextsThatAreNoVisualCueGiveNothing) {
    // Empty text, plain words, a single letter, and a colour tag after a word that is not a
    // keyword all give no cue.
    for (const char* text : {"", "Verse 2", "A", "custom <#ff0000>"}) {
        EXPECT_FALSE(parse_marker_text(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace tactline
