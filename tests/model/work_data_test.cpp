// Bars and beats of one work: meters, click patterns, marker cuts, extra bars.
#include <gtest/gtest.h>

#include <vector>

#include "model/interprete_midi.h"
#include "support/test_support.h"

namespace tactline {
namespace {

using test::analysed_midi;
using test::marker_at;
using test::TempDir;
using test::tempo_at;
using test::ts_at;

constexpr int64_t Q = 480;  // a quarter at 480 ticks per quarter, 0.5 s at 120
// One 4/4 bar of four quarters, 2 s at the default 120 bpm.
constexpr int64_t BAR44 = 1920;

// One flag per beat, in order, so a whole bar's grouping compares as one vector.
std::vector<bool> mains(const Bar& bar) {
    std::vector<bool> out;
    for (const auto& b : bar.beats) out.push_back(b.is_main_beat);
    return out;
}

std::vector<int> shown(const Bar& bar) {
    std::vector<int> out;
    for (const auto& b : bar.beats) out.push_back(b.display_beat_in_bar);
    return out;
}

// A file with no events falls back to 4/4 at 120 bpm. Each quarter becomes a main beat 0.5 s
// apart, numbered 1–4 within its bar.
TEST(GenerarWorkData, TwoPlainBarsOfFourFour) {
    TempDir dir;
    const auto insp = analysed_midi(dir, {}, 2 * BAR44);
    const Work w = insp.generar_work_data("Plain");
    EXPECT_EQ(w.work_title, "Plain");
    EXPECT_EQ(w.time_signature, (TimeSignature{4, 4}));
    EXPECT_DOUBLE_EQ(w.duration_seconds, 4.0);
    ASSERT_EQ(w.bars.size(), 2u);
    const auto beats = get_flat_beat_list(&w);
    ASSERT_EQ(beats.size(), 8u);
    for (size_t i = 0; i < beats.size(); ++i) {
        EXPECT_DOUBLE_EQ(beats[i].time_s, 0.5 * static_cast<double>(i));
        EXPECT_TRUE(beats[i].is_main_beat);
        EXPECT_FALSE(beats[i].is_subdivision_beat);
        EXPECT_EQ(beats[i].display_beat_in_bar, static_cast<int>(i % 4) + 1);
        EXPECT_EQ(beats[i].bar_number, static_cast<int>(i / 4) + 1);
        EXPECT_EQ(beats[i].tick, static_cast<int64_t>(i) * Q);
    }
    // Bar 1 lists the default tempo; bar 2 lists none.
    ASSERT_EQ(w.bars[0].tempo_changes.size(), 1u);
    EXPECT_DOUBLE_EQ(w.bars[0].tempo_changes[0].bpm, 120.0);
    EXPECT_TRUE(w.bars[1].tempo_changes.empty());
}

struct MeterCase {
    int num, den;
    const char* pattern;  // nullptr: no patterns
    std::vector<bool> mains;
    std::vector<int> shown;
    double pulse_s;
};

TEST(GenerarWorkData, MainBeatsFollowMeterAndPattern) {
    // Compound meters (6/8, 9/8, 3/8, 6/16) group pulses in threes, and the shown number counts
    // groups. A pattern sets the groups only when it sums to the numerator: "3, 3" in 7/8 and
    // "2,x,5" fall back to every pulse being main, while blank entries are skipped. The pulse is
    // the denominator's note: 0.25 s for an eighth and 1.0 s for a half at 120 bpm.
    const std::vector<MeterCase> cases = {
        {6, 8, nullptr, {1, 0, 0, 1, 0, 0}, {1, 1, 1, 2, 2, 2}, 0.25},
        {9, 8, nullptr, {1, 0, 0, 1, 0, 0, 1, 0, 0}, {1, 1, 1, 2, 2, 2, 3, 3, 3}, 0.25},
        {3, 8, nullptr, {1, 0, 0}, {1, 1, 1}, 0.25},
        {7, 8, "2, 2, 3", {1, 0, 1, 0, 1, 0, 0}, {1, 1, 2, 2, 3, 3, 3}, 0.25},
        {7, 8, "3, 3", {1, 1, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6, 7}, 0.25},
        {7, 8, "2,x,5", {1, 1, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6, 7}, 0.25},
        {6, 8, "2,2,2", {1, 0, 1, 0, 1, 0}, {1, 1, 2, 2, 3, 3}, 0.25},
        {6, 8, " 3 , , 3 ", {1, 0, 0, 1, 0, 0}, {1, 1, 1, 2, 2, 2}, 0.25},
        {2, 2, nullptr, {1, 1}, {1, 2}, 1.0},
        {4, 2, nullptr, {1, 1, 1, 1}, {1, 2, 3, 4}, 1.0},
        {6, 16, nullptr, {1, 0, 0, 1, 0, 0}, {1, 1, 1, 2, 2, 2}, 0.125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den) + " " +
                     (c.pattern ? c.pattern : "-"));
        TempDir dir;
        // Bar length in ticks: 7/8 is 7 × 480 × 4 / 8 = 1680.
        const int64_t bar = c.num * Q * 4 / c.den;
        const auto insp = analysed_midi(dir, {ts_at(0, c.num, c.den)}, bar);
        ojson patterns = ojson::object();
        // Patterns are looked up by the meter written as "num/den".
        if (c.pattern) patterns[std::to_string(c.num) + "/" + std::to_string(c.den)] = c.pattern;
        const Work w = insp.generar_work_data("M", &patterns);
        ASSERT_EQ(w.bars.size(), 1u);
        const Bar& b = w.bars[0];
        EXPECT_EQ(b.time_signature, (TimeSignature{c.num, c.den}));
        EXPECT_EQ(mains(b), c.mains);
        EXPECT_EQ(shown(b), c.shown);
        ASSERT_GE(b.beats.size(), 2u);
        EXPECT_DOUBLE_EQ(b.beats[1].time_s - b.beats[0].time_s, c.pulse_s);
        // A beat is a subdivision exactly when it is not a main beat.
        for (const auto& beat : b.beats) EXPECT_EQ(beat.is_subdivision_beat, !beat.is_main_beat);
    }
}

TEST(GenerarWorkData, ExtraEndBarsRepeatTheLastBar) {
    TempDir dir;
    // Bar 1 in 4/4, bar 2 in 3/4.
    const auto insp = analysed_midi(dir, {ts_at(BAR44, 3, 4)}, BAR44 + 3 * Q);
    const Work plain = insp.generar_work_data("X");
    // The last argument asks for two extra bars. They copy the final 3/4 bar, continue its
    // numbering, and start at its end tick, 1.5 s each.
    const Work extended = insp.generar_work_data("X", nullptr, true, true, 2);
    ASSERT_EQ(extended.bars.size(), 4u);
    EXPECT_EQ(extended.bars[2].bar_number, 3);
    EXPECT_EQ(extended.bars[3].time_signature, (TimeSignature{3, 4}));
    EXPECT_EQ(extended.bars[2].beats.front().tick, BAR44 + 3 * Q);
    EXPECT_EQ(extended.bars[3].beats.front().tick, BAR44 + 6 * Q);
    EXPECT_EQ(extended.bars[3].beats.front().bar_number, 4);
    EXPECT_DOUBLE_EQ(extended.duration_seconds - plain.duration_seconds, 3.0);
}

TEST(GenerarWorkData, ExtraBarsKeepTheLastBarsMeterAfterAMeterEventInsideIt) {
    TempDir dir;
    // A 3/4 event in the middle of the last 4/4 bar takes effect only from the
    // next bar on: the extra bar is still a whole 4/4 bar, and beats keep ascending.
    const auto insp = analysed_midi(dir, {ts_at(BAR44 + 2 * Q, 3, 4)}, BAR44 + 3 * Q);
    ASSERT_EQ(insp.bar_start_ticks.size(), 2u);
    const Work w = insp.generar_work_data("X", nullptr, true, true, 1);
    ASSERT_EQ(w.bars.size(), 3u);
    EXPECT_EQ(w.bars[2].time_signature, (TimeSignature{4, 4}));
    ASSERT_EQ(w.bars[2].beats.size(), 4u);
    EXPECT_EQ(w.bars[2].beats.front().tick, 2 * BAR44);
    const auto beats = get_flat_beat_list(&w);
    for (size_t i = 1; i < beats.size(); ++i) EXPECT_GT(beats[i].time_s, beats[i - 1].time_s);
    // Three whole 4/4 bars at 2 s each.
    EXPECT_DOUBLE_EQ(w.duration_seconds, 6.0);
}

TEST(GenerarWorkData, EmptyFileWithExtraBarsWarnsAndHasNoBars) {
    TempDir dir;
    const auto insp = analysed_midi(dir, {}, 0);
    test::LogCapture log;
    const Work w = insp.generar_work_data("Empty", nullptr, true, true, 3);
    EXPECT_TRUE(w.bars.empty());
    EXPECT_DOUBLE_EQ(w.duration_seconds, 0.0);
    // A zero-length file yields no bars to copy, so extra bars are refused with this log line
    // rather than invented.
    EXPECT_TRUE(log.contains("No se pueden añadir compases extra a un fichero MIDI vacío."));
}

TEST(GenerarWorkData, StartMarkerOnADownbeatRenumbersFromOne) {
    TempDir dir;
    // From the Start marker on, four 3/4 bars remain.
    const auto insp = analysed_midi(dir, {ts_at(2 * BAR44, 3, 4), marker_at(2 * BAR44, "Start")},
                                    2 * BAR44 + 4 * 3 * Q);
    const Work w = insp.generar_work_data("S");
    EXPECT_EQ(w.time_signature, (TimeSignature{3, 4}));
    ASSERT_EQ(w.bars.size(), 4u);
    EXPECT_DOUBLE_EQ(w.bars[0].beats[0].time_s, 0.0);
    EXPECT_EQ(w.bars[0].bar_number, 1);
    EXPECT_EQ(w.bars[3].bar_number, 4);
    // Bars are renumbered from 1 and times start at the marker, while each beat keeps the file's
    // bar number (3 here). Duration is 4 × 1.5 s = 6 s.
    EXPECT_EQ(w.bars[0].beats[0].bar_number, 3);
    EXPECT_DOUBLE_EQ(w.duration_seconds, 6.0);
    // The default tempo entry lies before the marker and is cut with it.
    EXPECT_TRUE(w.bars[0].tempo_changes.empty());

    TempDir dir2;
    // With "<absolute>" in the marker text, bars keep the file's numbers 3 to 5.
    const auto abs = analysed_midi(dir2, {marker_at(2 * BAR44, "Start<absolute>")}, 5 * BAR44);
    const Work wa = abs.generar_work_data("S");
    ASSERT_EQ(wa.bars.size(), 3u);
    EXPECT_EQ(wa.bars[0].bar_number, 3);
    EXPECT_EQ(wa.bars[2].bar_number, 5);
}

TEST(GenerarWorkData, StartMarkerInsideABarKeepsTheLaterPulses) {
    TempDir dir;
    // 192 ticks = 0.2 s after the downbeat of bar 3.
    const auto insp = analysed_midi(dir, {marker_at(2 * BAR44 + 192, "start here")}, 4 * BAR44);
    const Work w = insp.generar_work_data("S");
    ASSERT_FALSE(w.bars.empty());
    const Bar& first = w.bars[0];
    ASSERT_EQ(first.beats.size(), 3u);
    EXPECT_EQ(first.beats[0].beat_in_bar, 2);
    // The marker is 0.2 s into beat 1, which is dropped; beat 2 at 0.5 s into the bar now falls at
    // 0.5 − 0.2 = 0.3 s. The marker becomes time 0 and stays in beat 1's span.
    EXPECT_DOUBLE_EQ(first.beats[0].time_s, 0.3);
    ASSERT_EQ(first.markers.size(), 1u);
    EXPECT_DOUBLE_EQ(first.markers[0].time_s, 0.0);
    EXPECT_EQ(first.markers[0].beat_in_bar, 1);
}

TEST(GenerarWorkData, ItemsWithinAMillisecondBeforeTheStartStay) {
    TempDir dir;
    // At 30000 ticks per quarter a tick is ~16.7 µs: a beat 30 ticks (0.5 ms)
    // before the marker stays with a slightly negative time; 120 ticks (2 ms) goes.
    constexpr int64_t q = 30000;
    // At 30000 ticks per quarter, beat 2 (tick q) lies 30 ticks (0.5 ms) before the marker and
    // survives. At q + 120 it lies 2 ms before and is cut, so beat 3 comes first.
    const auto near = analysed_midi(dir, {marker_at(q + 30, "Start")}, 8 * q, 30000, "n.mid");
    const Work wn = near.generar_work_data("N");
    EXPECT_EQ(wn.bars[0].beats[0].beat_in_bar, 2);
    EXPECT_LT(wn.bars[0].beats[0].time_s, 0.0);
    const auto far = analysed_midi(dir, {marker_at(q + 120, "Start")}, 8 * q, 30000, "f.mid");
    const Work wf = far.generar_work_data("F");
    EXPECT_EQ(wf.bars[0].beats[0].beat_in_bar, 3);
}

TEST(GenerarWorkData, EndMarkerOnADownbeatEndsOnePulseLater) {
    TempDir dir;
    const auto insp = analysed_midi(
        dir, {marker_at(9 * BAR44, "End"), marker_at(9 * BAR44 + Q, "StandardStreamer")},
        12 * BAR44);
    const Work w = insp.generar_work_data("E", nullptr, true, true, 4);
    ASSERT_EQ(w.bars.size(), 10u);
    ASSERT_EQ(w.bars[9].beats.size(), 1u);
    // The end marker on bar 10's downbeat keeps only that beat, and the work ends one 0.5 s pulse
    // after it. The four extra bars asked for are not appended after this cut.
    EXPECT_DOUBLE_EQ(w.duration_seconds, w.bars[9].beats[0].time_s + 0.5);
    // The streamer lies after the end marker and is cut with it; the end marker stays.
    ASSERT_EQ(w.bars[9].markers.size(), 1u);
    EXPECT_EQ(w.bars[9].markers[0].text, "End");

    // With the fourth argument false the end marker cuts nothing, and all twelve file bars remain.
    const Work uncut = insp.generar_work_data("E", nullptr, true, false, 0);
    EXPECT_EQ(uncut.bars.size(), 12u);
}

TEST(GenerarWorkData, MarkersGoToTheBarHoldingTheirTick) {
    TempDir dir;
    const auto insp = analysed_midi(
        dir,
        {marker_at(2 * BAR44, "A"), marker_at(2 * BAR44 + 500, "B"), marker_at(3 * BAR44, "C")},
        4 * BAR44);
    const Work w = insp.generar_work_data("M");
    ASSERT_EQ(w.bars.size(), 4u);
    EXPECT_TRUE(w.bars[1].markers.empty());
    ASSERT_EQ(w.bars[2].markers.size(), 2u);
    EXPECT_EQ(w.bars[2].markers[0].beat_in_bar, 1);
    EXPECT_EQ(w.bars[2].markers[1].beat_in_bar, 2);
    // Tick 4340 at 480 ticks per quarter and 120 bpm is 4340 / 960 s; being 500 ticks into the
    // bar, it falls within beat 2 (ticks 480–959).
    EXPECT_DOUBLE_EQ(w.bars[2].markers[1].time_s, (2 * BAR44 + 500) / 960.0);
    // A marker on the exact end tick of a bar belongs to the next one.
    ASSERT_EQ(w.bars[3].markers.size(), 1u);
    EXPECT_EQ(w.bars[3].markers[0].beat_in_bar, 1);
}

TEST(GenerarWorkData, TempoChangesAreListedInTheirBars) {
    TempDir dir;
    const auto insp =
        analysed_midi(dir, {tempo_at(0, 600000), tempo_at(BAR44 + 2 * Q, 400000)}, 3 * BAR44);
    const Work w = insp.generar_work_data("T");
    ASSERT_EQ(w.bars[0].tempo_changes.size(), 2u);
    EXPECT_DOUBLE_EQ(w.bars[0].tempo_changes[0].bpm, 120.0);
    EXPECT_DOUBLE_EQ(w.bars[0].tempo_changes[1].bpm, 100.0);
    ASSERT_EQ(w.bars[1].tempo_changes.size(), 1u);
    const TempoChange& t = w.bars[1].tempo_changes[0];
    EXPECT_DOUBLE_EQ(t.bpm, 150.0);
    EXPECT_EQ(t.beat_in_bar, 3);
    EXPECT_EQ(t.tick, BAR44 + 2 * Q);
    EXPECT_DOUBLE_EQ(t.time_s, 6 * 0.6);
    // Beats after the change run at the new tempo.
    EXPECT_DOUBLE_EQ(w.bars[1].beats[3].time_s, 6 * 0.6 + 0.4);
    EXPECT_DOUBLE_EQ(w.duration_seconds, 6 * 0.6 + 6 * 0.4);
}

TEST(GenerarWorkData, BeatTimesMatchTheInspectorConversion) {
    TempDir dir;
    std::vector<test::TimedEvent> events;
    // Forty tempo changes every 737 ticks fall between beats. Exact equality requires beat times
    // to come from the same tick-to-seconds conversion the inspector uses, not an accumulation of
    // its own.
    for (int i = 0; i < 40; ++i) events.push_back(tempo_at(i * 737, 400000 + 7919 * i));
    const auto insp = analysed_midi(dir, events, 30 * BAR44);
    const Work w = insp.generar_work_data("T");
    for (const auto& beat : get_flat_beat_list(&w)) {
        EXPECT_EQ(beat.time_s, insp._tick_to_seconds(beat.tick)) << beat.tick;
    }
}

}  // namespace
}  // namespace tactline
