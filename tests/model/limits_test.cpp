/*
 * Checks the clamping rules for stored cue values. Count-in and extra end bars read from a cue
 * entry are held within their ranges. Each numeric value outside a range yields one warning, as do
 * an unusable file name and a start time beyond the limit. Frame rates and times are bounded as
 * well, and a processed beatmap obeys the same caps. The first test feeds one parsed entry to
 * cue_count_in_bars, cue_extra_end_bars and cue_limit_warnings, so the three readers must agree on
 * which keys count.
 */
#include "model/limits.h"

#include <gtest/gtest.h>

#include "model/cue_manager.h"
#include "model/interprete_midi.h"
#include "model/sequence_processor.h"
#include "support/test_support.h"

namespace tactline {
namespace {

TEST(Limits, StoredValuesAreClampedForUseAndEachOutsideOneIsReported) {
    // Each row pairs a raw cue entry with the count-in and extra bars expected after clamping and
    // the exact warning list. A missing count_in_bars, or one stored as text such as "many",
    // silently gives 2 bars. A number outside 0 to 16 is clamped to the nearer end and reported. A
    // bad file name or start time adds its own warning without changing the bar counts.
    const struct {
        const char* entry;
        long long count_in;
        long long extra;
        std::vector<std::string> warnings;
    } cases[] = {
        {R"({"file_name": "a.mid"})", 2, 0, {}},
        {R"({"file_name": "a.mid", "count_in_bars": 16, "extra_end_bars": 999})", 16, 999, {}},
        {R"({"file_name": "a.mid", "count_in_bars": 1e9, "extra_end_bars": 100000000})",
         16,
         999,
         {"count_in_bars 1000000000 is outside 0 to 16; 16 is used",
          "extra_end_bars 100000000 is outside 0 to 999; 999 is used"}},
        {R"({"file_name": "a.mid", "count_in_bars": -3, "extra_end_bars": 18446744073709551615})",
         0,
         999,
         {"count_in_bars -3 is outside 0 to 16; 0 is used",
          "extra_end_bars 4611686018427387904 is outside 0 to 999; 999 is used"}},
        {R"({"file_name": "a.mid", "count_in_bars": "many"})", 2, 0, {}},
        {R"({"file_name": "../x.mid"})",
         2,
         0,
         {"file_name '../x.mid' is not a file of the project folder; the cue is skipped"}},
        {R"({"file_name": "a.mid", "start_time_smpte": "101:00:00:00"})",
         2,
         0,
         {"start_time_smpte '101:00:00:00' is further than 100 hours from 0; 100 hours is used"}},
    };
    // Each entry is parsed once and passed to all three readers. The raw text is streamed into
    // every failure so the failing row can be identified.
    for (const auto& c : cases) {
        const ojson entry = ojson::parse(c.entry);
        EXPECT_EQ(cue_count_in_bars(entry), c.count_in) << c.entry;
        EXPECT_EQ(cue_extra_end_bars(entry), c.extra) << c.entry;
        EXPECT_EQ(cue_limit_warnings(entry, 24.0), c.warnings) << c.entry;
    }
    // Frame rates outside [FRAME_RATE_MIN, FRAME_RATE_MAX] are clamped rather than rejected, and a
    // rate inside the range such as 29.97 passes through unchanged.
    EXPECT_EQ(limited_frame_rate(1e9), FRAME_RATE_MAX);
    EXPECT_EQ(limited_frame_rate(0.001), FRAME_RATE_MIN);
    EXPECT_EQ(limited_frame_rate(29.97), 29.97);
    // time_within_limits accepts -TIME_LIMIT_S itself, so the bound is inclusive, while 1e300 lies
    // outside it.
    EXPECT_FALSE(time_within_limits(1e300));
    EXPECT_TRUE(time_within_limits(-TIME_LIMIT_S));
}

TEST(Limits, FileNamesOutsideTheProjectFolderAreNotProjectFiles) {
    for (const char* name : {"a.mid", ".hidden.mid", "a..b.mid"}) {
        EXPECT_TRUE(is_project_file_name(name)) << name;
    }
    for (const char* name : {"", ".", "..", "../a.mid", "sub/a.mid", "/etc/passwd", "a\\b.mid"}) {
        EXPECT_FALSE(is_project_file_name(name)) << name;
    }
}

// The beatmap of a cue asking for a hundred million extra end bars and a
// billion count-in bars holds what the limits allow, not what was asked.
TEST(Limits, TheBeatmapOfAnAbsurdCueIsBounded) {
    test::TempDir dir;
    // The file has 480 ticks per quarter and one 1920-tick track, which is one 4/4 bar. So the
    // expected bar count is that single bar plus whatever extra bars survive the clamp.
    test::write_midi(dir / "a.mid", 480, {test::track_at({}, 1920)});
    const ojson cues = ojson::parse(R"([{"file_name": "a.mid", "start_time_smpte": "00:00:00:00",
        "count_in_bars": 1000000000, "extra_end_bars": 100000000}])");
    // An empty cache makes the processor analyse a.mid from disk.
    const InspectorCache none;
    const MidiSequenceProcessor processor(dir.path(), cues, 24.0, &none, ojson::object(), 0.0);
    const Beatmap beatmap = processor.generar_beatmap_secuencia({});
    ASSERT_EQ(beatmap.works.size(), 1u);
    EXPECT_EQ(beatmap.works[0].count_in_bars, COUNT_IN_BARS_MAX);
    // bars holds the file's one bar plus EXTRA_END_BARS_MAX appended bars. The count-in appears
    // only as the clamped count_in_bars number, not as added bars.
    EXPECT_EQ(beatmap.works[0].bars.size(), 1u + EXTRA_END_BARS_MAX);
}

}  // namespace
}  // namespace tactline
