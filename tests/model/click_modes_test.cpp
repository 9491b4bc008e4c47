// Click modes: which beats are heard and which are flashed, from the cue
// entry's `click_mode` and the `Click:` markers of a real MIDI file.
#include "model/click_modes.h"

#include <gtest/gtest.h>

#include "model/marker_parser.h"
#include "model/sequence_processor.h"
#include "support/test_support.h"

namespace tactline {
namespace {

using test::marker_at;

constexpr int64_t BAR44 = 1920;  // 2 s at the default tempo
constexpr int64_t QUARTER = 480;

// One 8-bar 4/4 cue at 10.0 s with the given markers and entry keys.
Work placed_work(std::vector<test::TimedEvent> markers, const ojson& entry_keys) {
    test::TempDir dir;
    markers.push_back(test::ts_at(0, 4, 4));
    test::write_midi(dir / "cue.mid", 480, {test::track_at(std::move(markers), 8 * BAR44)});
    ojson entry = {{"file_name", "cue.mid"}, {"start_time_smpte", "00:00:10:00"}};
    entry.update(entry_keys);
    MidiSequenceProcessor p(dir.path(), ojson::array({entry}), 24.0);
    const Beatmap beatmap = p.generar_beatmap_secuencia("video.mp4");
    EXPECT_EQ(beatmap.works.size(), 1u);
    return beatmap.works.empty() ? Work{} : beatmap.works.front();
}

TEST(ClickModes, MarkerTextsAndEntryValues) {
    struct Case {
        const char* text;
        std::optional<ClickMode> mode;
        bool warned;
    };
    const Case cases[] = {
        {"Click:Visual", ClickMode::visual, false},
        {"click:audio", ClickMode::audio, false},
        {"CLICK: Both ", ClickMode::both, false},
        {"Click:Tacet", ClickMode::tacet, false},
        {"Click:Loud", std::nullopt, true},
        {"Click:", std::nullopt, true},
        {"Clicks", std::nullopt, false},
        {"Verse 2", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(click_mode_marker(c.text), c.mode);
        EXPECT_EQ(click_mode_marker_warning(c.text).has_value(), c.warned);
        // Not a cue the overlays draw.
        EXPECT_FALSE(parse_marker_text(c.text).has_value());
    }
    for (ClickMode mode : ALL_CLICK_MODES) {
        EXPECT_EQ(click_mode_marker(click_mode_marker_text(mode)), mode);
        EXPECT_EQ(cue_click_mode({{"click_mode", click_mode_name(mode)}}), mode);
    }
    EXPECT_EQ(cue_click_mode(ojson::object()), ClickMode::audio);
    EXPECT_EQ(cue_click_mode({{"click_mode", "silent"}}), ClickMode::audio);
    EXPECT_EQ(cue_click_mode({{"click_mode", 2}}), ClickMode::audio);
    EXPECT_EQ(cue_click_mode({{"click_mode", "Tacet"}}), ClickMode::tacet);
}

TEST(ClickModes, EachMarkerHoldsFromItsBeatToTheNext) {
    // Visual from the cue, Tacet at bar 3, Audio at bar 5, Both at bar 7 beat 2.
    const Work work =
        placed_work({marker_at(2 * BAR44, "Click:Tacet"), marker_at(4 * BAR44, "Click:Audio"),
                     marker_at(6 * BAR44 + QUARTER, "Click:Both")},
                    {{"click_mode", "visual"}});
    ASSERT_EQ(work.click_mode, ClickMode::visual);
    struct Case {
        double time_s;
        ClickMode mode;
    };
    const Case cases[] = {
        {10.0, ClickMode::visual}, {13.5, ClickMode::visual}, {14.0, ClickMode::tacet},
        {17.5, ClickMode::tacet},  {18.0, ClickMode::audio},  {22.0, ClickMode::audio},
        {22.5, ClickMode::both},   {25.5, ClickMode::both},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(click_mode_at(work, c.time_s), c.mode) << c.time_s;
    }
    // Heard: bars 5 and 6 and bar 7 beat 1 (Audio), then Both to the end.
    const std::vector<Beat> heard = heard_beats(&work);
    ASSERT_FALSE(heard.empty());
    EXPECT_DOUBLE_EQ(heard.front().time_s, 18.0);
    EXPECT_EQ(heard.size(), 16u);
    EXPECT_EQ(count_in_click_mode(work), ClickMode::visual);
}

TEST(ClickModes, AMarkerBetweenBeatsCountsFromItsBeatAndTheCountInFollowsTheFirstBeat) {
    // A Tacet marker half-way through beat 2 silences beat 2 itself; a Visual
    // marker on the first downbeat makes the count-in visual too.
    const Work work =
        placed_work({marker_at(0, "Click:Visual"), marker_at(QUARTER + QUARTER / 2, "Click:Tacet"),
                     marker_at(BAR44, "Click:Audio")},
                    ojson::object());
    EXPECT_EQ(click_mode_at(work, 10.0), ClickMode::visual);
    EXPECT_EQ(click_mode_at(work, 10.5), ClickMode::tacet);
    EXPECT_EQ(click_mode_at(work, 12.0), ClickMode::audio);
    EXPECT_EQ(count_in_click_mode(work), ClickMode::visual);
    EXPECT_EQ(count_in_click_mode(placed_work({}, {{"click_mode", "both"}})), ClickMode::both);
    EXPECT_EQ(heard_beats(nullptr).size(), 0u);
}

}  // namespace
}  // namespace tactline
