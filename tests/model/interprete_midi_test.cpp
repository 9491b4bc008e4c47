/*
 * Tests MidiInspector, which reads a Standard MIDI File and merges its tracks by tick. From that
 * it derives a tempo map, meters, bar starts, start and end markers and a duration. Most tests
 * write tracks through Analysed and compare the inspector's lists flattened into plain tuples. The
 * conversion tests query one mixed-meter file for bars, beats, seconds and timecode. The last
 * tests feed in csvmidi output, malformed bytes, a file that needs a huge bar table and a folder
 * of regression inputs; they check that a refusal logs one line and that nothing crashes.
 */
#include "model/interprete_midi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TempDir;
using test::track_at;
using test::write_midi;

struct Meter {
    int64_t tick;
    int numerator;
    int denominator;
    bool operator==(const Meter&) const = default;
};

// These helpers keep only the tick and value fields, so a case can state its expected list
// literally.
std::vector<Meter> meters_of(const MidiInspector& m) {
    std::vector<Meter> out;
    for (const auto& ts : m.time_signature_events)
        out.push_back({ts.tick, ts.numerator, ts.denominator});
    return out;
}

std::vector<std::pair<int64_t, int64_t>> tempos_of(const MidiInspector& m) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& t : m.tempo_map) out.emplace_back(t.tick, t.tempo);
    return out;
}

std::vector<std::pair<int64_t, std::string>> markers_of(const MidiInspector& m) {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& e : m.marker_events) out.emplace_back(e.tick, e.text);
    return out;
}

// Writes the tracks into a fresh file and analyses it.
class Analysed {
public:
    // The inspector is made from the path before the file exists. write_midi then creates the
    // file, and only after that does analyze read it; its result is kept for ok().
    explicit Analysed(std::vector<MidiTrack> tracks, int division = 480)
        : path_(dir_ / "work.mid"), inspector_(path_) {
        write_midi(path_, division, std::move(tracks));
        ok_ = inspector_.analyze();
    }
    bool ok() const { return ok_; }
    const MidiInspector& operator*() const { return inspector_; }
    const MidiInspector* operator->() const { return &inspector_; }
    const LogCapture& log() const { return log_; }

private:
    // Declaration order is build order. log_ comes first so that analysis output is captured, and
    // dir_ must come before path_, which is made from it.
    LogCapture log_;
    TempDir dir_;
    fs::path path_;
    MidiInspector inspector_;
    bool ok_ = false;
};

// Takes the raw numerator and power-of-two exponent bytes, so cases can pass a zero numerator or
// exponent 255 directly.
MidiEvent time_signature_bytes(uint8_t numerator, uint8_t exponent) {
    return make_meta(0, meta::TIME_SIGNATURE, {numerator, exponent, 24, 8});
}

struct AnalysisCase {
    const char* name;
    std::vector<MidiTrack> tracks;
    int64_t final_music_tick;
    double duration_seconds;
    std::vector<std::pair<int64_t, int64_t>> tempo_map;
    std::vector<Meter> meters;
    std::vector<int64_t> bars;
};

// At 500000 µs and 480 ticks per quarter, 3840 ticks take 4.0 s and a 4/4 bar is 1920 ticks. A bar
// is listed only if it starts before the final tick, so 1921 ticks give bars 0 and 1920, and 0
// ticks give none. The tempo map always opens with the default entry and keeps file tempos after
// it, even at tick 0, but drops tempo 0. In the mid-file case, 960 ticks at 0.5 s plus 960 ticks
// at 0.25 s give 1.5 s.
std::vector<AnalysisCase> analysis_cases() {
    const auto note = make_channel(0, 0x90, 60, 100);
    // The default 4/4 at tick 0 appears only when no meter is set there. Of several meters at one
    // tick, the last is kept, in the first one's place. A 2/4 bar after 1920 ends at 2880, where a
    // 6/8 bar of 1440 ticks would pass 3840. A zero numerator keeps its bar at 1920 and lists none
    // after it, and exponent 255 comes out as 2^30. In the two-track case, 960 ticks at 0.5 s plus
    // 1440 ticks at 1.0 s give 4.0 s.
    return {
        {"two 4/4 bars without tempo or meter",
         {track_at({{0, note}}, 3840)},
         3840,
         4.0,
         {{0, 500000}},
         {{0, 4, 4}},
         {0, 1920}},
        {"set tempo at tick 0 follows the default entry",
         {track_at({{0, make_tempo(0, 600000)}}, 480)},
         480,
         0.6,
         {{0, 500000}, {0, 600000}},
         {{0, 4, 4}},
         {0}},
        {"two meters at one tick keep the later",
         {track_at({{0, make_time_signature(0, 3, 4)}, {0, make_time_signature(0, 5, 4)}}, 4800)},
         4800,
         5.0,
         {{0, 500000}},
         {{0, 5, 4}},
         {0, 2400}},
        {"later duplicate keeps the position of the first",
         {track_at({{1920, make_time_signature(0, 3, 4)},
                    {1920, make_time_signature(0, 2, 4)},
                    {2880, make_time_signature(0, 6, 8)}},
                   3840)},
         3840,
         4.0,
         {{0, 500000}},
         {{0, 4, 4}, {1920, 2, 4}, {2880, 6, 8}},
         {0, 1920, 2880}},
        {"meter off a bar start waits for the next bar",
         {track_at({{0, make_time_signature(0, 3, 4)}, {100, make_time_signature(0, 6, 8)}},
                   3 * 1440 + 10)},
         4330,
         4330 / 960.0,
         {{0, 500000}},
         {{0, 3, 4}, {100, 6, 8}},
         {0, 1440, 2880, 4320}},
        {"a little over one bar gives a second whole bar",
         {track_at({}, 1921)},
         1921,
         1921 / 960.0,
         {{0, 500000}},
         {{0, 4, 4}},
         {0, 1920}},
        {"set tempo 0 is ignored",
         {track_at({{480, make_tempo(0, 0)}}, 960)},
         960,
         1.0,
         {{0, 500000}},
         {{0, 4, 4}},
         {0}},
        {"tempo change mid file",
         {track_at({{960, make_tempo(0, 250000)}}, 1920)},
         1920,
         1.5,
         {{0, 500000}, {960, 250000}},
         {{0, 4, 4}},
         {0}},
        {"zero numerator ends the bar table at that bar",
         {track_at({{1920, time_signature_bytes(0, 2)}}, 9600)},
         9600,
         10.0,
         {{0, 500000}},
         {{0, 4, 4}, {1920, 0, 4}},
         {0, 1920}},
        {"huge exponent is capped",
         {track_at({{0, time_signature_bytes(4, 255)}}, 960)},
         960,
         1.0,
         {{0, 500000}},
         {{0, 4, 1 << 30}},
         {0}},
        {"empty track", {track_at({}, 0)}, 0, 0.0, {{0, 500000}}, {{0, 4, 4}}, {}},
        {"longest track sets the end; meters from any track",
         {track_at({{0, make_time_signature(0, 2, 4)}}, 10),
          track_at({{960, make_tempo(0, 1000000)}, {960, make_time_signature(0, 3, 4)}}, 2400)},
         2400,
         1.0 + 1440 / 480.0,
         {{0, 500000}, {960, 1000000}},
         {{0, 2, 4}, {960, 3, 4}},
         {0, 960}},
    };
}

TEST(MidiInspectorAnalyze, BuildsTempoMapMetersAndBars) {
    for (const auto& c : analysis_cases()) {
        SCOPED_TRACE(c.name);
        Analysed a(c.tracks);
        ASSERT_TRUE(a.ok()) << a.log().joined();
        EXPECT_EQ(a->ticks_per_beat, 480);
        EXPECT_EQ(a->final_music_tick, c.final_music_tick);
        EXPECT_DOUBLE_EQ(a->duration_seconds, c.duration_seconds);
        EXPECT_EQ(tempos_of(*a), c.tempo_map);
        EXPECT_EQ(meters_of(*a), c.meters);
        EXPECT_EQ(a->bar_start_ticks, c.bars);
    }
}

// A zero numerator gives a zero-length bar; analysis still succeeds, and the error about it is the
// last log line.
TEST(MidiInspectorAnalyze, ZeroLengthBarIsReported) {
    Analysed a({track_at({{1920, time_signature_bytes(0, 2)}}, 9600)});
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.log().lines().back(), "Error: Duración de compás cero, abortando conteo.");
}

// Events are given out of tick order. Markers come back sorted by tick, and at the same tick track
// 0's markers come before track 1's.
TEST(MidiInspectorAnalyze, MergesTracksByTickThenTrackOrder) {
    Analysed a({
        track_at({{480, make_marker(0, "Start zero")},
                  {480, make_marker(0, "End zero")},
                  {0, make_tempo(0, 400000)}},
                 1920),
        track_at({{480, make_marker(0, "start one")},
                  {240, make_marker(0, "ending early")},
                  {0, make_tempo(0, 300000)}},
                 960),
    });
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(
        markers_of(*a),
        (std::vector<std::pair<int64_t, std::string>>{
            {240, "ending early"}, {480, "Start zero"}, {480, "End zero"}, {480, "start one"}}));
    // Start and end are the first merged markers whose text begins with start or end in any case,
    // so Start zero wins over start one. The end marker may come before the start marker.
    EXPECT_EQ(a->start_marker_tick, 480);
    EXPECT_EQ(a->start_marker_text, "Start zero");
    EXPECT_EQ(a->end_marker_tick, 240);
    // Both tempos at tick 0: the second track's comes later and rules.
    EXPECT_EQ(tempos_of(*a),
              (std::vector<std::pair<int64_t, int64_t>>{{0, 500000}, {0, 400000}, {0, 300000}}));
    // 480 ticks is one quarter, which is 0.3 s at the ruling 300000 µs.
    EXPECT_DOUBLE_EQ(a->_tick_to_seconds(480), 0.3);
}

struct MarkerCase {
    std::vector<std::string> texts;  // Latin-1, one per bar from tick 0
    std::optional<int64_t> start_tick;
    std::optional<std::string> start_text;
    std::optional<int64_t> end_tick;
};

// Only a prefix of the text as written counts: a leading space or a later word never matches,
// while Startup and endless do, and the first match by tick wins. In the last case the first two
// texts begin with non-ASCII bytes, so END at 3840 and the mixed-case start at 5760 are the ones
// found, and the start text comes back as UTF-8.
TEST(MidiInspectorAnalyze, FindsStartAndEndMarkersByPrefix) {
    const std::vector<MarkerCase> cases = {
        {{"Start", "START"}, 0, "Start", std::nullopt},
        {{"intro", "START here", "Ending"}, 1920, "START here", 3840},
        {{"Startup", "endless", "End"}, 0, "Startup", 1920},
        {{" start", "the end", "Fin", "st"}, std::nullopt, std::nullopt, std::nullopt},
        {{"\xc9nd", "\xe9tart", "END", "sTaRt \xe9t\xe9"}, 5760, "sTaRt \xc3\xa9t\xc3\xa9", 3840},
    };
    for (const auto& c : cases) {
        std::vector<test::TimedEvent> events;
        for (size_t i = 0; i < c.texts.size(); ++i)
            events.push_back({static_cast<int64_t>(i) * 1920, make_marker(0, c.texts[i])});
        Analysed a({track_at(events, 10000)});
        SCOPED_TRACE(c.texts.front());
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(a->marker_events.size(), c.texts.size());
        EXPECT_EQ(a->start_marker_tick, c.start_tick);
        EXPECT_EQ(a->start_marker_text, c.start_text);
        EXPECT_EQ(a->end_marker_tick, c.end_tick);
    }
}

// Each marker is logged with its tick and UTF-8 text, then the total is logged; with no markers,
// only the warning line appears.
TEST(MidiInspectorAnalyze, LogsEveryMarkerAndTheirCount) {
    Analysed a(
        {track_at({{960, make_marker(0, "Start")}, {1920, make_marker(0, "Caf\xe9")}}, 3840)});
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.log().lines(), (std::vector<std::string>{
                                   "  [TRAZA 1] Marcador detectado en tick 960: 'Start'",
                                   "  [TRAZA 1] Marcador detectado en tick 1920: 'Caf\xc3\xa9'",
                                   "  [TRAZA 2] Total de marcadores encontrados en el fichero: 2",
                               }));
    Analysed none({track_at({}, 1920)});
    EXPECT_EQ(none.log().lines(),
              (std::vector<std::string>{
                  "  [TRAZA 2] ⚠️ No se encontraron marcadores en el fichero MIDI."}));
}

// 4/4 for two bars at 120, then 60 from tick 1920, then 6/8 from tick 3840.
std::vector<MidiTrack> mixed_meter_file() {
    // This gives two 4/4 bars of 1920 ticks, then two 6/8 bars of 1440 ticks (six 240-tick
    // eighths), ending at 6720.
    return {track_at({{1920, make_tempo(0, 1000000)}, {3840, make_time_signature(0, 6, 8)}},
                     3840 + 2 * 1440)};
}

// A beat is one denominator note: 480 ticks in 4/4 and 240 in 6/8, numbered from 1 at the bar
// start. Tick 4090 is 250 ticks into bar 3, so beat 2. Past the end the last bar keeps counting,
// so 7680 is bar 4, beat 11, and a negative tick has no bar or beat.
TEST(MidiInspectorConversions, TickToBarBeatAndBack) {
    Analysed a(mixed_meter_file());
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a->bar_start_ticks, (std::vector<int64_t>{0, 1920, 3840, 5280}));
    struct Case {
        int64_t tick;
        std::optional<int> bar, beat;
    };
    const std::vector<Case> to_bar_beat = {
        {0, 1, 1},
        {500, 1, 2},
        {1919, 1, 4},
        {1920 + 500, 2, 2},
        {3840 + 250, 3, 2},
        {5280 + 1439, 4, 6},
        {5280 + 2400, 4, 11},
        {-1, std::nullopt, std::nullopt},
    };
    for (const auto& c : to_bar_beat) {
        SCOPED_TRACE(c.tick);
        const auto [bar, beat] = a->_tick_to_bar_beat(c.tick);
        EXPECT_EQ(bar, c.bar);
        EXPECT_EQ(beat, c.beat);
    }
    // The inverse: bar 3, beat 4 is three 240-tick beats after 3840. A bar outside 1 to 4 gives
    // the final tick.
    EXPECT_EQ(a->_bar_beat_to_tick(1, 2), 480);
    EXPECT_EQ(a->_bar_beat_to_tick(3, 4), 3840 + 3 * 240);
    EXPECT_EQ(a->_bar_beat_to_tick(1, 9), 8 * 480);  // the beat is not checked
    EXPECT_EQ(a->_bar_beat_to_tick(0, 1), a->final_music_tick);
    EXPECT_EQ(a->_bar_beat_to_tick(5, 1), a->final_music_tick);
}

TEST(MidiInspectorConversions, SecondsFollowTheTempoMap) {
    Analysed a(mixed_meter_file());
    ASSERT_TRUE(a.ok());
    EXPECT_DOUBLE_EQ(a->_tick_to_seconds(0), 0.0);
    EXPECT_DOUBLE_EQ(a->_tick_to_seconds(960), 1.0);
    EXPECT_DOUBLE_EQ(a->_tick_to_seconds(1920), 2.0);
    EXPECT_DOUBLE_EQ(a->_tick_to_seconds(2400), 3.0);
    EXPECT_DOUBLE_EQ(a->duration_seconds, 2.0 + 4800 / 480.0);
    // The last bar is 6/8 (1440 ticks) at one quarter per second.
    EXPECT_DOUBLE_EQ(a->get_last_bar_duration_s(), 3.0);
    EXPECT_EQ(a->_get_active_time_signature(3839).denominator, 4);
    EXPECT_EQ(a->_get_active_time_signature(3840).denominator, 8);
}

// Before analyze, queries give neutral answers: no bar or beat, zero duration, tick 0, and a meter
// with numerator 4.
TEST(MidiInspectorConversions, NeutralAnswersBeforeAnalysis) {
    MidiInspector m("never.mid");
    EXPECT_EQ(m._tick_to_bar_beat(0), std::make_pair(std::optional<int>{}, std::optional<int>{}));
    EXPECT_EQ(m.get_last_bar_duration_s(), 0.0);
    EXPECT_EQ(m._bar_beat_to_tick(1, 1), 0);
    EXPECT_EQ(m._get_active_time_signature(10).numerator, 4);
}

// Each expected value splits the whole seconds into hours, minutes and seconds, with frames from
// the fraction times the rate. For example, 3725.5 s at 24 is 1 h 2 min 5 s and 12 frames; 0.75 ×
// 29.97 ≈ 22.48 gives 22; and 90061.5 s shows hours going past 24.
TEST(MidiInspectorConversions, WholeFrameTimecode) {
    struct Case {
        double seconds, rate;
        const char* text;
    };
    const std::vector<Case> cases = {
        {3725.5, 24, "01:02:05:12"},     {0.0, 25, "00:00:00:00"},
        {90061.5, 30, "25:01:01:15"},    {59.75, 29.97, "00:00:59:22"},
        {7199.96875, 32, "01:59:59:31"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MidiInspector::_seconds_to_smpte(c.seconds, c.rate), c.text) << c.seconds;
}

// Numerators divisible by 3, including 0, over 8 or 16 are compound. 2/2 and 4/2 are cut time, and
// the rest, including 6/4 and 3/2, are simple.
TEST(MidiInspectorConversions, MeterType) {
    struct Case {
        int n, d;
        const char* type;
    };
    const std::vector<Case> cases = {
        {6, 8, "compound"}, {3, 8, "compound"}, {12, 8, "compound"}, {6, 16, "compound"},
        {4, 8, "simple"},   {2, 16, "simple"},  {2, 2, "cut_time"},  {4, 2, "cut_time"},
        {3, 2, "simple"},   {4, 4, "simple"},   {6, 4, "simple"},    {0, 8, "compound"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MidiInspector::_get_meter_type(c.n, c.d), c.type) << c.n << "/" << c.d;
}

// Items iterate in insertion order, so the key list fixes the output order, and absent markers are
// written as null. 1920 ticks at 600000 µs per quarter are 4 × 0.6 = 2.4 s.
TEST(MidiInspectorJson, KeysInOrderWithNullsForAbsentMarkers) {
    Analysed a({track_at({{0, make_tempo(0, 600000)}, {480, make_marker(0, "Caf\xe9")}}, 1920)});
    ASSERT_TRUE(a.ok());
    const ojson j = a->to_json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "ticks_per_beat", "final_music_tick", "duration_seconds", "tempo_map",
                        "time_signature_events", "marker_events", "start_marker_tick",
                        "start_marker_text", "end_marker_tick", "bar_start_ticks"}));
    EXPECT_EQ(j.dump(),
              "{\"ticks_per_beat\":480,\"final_music_tick\":1920,\"duration_seconds\":2.4,"
              "\"tempo_map\":[{\"tick\":0,\"tempo\":500000},{\"tick\":0,\"tempo\":600000}],"
              "\"time_signature_events\":[{\"tick\":0,\"numerator\":4,\"denominator\":4}],"
              "\"marker_events\":[{\"tick\":480,\"text\":\"Caf\xc3\xa9\"}],"
              "\"start_marker_tick\":null,\"start_marker_text\":null,\"end_marker_tick\":null,"
              "\"bar_start_ticks\":[0]}");
}

// ---- files made by an independent writer (csvmidi) ----

TEST(MidiInspectorInterop, AnalysesFilesFromCsvmidi) {
    TempDir dir;
    // Running-status-free but otherwise typical: conductor track, notes in
    // another track, markers in both, Latin-1 marker text.
    test::write_text(dir / "cue.csv",
                     "0, 0, Header, 1, 2, 96\n"
                     "1, 0, Start_track\n"
                     "1, 0, Tempo, 400000\n"
                     "1, 0, Time_signature, 3, 2, 24, 8\n"
                     "1, 0, Marker_t, \"Intro\"\n"
                     "1, 288, Time_signature, 7, 3, 24, 8\n"
                     "1, 288, Marker_t, \"Start \\351l\\350ve\"\n"
                     "1, 456, Tempo, 800000\n"
                     "1, 624, Time_signature, 2, 1, 24, 8\n"
                     "1, 624, End_track\n"
                     "2, 0, Start_track\n"
                     "2, 0, Note_on_c, 9, 36, 100\n"
                     "2, 960, Marker_t, \"END\"\n"
                     "2, 1000, Note_off_c, 9, 36, 0\n"
                     "2, 1010, End_track\n"
                     "0, 0, End_of_file\n");
    // The header asks for format 1, two tracks and 96 ticks per quarter. Time_signature gives the
    // denominator as a power of two, so 3 2, 7 3 and 2 1 mean 3/4, 7/8 and 2/2.
    const auto made =
        test::run_command({"csvmidi", (dir / "cue.csv").string(), (dir / "cue.mid").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    LogCapture log;
    MidiInspector m(dir / "cue.mid");
    ASSERT_TRUE(m.analyze()) << log.joined();
    EXPECT_EQ(m.ticks_per_beat, 96);
    EXPECT_EQ(m.final_music_tick, 1010);
    EXPECT_EQ(tempos_of(m),
              (std::vector<std::pair<int64_t, int64_t>>{{0, 500000}, {0, 400000}, {456, 800000}}));
    EXPECT_EQ(meters_of(m), (std::vector<Meter>{{0, 3, 4}, {288, 7, 8}, {624, 2, 2}}));
    EXPECT_EQ(markers_of(m), (std::vector<std::pair<int64_t, std::string>>{
                                 {0, "Intro"}, {288, "Start \xc3\xa9l\xc3\xa8ve"}, {960, "END"}}));
    EXPECT_EQ(m.start_marker_tick, 288);
    EXPECT_EQ(m.start_marker_text, "Start \xc3\xa9l\xc3\xa8ve");
    EXPECT_EQ(m.end_marker_tick, 960);
    // 3/4 bars of 288, 7/8 bars of 336, 2/2 bars of 384.
    EXPECT_EQ(m.bar_start_ticks, (std::vector<int64_t>{0, 288, 624, 1008}));
    // The duration is 456 ticks at 0.4 s per 96 plus 554 ticks at 0.8 s per 96. The last bar, 2/2
    // from 1008, is 384 ticks at the slower tempo, or 3.2 s.
    EXPECT_DOUBLE_EQ(m.duration_seconds, 456 * 0.4 / 96 + (1010 - 456) * 0.8 / 96);
    EXPECT_DOUBLE_EQ(m.get_last_bar_duration_s(), 384 * 0.8 / 96);
    EXPECT_TRUE(log.contains("Marcador detectado en tick 288: 'Start \xc3\xa9l\xc3\xa8ve'"));
}

// ---- input that must be refused without harm ----

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Builds a format 0, one-track file whose declared track length may differ from the body, so a
// case can fake a bad length.
std::string smf(uint16_t division, const std::string& track_body, uint32_t track_length) {
    return std::string("MThd") + be32(6) + std::string("\x00\x00\x00\x01", 4) +
           std::string{static_cast<char>(division >> 8), static_cast<char>(division)} + "MTrk" +
           be32(track_length) + track_body;
}

std::string smf(uint16_t division, const std::string& track_body) {
    return smf(division, track_body, static_cast<uint32_t>(track_body.size()));
}

// Each input must make analyze return false and log one line: the read-error prefix with the file
// name only, followed by a reason. The cases are a track stopping mid-event, a length of 1000 over
// four bytes, a data byte with no status before it, a zero or SMPTE division, and a five-byte
// delta.
TEST(MidiInspectorAnalyze, RefusesBadFilesWithTheReadErrorLine) {
    const std::string eot("\x00\xFF\x2F\x00", 4);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not midi", "This is a text file, not music.\n"},
        {"truncated chunk", smf(480, std::string("\x00\x90\x3C", 3))},
        {"chunk length past end", smf(480, eot, 1000)},
        {"running status without status", smf(480, std::string("\x00\x3C\x64", 3) + eot)},
        {"division 0", smf(0, eot)},
        {"smpte division", smf(0xE250, eot)},
        {"vlq too long", smf(480, std::string("\xFF\xFF\xFF\xFF\x7F", 5) + eot)},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "bad file.mid";
        test::write_text(path, c.bytes);
        LogCapture log;
        MidiInspector m(path);
        EXPECT_FALSE(m.analyze());
        ASSERT_EQ(log.lines().size(), 1u) << log.joined();
        EXPECT_EQ(log.lines()[0].rfind("❌ Error al leer el archivo MIDI 'bad file.mid': ", 0), 0u)
            << log.lines()[0];
        EXPECT_GT(log.lines()[0].size(),
                  std::string("❌ Error al leer el archivo MIDI 'bad file.mid': ").size());
    }
    LogCapture log;
    EXPECT_FALSE(MidiInspector(dir / "missing.mid").analyze());
    EXPECT_TRUE(log.contains("❌ Error al leer el archivo MIDI 'missing.mid': "));
}

// At one tick per quarter a 4/4 bar is 4 ticks. Eight of the largest four-byte deltas end the file
// near 2.1 × 10^9 ticks, so the bar table stops at MAX_BARS entries, the last being 4 × (MAX_BARS
// − 1).
TEST(MidiInspectorAnalyze, BarTableOfAHostileLengthIsBounded) {
    // One tick per quarter and deltas of 2^28 - 1: far more bars than any work.
    std::string body;
    // Each event is the delta FF FF FF 7F followed by an empty FF 01 text meta. No end-of-track
    // follows, and analyze_bytes still accepts the body.
    for (int i = 0; i < 8; ++i) body += std::string("\xFF\xFF\xFF\x7F\xFF\x01\x00", 7);
    LogCapture log;
    MidiInspector m("hostile.mid");
    const std::string bytes = smf(1, body);
    ASSERT_TRUE(m.analyze_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(m.final_music_tick, 8 * int64_t{0x0FFFFFFF});
    EXPECT_EQ(m.bar_start_ticks.size(), MidiInspector::MAX_BARS);
    EXPECT_EQ(m.bar_start_ticks.back(), 4 * int64_t{MidiInspector::MAX_BARS - 1});
}

// For every regular file, success must match the absence of the read-error line. On success the
// bar table must stay within MAX_BARS, and the queries and JSON dump are run at the edges: the
// final tick and a far beat of the last bar. The count in seen rules out an empty folder.
TEST(MidiInspectorAnalyze, RegressionInputsDoNotCrash) {
    const fs::path folder = fs::path(TACTLINE_TEST_DATA) / "midi_regressions";
    ASSERT_TRUE(fs::is_directory(folder));
    size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        LogCapture log;
        MidiInspector m(entry.path());
        ++seen;
        const bool ok = m.analyze();
        EXPECT_EQ(ok, !log.contains("❌ Error al leer el archivo MIDI"));
        if (!ok) continue;
        EXPECT_LE(m.bar_start_ticks.size(), MidiInspector::MAX_BARS);
        (void)m._tick_to_bar_beat(m.final_music_tick);
        (void)m._bar_beat_to_tick(static_cast<int>(m.bar_start_ticks.size()), 1000);
        (void)m.get_last_bar_duration_s();
        (void)m.to_json().dump();
    }
    EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace tactline
