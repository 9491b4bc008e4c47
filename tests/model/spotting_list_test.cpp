// Spotting lists of the forms other tools write: rows and per-line errors.
#include "model/spotting_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace tactline {
namespace {

// One row a reader must produce: its source line, its name, its timecode text as written and its
// time in seconds.
struct ExpectedRow {
    int line;
    std::string name;
    std::string timecode;
    double seconds;  // negative: not checked
};

struct ExpectedError {
    int line;
    std::string fragment;
};

// One input with everything it must yield. drop defaults to auto_detect, so only the forced-off
// case sets it.
struct Case {
    std::string title;
    std::string bytes;
    double fps;
    SpottingFormat format;
    std::vector<ExpectedRow> rows;
    std::vector<ExpectedError> errors;
    DropFrameMode drop = DropFrameMode::auto_detect;
};

// Encodes text as UTF-16 behind a byte-order mark, writing each code unit's two bytes in the
// chosen order. For example, 'G' (0x0047) becomes 47 00 little-endian and 00 47 big-endian.
std::string utf16(const std::u16string& text, bool little_endian) {
    std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += little_endian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

const char* EDIT_LIST =
    "TITLE: REEL 1 SPOTTING\r\n"
    "FCM: NON-DROP FRAME\r\n"
    "\r\n"
    "001  AX       V     C        00:00:00:00 00:00:16:00 01:00:10:00 01:00:26:00\r\n"
    "* FROM CLIP NAME: 1M3_Chase\r\n"
    "* LOC: 01:00:18:00 RED     GUNSHOT\r\n"
    "002  AX       V     C        00:00:00:00 00:00:00:01 01:00:20:00 01:00:20:01\r\n"
    " |C:ResolveColorBlue |M:Door slam |D:1\r\n"
    "003  AX       V     C        00:00:00:00 00:00:00:01 01:00:21:24 01:00:22:00\r\n"
    " |C:ResolveColorBlue |M:Late glass |D:1\r\n"
    "004  AX       AA    D    012 00:00:00:00 00:00:02:00 01:00:30:00 01:00:32:00\r\n"
    "004  BX       AA    D    012 00:00:00:00 00:00:02:00 01:00:30:00 01:00:32:00\r\n";

// At 29.97 drop-frame, 01:00:00;00 is frame 107892 (3599.9964 s) and 00:01:00;02 is frame 1800
// (60.06 s). 00:01:00;00 is a dropped label. The later FCM line switches counting, so 00:10:30:00
// reads as 18900 non-drop frames, 18900 x 1001 / 30000 = 630.63 s.
const char* DROP_FRAME_EDIT_LIST =
    "TITLE: DF\n"
    "FCM: DROP FRAME\n"
    "001  AX V C 00:00:00;00 00:00:01;00 01:00:00;00 01:00:01;00\n"
    "* FROM CLIP NAME: first\n"
    "002  AX V C 00:00:00;00 00:00:01;00 00:01:00;02 00:01:01;02\n"
    "* FROM CLIP NAME: second\n"
    "003  AX V C 00:00:00;00 00:00:01;00 00:01:00;00 00:01:01;00\n"
    "* FROM CLIP NAME: skipped label\n"
    "FCM: NON-DROP FRAME\n"
    "004  AX V C 00:00:00:00 00:00:01:00 00:10:30:00 00:10:31:00\n"
    "* FROM CLIP NAME: non-drop\n";

// The session states 25 frames, so 01:00:18:12 is 18 + 12/25 = 18.48 s past the hour. Marker 3 has
// frame 25, marker 4 is written in bars and beats, and the track listing after the markers gives
// no rows.
const char* SESSION_TEXT =
    "SESSION NAME:\tReel 1\n"
    "SAMPLE RATE:\t48000.000000\n"
    "BIT DEPTH:\t24-bit\n"
    "TIME CODE FORMAT:\t25 Frame\n"
    "# OF AUDIO TRACKS:\t4\n"
    "\n"
    "\n"
    "M A R K E R S  L I S T I N G\n"
    "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME                 \tCOMMENTS\n"
    "1   \t01:00:10:00  \t480000            \tSamples  \t1M3 start            \t\n"
    "2   \t01:00:18:12  \t864000            \tSamples  \tGUNSHOT              \tbig one\n"
    "3   \t01:00:20:25  \t960000            \tSamples  \tToo many frames      \t\n"
    "4   \t5|1|000      \t1000000           \tSamples  \tBars and beats       \t\n"
    "\n"
    "T R A C K  L I S T I N G\n"
    "1   \t01:00:40:00  \t0  \tSamples  \tnot a marker  \t\n";

// Semicolons mark drop-frame labels: 01;00;10;00 is frame 107892 + 10 x 30 = 108192. 00;01;00;01
// is a label that drop-frame counting skips.
const char* MARKER_LIST =
    "Marker Name\tDescription\tIn\tOut\tDuration\tMarker Type\r\n"
    "Hit 1\tdoor\t01;00;10;00\t01;00;10;01\t00;00;00;01\tComment\r\n"
    "Hit 2\t\t00;01;00;02\t00;01;00;03\t00;00;00;01\tComment\r\n"
    "Skipped\t\t00;01;00;01\t00;01;00;02\t00;00;00;01\tComment\r\n";

// Expected seconds count from 00:00:00:00 in the label's own counting. At 24 fps, 01:00:10:00 is
// 3610 s. At 23.976, labels count 24 frames to each labelled second, so 01:00:00:00 is 86400 x
// 1001 / 24000 = 3603.6 s.
std::vector<Case> cases() {
    return {
        {"edit list with locators and |M: markers",
         EDIT_LIST,
         24,
         SpottingFormat::edit_list,
         {{4, "1M3_Chase", "01:00:10:00", 3610.0},
          {6, "GUNSHOT", "01:00:18:00", 3618.0},
          {7, "Door slam", "01:00:20:00", 3620.0},
          {11, "AX", "01:00:30:00", 3630.0}},
         {{9, "frames 24 are not below 24"}}},
        {"edit list at 29.97 drop-frame, then non-drop",
         DROP_FRAME_EDIT_LIST,
         29.97,
         SpottingFormat::edit_list,
         {{3, "first", "01:00:00;00", 3599.9964},
          {5, "second", "00:01:00;02", 60.06},
          {10, "non-drop", "00:10:30:00", 630.63}},
         {{7, "does not exist in drop-frame counting"}}},
        {"session text marker section at its own rate",
         SESSION_TEXT,
         24,
         SpottingFormat::session_text,
         {{10, "1M3 start", "01:00:10:00", 3610.0}, {11, "GUNSHOT", "01:00:18:12", 3618.48}},
         {{12, "frames 25 are not below 25"}, {13, "time format"}}},
        {"video editor's marker list with drop-frame labels",
         MARKER_LIST,
         29.97,
         SpottingFormat::marker_list,
         {{2, "Hit 1", "01;00;10;00", 108192 * 1001.0 / 30000.0},
          {3, "Hit 2", "00;01;00;02", 60.06}},
         {{4, "does not exist in drop-frame counting"}}},
        {"headerless CSV: name, time, comment",
         "GUNSHOT,01:00:18:00,loud\n"
         "\"Door, slam\",01:00:20:00,\n"
         "bad seconds,01:00:61:00\n"
         "no time,soon\n",
         24,
         SpottingFormat::delimited,
         {{1, "GUNSHOT", "01:00:18:00", 3618.0}, {2, "Door, slam", "01:00:20:00", 3620.0}},
         {{3, "seconds 61 are not below 60"}, {4, "'soon' is not a timecode"}}},
        {"swapped TSV: time first",
         "01:00:18:00\tGUNSHOT\n01:00:19:12\tGlass\n",
         24,
         SpottingFormat::delimited,
         {{1, "GUNSHOT", "01:00:18:00", 3618.0}, {2, "Glass", "01:00:19:12", 3619.5}},
         {}},
        {"semicolons with a header of synonyms, CR line ends",
         "Cue #;Notes;Record In\r1M3;chase;01:00:10:00\r2M1;;01:02:00:00\r",
         24,
         SpottingFormat::delimited,
         {{2, "1M3", "01:00:10:00", 3610.0}, {3, "2M1", "01:02:00:00", 3720.0}},
         {}},
        {"semicolons between fields and in drop-frame labels",
         "1M3;01:00:10;00;chase\n2M1;01:02:00;04\n",
         29.97,
         SpottingFormat::delimited,
         {{1, "1M3", "01:00:10;00", 108192 * 1001.0 / 30000.0},
          {2, "2M1", "01:02:00;04", 111492 * 1001.0 / 30000.0}},
         {}},
        {"23.976 labels count 24 frames to a labelled second",
         "Start,00:00:10:00\nEnd,01:00:00:00\n",
         23.976,
         SpottingFormat::delimited,
         {{1, "Start", "00:00:10:00", 10.01}, {2, "End", "01:00:00:00", 3603.6}},
         {}},
        {"drop-frame at a rate without it",
         "A,01:00:00;00\nB,01:00:00:00\n",
         25,
         SpottingFormat::delimited,
         {{2, "B", "01:00:00:00", 3600.0}},
         {{1, "has no drop-frame counting"}}},
        {"drop-frame forced off reads ';' labels as non-drop",
         "A,00:01:00;00\n",
         29.97,
         SpottingFormat::delimited,
         {{1, "A", "00:01:00;00", 1800 * 1001.0 / 30000.0}},
         {},
         DropFrameMode::off},
        {"Windows-1252 names",
         "Caf\xE9 sc\xE8ne,01:00:01:00\n\x93Quoted\x94,01:00:02:00\n",
         24,
         SpottingFormat::delimited,
         {{1, "Caf\xC3\xA9 sc\xC3\xA8ne", "01:00:01:00", 3601.0},
          {2, "\xE2\x80\x9CQuoted\xE2\x80\x9D", "01:00:02:00", 3602.0}},
         {}},
        {"UTF-16 little-endian with CRLF",
         utf16(u"GUNSHOT\t01:00:18:00\r\nCaf\u00e9\t01:00:19:00\r\n", true),
         24,
         SpottingFormat::delimited,
         {{1, "GUNSHOT", "01:00:18:00", 3618.0}, {2, "Caf\xC3\xA9", "01:00:19:00", 3619.0}},
         {}},
        {"UTF-16 big-endian",
         utf16(u"GUNSHOT\t01:00:18:00\n", false),
         24,
         SpottingFormat::delimited,
         {{1, "GUNSHOT", "01:00:18:00", 3618.0}},
         {}},
        {"UTF-8 with BOM",
         "\xEF\xBB\xBFName,Start\nGUNSHOT,01:00:18:00\n",
         24,
         SpottingFormat::delimited,
         {{2, "GUNSHOT", "01:00:18:00", 3618.0}},
         {}},
    };
}

TEST(SpottingList, ReadsEachFormWithItsRowsAndErrors) {
    for (const Case& c : cases()) {
        // Tags every failure inside the loop with the case's title.
        SCOPED_TRACE(c.title);
        SpottingOptions options;
        options.frame_rate = c.fps;
        // fps is only the rate asked for; the session case shows that a list may read at a rate it
        // states itself.
        options.drop_frame = c.drop;
        const SpottingList list = read_spotting_list(std::string_view(c.bytes), options);
        EXPECT_EQ(list.format, c.format);
        // ASSERT on the counts keeps the indexed loops inside both vectors. A mismatch ends the
        // whole test, so the later cases are not run.
        ASSERT_EQ(list.rows.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(list.rows[i].line, c.rows[i].line) << i;
            EXPECT_EQ(list.rows[i].name, c.rows[i].name) << i;
            EXPECT_EQ(list.rows[i].timecode, c.rows[i].timecode) << i;
            // A tolerance of 1e-6 s is far below a frame, so a label read one frame off fails.
            EXPECT_NEAR(list.rows[i].seconds, c.rows[i].seconds, 1e-6) << i;
        }
        ASSERT_EQ(list.errors.size(), c.errors.size());
        for (size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(list.errors[i].line, c.errors[i].line) << i;
            EXPECT_NE(list.errors[i].message.find(c.errors[i].fragment), std::string::npos)
                << list.errors[i].message;
        }
    }
}

TEST(SpottingList, SessionTextStatesItsRateUnlessTheRateIsForced) {
    SpottingOptions options;
    options.frame_rate = 24;
    // 24 fps is asked for, but without rate_forced the list reads at the 25 fps it states and
    // reports this in a note.
    const SpottingList own = read_spotting_list(std::string_view(SESSION_TEXT), options);
    EXPECT_EQ(own.stated_rate, 25.0);
    EXPECT_EQ(own.frame_rate, 25.0);
    ASSERT_FALSE(own.notes.empty());
    EXPECT_NE(own.notes[0].find("25 fps"), std::string::npos) << own.notes[0];

    // Forcing keeps 24 fps, so 01:00:18:12 is 18 + 12/24 = 18.5 s past the hour, and markers 3 and
    // 4 remain errors.
    options.rate_forced = true;
    const SpottingList forced = read_spotting_list(std::string_view(SESSION_TEXT), options);
    EXPECT_EQ(forced.frame_rate, 24.0);
    // 01:00:18:12 at 24 is 18.5 s past the hour; frames 25 and 24 are not labels at 24.
    ASSERT_EQ(forced.rows.size(), 2u);
    EXPECT_DOUBLE_EQ(forced.rows[1].seconds, 3618.5);
    EXPECT_EQ(forced.errors.size(), 2u);
}

TEST(SpottingList, EncodingsAreNamed) {
    const struct {
        std::string bytes;
        const char* encoding;
    } cases[] = {
        {"a,01:00:00:00\n", "UTF-8"},
        {"\xEF\xBB\xBF"
         "a,01:00:00:00\n",
         "UTF-8 with BOM"},
        {utf16(u"a", true), "UTF-16LE"},
        {utf16(u"a", false), "UTF-16BE"},
        {"caf\xE9", "Windows-1252"},
    };
    for (const auto& c : cases) {
        std::string encoding;
        // The decoded text is discarded; only the encoding name written through the pointer is
        // checked.
        decode_spotting_text(c.bytes, &encoding);
        EXPECT_EQ(encoding, c.encoding);
    }
}

TEST(SpottingList, EmptyOrUnreadableInputGivesNotesNotRows) {
    // Empty input is not an error: it yields no rows and a single note.
    const SpottingList empty = read_spotting_list(std::string_view(""), SpottingOptions{});
    EXPECT_TRUE(empty.rows.empty());
    ASSERT_EQ(empty.notes.size(), 1u);

    test::TempDir dir;
    std::string error;
    // The path form returns a false result and fills error when the path is missing, or below,
    // when it is a folder. error is not cleared between the calls, so only the return value is
    // checked the second time.
    EXPECT_FALSE(read_spotting_list(dir.path() / "missing.txt", SpottingOptions{}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(read_spotting_list(dir.path(), SpottingOptions{}, &error)) << "a folder";
}

}  // namespace
}  // namespace tactline
