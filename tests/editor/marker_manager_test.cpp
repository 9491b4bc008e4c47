// The marker store: positions on the bar grid (and in extra bars), the
// editing operations, and saving, which must change nothing but the markers.
#include "editor/marker_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "model/interprete_midi.h"
#include "model/smf.h"
#include "support/test_support.h"

namespace tactline {
namespace {

using namespace tactline::test;
namespace fs = std::filesystem;

// A 4/4 bar is four quarters of 480 ticks: 4 × 480 = 1920.
constexpr int64_t BAR = 1920;  // a 4/4 bar at 480 ticks per quarter

// Analysis failure is only recorded with EXPECT, so the inspector is returned either way and the
// test goes on with it.
std::shared_ptr<const MidiInspector> analyse(const fs::path& path) {
    auto inspector = std::make_shared<MidiInspector>(path);
    EXPECT_TRUE(inspector->analyze()) << "analysis of " << path << " failed";
    return inspector;
}

// A one-track file, analysed, and its manager.
MidiMarkerManager manager_for(const TempDir& dir, std::vector<TimedEvent> events, int64_t end_tick,
                              const std::string& name = "work.mid") {
    // The file is always written at 480 ticks per quarter with a single track whose end-of-track
    // sits at end_tick, so the bar count follows from end_tick and the time signatures.
    write_midi(dir / name, 480, {track_at(std::move(events), end_tick)});
    return MidiMarkerManager(analyse(dir / name));
}

// Reduces the manager's list to (tick, text) pairs in list order, so tests compare positions and
// order without bar and beat.
std::vector<std::pair<int64_t, std::string>> ticks_and_texts(const MidiMarkerManager& m) {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const Marker& marker : m.markers) out.emplace_back(marker.tick, marker.text);
    return out;
}

// ------------------------------------------------------------ positions

struct PositionCase {
    const char* name;
    int numerator, denominator, bars;
    int bar, beat;
    // When tick is empty, error holds the exact message the conversion must give.
    std::optional<int64_t> tick;  // none: the conversion fails with `error`
    const char* error;
};

TEST(MarkerPositions, BarAndBeatToTick) {
    const PositionCase cases[] = {
        {"3/4: bar 2 beat 3", 3, 4, 4, 2, 3, 2400, ""},
        {"3/4: beat 4 is outside the bar", 3, 4, 4, 2, 4, std::nullopt,
         "Número de pulso fuera de rango para un compás de 3/4."},
        {"beat 0 is outside the bar", 4, 4, 2, 1, 0, std::nullopt,
         "Número de pulso fuera de rango para un compás de 4/4."},
        {"6/8: first extra bar", 6, 8, 10, 11, 1, 14400, ""},
        {"6/8: extra bars take any beat", 6, 8, 10, 12, 7, 17280, ""},
        {"extra bars need a beat from 1", 6, 8, 10, 11, 0, std::nullopt,
         "Número de pulso fuera de rango para un compás de 6/8."},
        {"bar 0 does not exist", 4, 4, 2, 0, 1, std::nullopt,
         "Número de compás fuera de rango: 0."},
        {"an empty file has no extra bars", 4, 4, 0, 1, 1, std::nullopt,
         "No se pueden añadir marcadores a compases extra si el MIDI está vacío."},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Bar length in ticks is numerator × 1920 / denominator: 3/4 gives 3 × 1920 / 4 = 1440,
        // and 6/8 gives 6 × 1920 / 8 = 1440 too.
        const int64_t bar_length = int64_t{c.numerator} * 1920 / c.denominator;
        const auto m =
            manager_for(dir, {ts_at(0, c.numerator, c.denominator)}, c.bars * bar_length);
        ASSERT_EQ(m.get_bar_count(), c.bars);
        std::string error;
        // The cases trace as follows. 3/4 bar 2 beat 3 is 1440 + 2 × 480 = 2400. In 6/8 a beat is
        // an eighth of 240 ticks, so bar 11 beat 1 of a ten-bar file is 10 × 1440 = 14400, and bar
        // 12 beat 7 is 11 × 1440 + 6 × 240 = 17280.
        const auto tick = m._bar_beat_to_tick(c.bar, c.beat, &error);
        EXPECT_EQ(tick, c.tick);
        // The message is checked only for failing cases; for successes error may hold anything.
        if (!c.tick) {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(MarkerPositions, TickToBarAndBeatIncludingMarkersAfterTheLastBar) {
    TempDir dir;
    // 3/4 from 0, 6/8 from tick 100: bar 2 on is 6/8 of the same length.
    const auto m = manager_for(dir, {ts_at(0, 3, 4), ts_at(100, 6, 8)}, 3 * 1440);
    using P = std::pair<int, int>;
    // In 3/4, tick 1000 is 1000 / 480 = 2 whole quarters into bar 1, which is beat 3.
    EXPECT_EQ(m._tick_to_bar_beat(1000), P(1, 3));
    // Bar 2 starts at 1440 and is counted in eighths: 250 / 240 = 1 whole eighth, which is beat 2.
    EXPECT_EQ(m._tick_to_bar_beat(1440 + 250), P(2, 2));  // eighths in 6/8
    // Written at bar 4 beat 1 (just past the music), it reads back there.
    EXPECT_EQ(m._tick_to_bar_beat(3 * 1440), P(4, 1));
    // Bars past the music keep the last signature's length. 5 × 1440 + 480 is the start of bar 6
    // plus two eighths, so beat 3, and the reverse conversion gives back the same tick.
    EXPECT_EQ(m._tick_to_bar_beat(5 * 1440 + 480), P(6, 3));
    EXPECT_EQ(m._bar_beat_to_tick(6, 3), 5 * 1440 + 480);

    TempDir empty;
    // With an end tick of 0 the file has no bars. A marker at tick 0 then has no bar and beat, and
    // the manager does not list it.
    const auto none = manager_for(empty, {marker_at(0, "Start")}, 0);
    EXPECT_EQ(none._tick_to_bar_beat(0), std::nullopt);
    EXPECT_TRUE(none.markers.empty());  // no bar for it
}

TEST(MarkerPositions, ExtraBarLimit) {
    TempDir dir;
    const auto m = manager_for(dir, {ts_at(0, 4, 4)}, 16 * BAR);
    // max_bar adds the requested extra bars to the bar count: 16 + 2 = 18. Zero and negative
    // requests both leave 16.
    EXPECT_EQ(m.max_bar(2), 18);
    EXPECT_EQ(m.max_bar(0), 16);
    EXPECT_EQ(m.max_bar(-3), 16);
    // The first extra bar starts where the music ends, 16 × 1920 ticks.
    EXPECT_EQ(m._bar_beat_to_tick(17, 1), 16 * BAR);  // exactly the end of bar 16
}

// ------------------------------------------------------------ editing

TEST(MarkerEditing, ListFromTheAnalysisAndEditsKeepItSortedStably) {
    TempDir dir;
    // The markers are given out of tick order, yet the list comes out sorted: A at 0, then B. B at
    // tick 1000 in 4/4 is 1000 / 480 = 2 quarters in, so beat 3.
    auto m = manager_for(dir, {ts_at(0, 4, 4), marker_at(1000, "B"), marker_at(0, "A")}, 4 * BAR);
    ASSERT_EQ(m.markers.size(), 2u);
    EXPECT_EQ(m.markers[0].to_string(), "Marker(text='A', bar=1, beat=1, tick=0)");
    EXPECT_EQ(m.markers[1].to_string(), "Marker(text='B', bar=1, beat=3, tick=1000)");

    std::string error;
    // A marker added at a tick already taken goes after the markers already there, so equal ticks
    // keep their insertion order.
    ASSERT_TRUE(m.add_marker(1, 1, "A2", &error)) << error;  // same tick: after "A"
    // Bar 5 lies past the 4-bar file, so this lands in an extra bar at 4 × 1920 + 480.
    ASSERT_TRUE(m.add_marker(5, 2, "extra", &error)) << error;
    EXPECT_EQ(ticks_and_texts(m), (std::vector<std::pair<int64_t, std::string>>{
                                      {0, "A"}, {0, "A2"}, {1000, "B"}, {4 * BAR + 480, "extra"}}));
    // Bar 1 beat 3 is B, index 2. With 2 given as the third argument the lookup finds nothing,
    // since B is the only marker there.
    EXPECT_EQ(m.marker_at(1, 3), 2u);
    EXPECT_EQ(m.marker_at(1, 3, 2u), std::nullopt);

    // Beat 5 does not exist in 4/4, and beat 9 fails the same way for the move. A text that cannot
    // be stored as Latin-1 is refused too. None of the three failures touches the list.
    EXPECT_FALSE(m.add_marker(2, 5, "late", &error));
    EXPECT_EQ(error, "Número de pulso fuera de rango para un compás de 4/4.");
    EXPECT_FALSE(m.move_marker(0, 3, 9, "A", &error));
    EXPECT_FALSE(m.add_marker(2, 1, "Ω", &error));  // not storable as Latin-1
    EXPECT_EQ(m.markers.size(), 4u);
    EXPECT_EQ(m.markers[0].text, "A");

    // Moving A to bar 2 beat 1 (tick 1920) with a new text re-sorts it behind B. An index out of
    // range, like 99, changes nothing. Index 0 is then A2.
    ASSERT_TRUE(m.move_marker(0, 2, 1, "Moved", &error)) << error;
    m.remove_marker(99);
    m.remove_marker(0);
    EXPECT_EQ(ticks_and_texts(m), (std::vector<std::pair<int64_t, std::string>>{
                                      {1000, "B"}, {BAR, "Moved"}, {4 * BAR + 480, "extra"}}));
}

// ------------------------------------------------------------ saving

struct TrackEvent {
    // The tick is absolute, summed from the deltas before it.
    int64_t tick;
    // Points into the track's own event vector, so it is valid only while that track lives
    // unchanged.
    const MidiEvent* event;
};

std::vector<TrackEvent> events_of(const MidiTrack& track) {
    std::vector<TrackEvent> out;
    int64_t tick = 0;
    // Each event's absolute tick is the running sum of the deltas, the first one included.
    for (const MidiEvent& e : track.events) out.push_back({tick += e.delta, &e});
    return out;
}

std::vector<std::pair<int64_t, std::string>> markers_in(const MidiTrack& track) {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const TrackEvent& te : events_of(track)) {
        // Marker text is kept in the file as Latin-1 bytes and converted to UTF-8 before
        // comparing.
        if (te.event->is_meta(meta::MARKER))
            out.emplace_back(te.tick, latin1_to_utf8(te.event->data));
    }
    return out;
}

// The file has markers in both tracks at tick BAR. Saving must gather both into track 0, with the
// one already there, Start, first. The note-off sharing that tick must stay in track 1 at tick
// BAR.
TEST(MarkerSave, AllMarkersGoToTrackZeroAfterTheOtherEventsOfTheirTick) {
    TempDir dir;
    write_midi(dir / "two.mid", 480,
               {track_at({tempo_at(0, 600000), ts_at(0, 4, 4), marker_at(BAR, "Start")}, 4 * BAR),
                track_at({{0, make_channel(0, 0x90, 60, 100)},
                          {BAR, make_marker(0, "StandardPunch")},
                          {BAR, make_channel(0, 0x80, 60, 0)}},
                         4 * BAR)});
    MidiMarkerManager m(analyse(dir / "two.mid"));
    std::string error;
    ASSERT_TRUE(m.save(&error)) << error;

    const auto file = read_midi_file(dir / "two.mid", &error);
    ASSERT_TRUE(file) << error;
    ASSERT_EQ(file->tracks.size(), 2u);
    EXPECT_EQ(markers_in(file->tracks[0]), (std::vector<std::pair<int64_t, std::string>>{
                                               {BAR, "Start"}, {BAR, "StandardPunch"}}));
    // Track 1 is left with note-on, note-off and end-of-track, three events, so the marker's
    // removal shifted no other event's tick.
    EXPECT_TRUE(markers_in(file->tracks[1]).empty());
    const auto notes = events_of(file->tracks[1]);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1].tick, BAR);
    EXPECT_EQ(notes[1].event->status, 0x80);
    // No track's end-of-track may move when no marker lies past it; both stay at 4 × BAR.
    for (const MidiTrack& track : file->tracks) {
        const auto events = events_of(track);
        EXPECT_TRUE(events.back().event->is_meta(meta::END_OF_TRACK));
        EXPECT_EQ(events.back().tick, 4 * BAR);
    }
}

// Removing the only marker must drop the marker event itself, not leave an empty one. The music's
// end must stay at 2 × BAR.
TEST(MarkerSave, RemovingTheLastMarkerLeavesNoMarkerEvent) {
    TempDir dir;
    auto m = manager_for(dir, {ts_at(0, 4, 4), marker_at(BAR, "End")}, 2 * BAR);
    m.remove_marker(0);
    std::string error;
    ASSERT_TRUE(m.save(&error)) << error;
    const auto again = analyse(dir / "work.mid");
    EXPECT_TRUE(again->marker_events.empty());
    EXPECT_EQ(again->final_music_tick, 2 * BAR);
}

// Bar 4 beat 2 is 3 × 1920 + 480 = 6240, past the file's end at 2 × BAR. The marker is then the
// last event and the end-of-track moves up to its tick.
TEST(MarkerSave, AMarkerInAnExtraBarIsLastAndTheEndOfTrackFollowsIt) {
    TempDir dir;
    auto m = manager_for(dir, {ts_at(0, 4, 4), {BAR, make_channel(0, 0x90, 60, 1)}}, 2 * BAR);
    std::string error;
    ASSERT_TRUE(m.add_marker(4, 2, "End<punch>", &error)) << error;
    ASSERT_TRUE(m.save(&error)) << error;
    const auto file = read_midi_file(dir / "work.mid", &error);
    ASSERT_TRUE(file) << error;
    const auto events = events_of(file->tracks[0]);
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(events[events.size() - 2].event->is_meta(meta::MARKER));
    EXPECT_EQ(events[events.size() - 2].tick, 3 * BAR + 480);
    EXPECT_TRUE(events.back().event->is_meta(meta::END_OF_TRACK));
    EXPECT_EQ(events.back().tick, 3 * BAR + 480);

    // Read again, the marker stands where it was placed.
    const MidiMarkerManager reread(analyse(dir / "work.mid"));
    ASSERT_EQ(reread.markers.size(), 1u);
    EXPECT_EQ(reread.markers[0].bar, 4);
    EXPECT_EQ(reread.markers[0].beat, 2);
}

TEST(MarkerSave, AFileChangedOnDiskSinceTheAnalysisIsNotOverwritten) {
    TempDir dir;
    auto m = manager_for(dir, {ts_at(0, 4, 4), marker_at(0, "Start")}, 2 * BAR);
    std::string error;
    ASSERT_TRUE(m.add_marker(2, 1, "StandardStreamer", &error));
    // A second save right after the first must succeed, so the manager's own write must not look
    // like an outside change.
    ASSERT_TRUE(m.save(&error)) << error;  // its own write does not count as a change
    ASSERT_TRUE(m.add_marker(2, 3, "StandardPunch", &error));
    ASSERT_TRUE(m.save(&error)) << error;

    // Another program exports the file again.
    write_midi(dir / "work.mid", 480,
               {track_at({ts_at(0, 3, 4), marker_at(0, "Theirs")}, 4 * BAR)});
    // The bytes of the outside version are kept to prove the failed save wrote nothing.
    const std::string theirs = slurp(dir / "work.mid");
    m.remove_marker(0);
    EXPECT_FALSE(m.save(&error));
    EXPECT_NE(error.find("'work.mid' was changed on disk after it was analysed"), std::string::npos)
        << error;
    EXPECT_EQ(slurp(dir / "work.mid"), theirs);
    // Three markers minus the removed one leave two. The refused save does not roll back memory.
    EXPECT_EQ(m.markers.size(), 2u);  // the edit stays in memory

    // With the file gone, save still fails and must not create a new file.
    fs::remove(dir / "work.mid");
    EXPECT_FALSE(m.save(&error));
    EXPECT_FALSE(fs::exists(dir / "work.mid"));
}

TEST(MarkerSave, ThroughASymbolicLinkTheLinkStays) {
    TempDir dir;
    fs::create_directory(dir / "real");
    write_midi(dir / "real" / "cue.mid", 480, {track_at({ts_at(0, 4, 4)}, 2 * BAR)});
    // The manager analyses and saves through the link, not the real path.
    fs::create_symlink(dir / "real" / "cue.mid", dir / "cue.mid");
    MidiMarkerManager m(analyse(dir / "cue.mid"));
    std::string error;
    ASSERT_TRUE(m.add_marker(2, 1, "End", &error));
    ASSERT_TRUE(m.save(&error)) << error;
    // The save must leave the link a link and write into the file it points to.
    EXPECT_TRUE(fs::is_symlink(dir / "cue.mid"));
    EXPECT_EQ(analyse(dir / "real" / "cue.mid")->marker_events.size(), 1u);
}

// ------------------------------------------------------------ round trips through midicsv

struct CsvLine {
    int track = 0;
    int64_t time = 0;
    std::string type;
    std::string text;  // the whole line
};

// midicsv's lines are split on commas into track, time and a space-trimmed type. The whole line is
// kept for comparisons that ignore field layout.
std::vector<CsvLine> csv_of(const fs::path& file) {
    const RunResult r = run_command({"midicsv", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<CsvLine> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // Drops a carriage return so lines compare the same whatever line ending the tool writes.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        CsvLine c;
        c.text = line;
        std::istringstream fields(line);
        std::string part;
        std::getline(fields, part, ',');
        c.track = std::stoi(part);
        std::getline(fields, part, ',');
        c.time = std::stoll(part);
        std::getline(fields, part, ',');
        c.type = part.substr(part.find_first_not_of(' '));
        out.push_back(c);
    }
    return out;
}

// midicsv's form of a marker in the first track (its tracks count from 1).
std::string marker_line(int64_t tick, const std::string& utf8_text) {
    // Converts to the Latin-1 bytes stored in the file and doubles each double quote, the way a
    // quote is written inside a quoted CSV field.
    std::string text;
    for (uint8_t b : utf8_to_latin1(utf8_text)) {
        if (b == '"') text += '"';
        text += static_cast<char>(b);
    }
    return "1, " + std::to_string(tick) + ", Marker_t, \"" + text + "\"";
}

// The result must equal the original line for line, except that the marker
// lines are exactly `markers`, all in the first track, and that track's end
// moves behind its last marker.
void expect_only_markers_changed(const fs::path& original, const fs::path& result,
                                 const std::vector<std::pair<int64_t, std::string>>& markers) {
    // Every line other than markers and track ends must match in content and order between the two
    // dumps.
    const auto before = csv_of(original);
    const auto after = csv_of(result);
    auto others = [](const std::vector<CsvLine>& lines) {
        std::vector<std::string> out;
        for (const CsvLine& l : lines) {
            if (l.type != "Marker_t" && l.type != "End_track") out.push_back(l.text);
        }
        return out;
    };
    auto ends = [](const std::vector<CsvLine>& lines) {
        std::map<int, int64_t> out;
        for (const CsvLine& l : lines) {
            if (l.type == "End_track") out[l.track] = l.time;
        }
        return out;
    };
    EXPECT_EQ(others(after), others(before));

    // The dump's marker lines must be exactly the expected markers in order, all in track 1, so no
    // marker may remain in another track.
    std::vector<std::string> marker_lines;
    for (const CsvLine& l : after) {
        if (l.type == "Marker_t") marker_lines.push_back(l.text);
    }
    std::vector<std::string> expected_lines;
    for (const auto& [tick, text] : markers) expected_lines.push_back(marker_line(tick, text));
    EXPECT_EQ(marker_lines, expected_lines);

    auto expected_ends = ends(before);
    // The markers come sorted, so the last one has the largest tick. Track 1's end moves to it
    // only if it lies later; the other tracks' ends must not change.
    if (!markers.empty()) expected_ends[1] = std::max(expected_ends[1], markers.back().first);
    EXPECT_EQ(ends(after), expected_ends);
}

struct RoundTripCase {
    const char* name;
    std::function<void(const fs::path&)> make;  // writes the original file
};

// Each file gets the same edits: add, move, remove, a marker in an extra bar.
void edit_and_save_matches_midicsv(const RoundTripCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir / "original.mid");
    fs::copy_file(dir / "original.mid", dir / "edited.mid");
    MidiMarkerManager m(analyse(dir / "edited.mid"));
    ASSERT_FALSE(m.markers.empty());
    const int bars = m.get_bar_count();
    std::string error;
    // Bar 2 beat 2 exists in every case's file, which has at least three bars.
    ASSERT_TRUE(m.add_marker(2, 2, "CustomStreamer<#ff8800><punch:color>", &error)) << error;
    // The text is copied first, because the move re-sorts the list and index 0 may then hold
    // another marker.
    const std::string moved = m.markers[0].text;
    ASSERT_TRUE(m.move_marker(0, 3, 1, m.markers[0].text, &error)) << error;
    const int64_t moved_to = *m._bar_beat_to_tick(3, 1);
    // Exactly one marker must now match the moved text at bar 3 beat 1. Marker's fields go in the
    // order tick, text, bar, beat.
    EXPECT_EQ(std::count(m.markers.begin(), m.markers.end(), Marker{moved_to, moved, 3, 1}), 1);
    // Removes the second-to-last marker of the sorted list, whichever it is after the add and the
    // move.
    m.remove_marker(m.markers.size() - 2);
    // bars + 1 is the first extra bar, so this marker lies past the music and must push track 1's
    // end.
    ASSERT_TRUE(m.add_marker(bars + 1, 1, "End<punch>", &error)) << error;
    ASSERT_TRUE(m.save(&error)) << error;

    expect_only_markers_changed(dir / "original.mid", dir / "edited.mid", ticks_and_texts(m));
    const MidiMarkerManager reread(analyse(dir / "edited.mid"));
    // Analysing the saved file again must give back the same markers in the same order.
    EXPECT_EQ(ticks_and_texts(reread), ticks_and_texts(m));
}

void from_csv(const fs::path& out, const std::string& csv) {
    // The CSV goes next to the output file. ASSERT only leaves this helper, so the caller goes on
    // even when the conversion fails.
    const fs::path csv_path = out.parent_path() / "in.csv";
    write_text(csv_path, csv);
    const RunResult r = run_command({"csvmidi", csv_path.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Bar lengths in the cases: the first file's Time_signature 3, 2 means 3/2² = 3/4 at 480 ticks per
// quarter, so 1440 ticks a bar. The third file is 6/8 at 96 ticks per quarter: 6 × 96 × 4 / 8 =
// 288 ticks a bar.
TEST(MarkerRoundTrip, OnlyTheMarkersChangeAsMidicsvSeesIt) {
    const RoundTripCase cases[] = {
        {"csvmidi, format 1: running status, sysex, markers in two tracks, Latin-1 text",
         [](const fs::path& out) {
             from_csv(out,
                      "0, 0, Header, 1, 3, 480\n"
                      "1, 0, Start_track\n"
                      "1, 0, Title_t, \"Cue 1\"\n"
                      "1, 0, Tempo, 500000\n"
                      "1, 0, Time_signature, 3, 2, 24, 8\n"
                      "1, 0, Marker_t, \"Start\"\n"
                      "1, 1440, Marker_t, \"Coda \\351t\\351 \"\"fin\"\"\"\n"
                      "1, 2880, Tempo, 600000\n"
                      "1, 5760, End_track\n"
                      "2, 0, Start_track\n"
                      "2, 0, Program_c, 0, 5\n"
                      "2, 0, Note_on_c, 0, 60, 100\n"
                      "2, 0, Note_on_c, 0, 64, 100\n"
                      "2, 480, Note_off_c, 0, 60, 0\n"
                      "2, 480, Note_off_c, 0, 64, 0\n"
                      "2, 960, Marker_t, \"StandardPunch\"\n"
                      "2, 960, System_exclusive, 5, 126, 127, 9, 1, 247\n"
                      "2, 1000, Control_c, 0, 7, 90\n"
                      "2, 1010, Control_c, 0, 10, 64\n"
                      "2, 4000, Pitch_bend_c, 0, 9000\n"
                      "2, 5000, End_track\n"
                      "3, 0, Start_track\n"
                      "3, 0, Marker_t, \"Verse 2\"\n"
                      "3, 100, Note_on_c, 9, 36, 90\n"
                      "3, 100, Note_on_c, 9, 42, 90\n"
                      "3, 200, Note_on_c, 9, 36, 0\n"
                      "3, 5600, End_track\n"
                      "0, 0, End_of_file\n");
         }},
        {"our writer, format 0 with every kind of event",
         [](const fs::path& out) {
             write_midi(out, 480,
                        {track_at({tempo_at(0, 500000),
                                   ts_at(0, 4, 4),
                                   marker_at(0, "Start<absolute>"),
                                   {0, make_channel(0, 0x90, 60, 100)},
                                   {480, make_channel(0, 0x80, 60, 0)},
                                   marker_at(960, "Caf\xe9"),
                                   {960, make_meta(0, meta::TEXT, {'t', 'x', 't'})},
                                   ts_at(BAR * 2, 3, 4),
                                   marker_at(BAR * 2 + 480, "StandardStreamer<punch>")},
                                  BAR * 2 + 1440 * 2)});
         }},
        {"our writer, format 1 with markers in three tracks",
         [](const fs::path& out) {
             write_midi(
                 out, 96,
                 {track_at({tempo_at(0, 400000), ts_at(0, 6, 8)}, 288 * 4),
                  track_at({marker_at(0, "Start"), {10, make_channel(0, 0xB0, 7, 1)}}, 288 * 3),
                  track_at({marker_at(288, "A"),
                            marker_at(288, "B"),
                            {300, make_channel(0, 0x91, 40, 40)}},
                           288 * 4)});
         }},
    };
    // Each case runs in its own scope and directory, so one failing case does not stop the others.
    for (const RoundTripCase& c : cases) edit_and_save_matches_midicsv(c);
}

}  // namespace
}  // namespace tactline
