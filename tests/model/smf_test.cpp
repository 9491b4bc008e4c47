/*
 * Tests the Standard MIDI File code declared in model/smf.h: the reader, the writer, track
 * merging, Latin-1/UTF-8 text conversion and the in-place marker rewriter. Small helpers (be32,
 * header, chunk, raw, one_track) build raw file bytes by hand, so the parse_midi and
 * rewrite_markers tests control every byte. rich_file builds a MidiFile that round-trips through
 * encode_midi, write_midi_file and read_midi_file. The interop tests fail unless run_command can
 * start the midicsv and csvmidi programs. The rewrite tests are parameterized: each case gives
 * input bytes and wanted markers, and expects exact output bytes that also parse.
 */
#include "model/smf.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tactline {
namespace {

using test::run_command;
using test::TempDir;

using Bytes = std::vector<uint8_t>;

// Each char becomes one byte through the usual char-to-uint8_t conversion, so a Latin-1 character
// such as '\xe9' arrives as 0xE9.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Big-endian four-byte encoding: be32(6) gives 00 00 00 06. Each cast keeps only the low 8 bits of
// its shift.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Builds an MThd chunk that always declares length 6. The format's high byte is fixed at zero and
// only its low byte is written, while tracks and division are both big-endian 16-bit values. For
// example, header(0, 1, 96) gives "MThd" 00 00 00 06 00 00 00 01 00 60.
std::string header(uint16_t format, uint16_t tracks, uint16_t division) {
    return std::string("MThd") + be32(6) + std::string{0, static_cast<char>(format)} +
           std::string{static_cast<char>(tracks >> 8), static_cast<char>(tracks)} +
           std::string{static_cast<char>(division >> 8), static_cast<char>(division)};
}

// The length field always matches body.size(). Tests that need a wrong length, such as bad_inputs,
// write the id and be32 by hand instead.
std::string chunk(const std::string& id, const std::string& body) {
    return id + be32(static_cast<uint32_t>(body.size())) + body;
}

// error defaults to null for callers that only check success.
std::optional<MidiFile> parse(const std::string& s, std::string* error = nullptr) {
    return parse_midi(reinterpret_cast<const uint8_t*>(s.data()), s.size(), error);
}

// Absolute tick of every event of a track.
std::vector<int64_t> ticks_of(const MidiTrack& track) {
    // Running sum of deltas: deltas 10, 20, 0 give ticks 10, 30, 30.
    std::vector<int64_t> out;
    int64_t t = 0;
    for (const auto& e : track.events) out.push_back(t += e.delta);
    return out;
}

void expect_same_events(const MidiTrack& a, const MidiTrack& b) {
    // A failed ASSERT here returns only from this helper, so the caller still goes on to check its
    // other tracks.
    ASSERT_EQ(a.events.size(), b.events.size());
    for (size_t i = 0; i < a.events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(a.events[i].delta, b.events[i].delta);
        EXPECT_EQ(a.events[i].kind, b.events[i].kind);
        EXPECT_EQ(a.events[i].status, b.events[i].status);
        EXPECT_EQ(a.events[i].meta_type, b.events[i].meta_type);
        EXPECT_EQ(a.events[i].data, b.events[i].data);
    }
}

// Any kind other than SysEx gets status 0xF7. The payload is stored exactly as given, so callers
// include the closing 0xF7 themselves when they want one.
MidiEvent sysex(int64_t delta, MidiEvent::Kind kind, Bytes payload) {
    MidiEvent e;
    e.delta = delta;
    e.kind = kind;
    e.status = kind == MidiEvent::Kind::SysEx ? 0xF0 : 0xF7;
    e.data = std::move(payload);
    return e;
}

// Every kind of event the reader keeps, including a meta type it has no name for.
MidiFile rich_file() {
    // Values sit at encoding edges. Deltas 128, 16384 and 2097152 are the smallest that need two,
    // three and four variable-length bytes, and 0x0FFFFFFF is the largest that four bytes hold.
    // The key signature carries the signed byte 0xFE, the marker carries the Latin-1 byte 0xE9,
    // and the 300-byte sysex needs a two-byte length.
    MidiFile f;
    f.format = 1;
    f.division = 960;
    MidiTrack conductor;
    conductor.events = {make_meta(0, meta::TRACK_NAME, bytes_of("Conductor")),
                        make_tempo(0, 600000),
                        make_time_signature(0, 6, 8),
                        make_meta(0, meta::KEY_SIGNATURE, {0xFE, 0x01}),
                        make_marker(960, "Caf\xe9 start"),
                        make_meta(10, 0x7F, {0x00, 0x00, 0x41, 0x01}),
                        make_meta(5, 0x21, {0x00}),
                        make_tempo(200000, 0x0FFFFF),
                        make_end_of_track(0x0FFFFFFF)};
    MidiTrack notes;
    Bytes long_sysex(300, 0x11);
    long_sysex.back() = 0xF7;
    notes.events = {make_channel(0, 0xC3, 17, 0),
                    make_channel(0, 0x93, 60, 100),
                    make_channel(0, 0x93, 64, 100),
                    make_channel(480, 0x83, 60, 0),
                    make_channel(0, 0xE3, 0x00, 0x40),
                    make_channel(0, 0xD3, 33, 0),
                    make_channel(128, 0xB3, 7, 127),
                    sysex(16384, MidiEvent::Kind::SysEx, long_sysex),
                    sysex(0, MidiEvent::Kind::Escape, {0xF8}),
                    make_end_of_track(2097152)};
    // The third track holds nothing but its End of Track.
    f.tracks = {conductor, notes, MidiTrack{{make_end_of_track(0)}}};
    return f;
}

TEST(SmfCodec, WrittenFileReadsBackIdentically) {
    TempDir dir;
    const MidiFile original = rich_file();
    std::string error;
    ASSERT_TRUE(write_midi_file(dir / "rich.mid", original, &error)) << error;
    const auto back = read_midi_file(dir / "rich.mid", &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->format, 1);
    EXPECT_EQ(back->division, 960);
    ASSERT_EQ(back->tracks.size(), original.tracks.size());
    for (size_t t = 0; t < original.tracks.size(); ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        expect_same_events(original.tracks[t], back->tracks[t]);
    }
    // Comparing the encoded bytes also covers any field that expect_same_events does not look at.
    EXPECT_EQ(encode_midi(*back), encode_midi(original));
}

// The writer adds a missing End of Track, drops extra ones, and removes the one that comes first
// when it is not last. An empty track gets just one End of Track.
TEST(SmfCodec, WriterEndsEveryTrackWithExactlyOneEndOfTrack) {
    MidiFile f;
    f.format = 1;
    MidiTrack missing;  // no End of Track at all
    missing.events = {make_channel(10, 0x90, 60, 1), make_channel(20, 0x80, 60, 0)};
    MidiTrack early;  // one in the middle, before other events
    early.events = {make_channel(0, 0x90, 60, 1), make_end_of_track(100), make_marker(50, "late"),
                    make_end_of_track(0)};
    f.tracks = {missing, early, MidiTrack{}};
    const Bytes bytes = encode_midi(f);
    const auto back = parse_midi(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->tracks.size(), 3u);
    for (const auto& t : back->tracks) {
        ASSERT_FALSE(t.events.empty());
        int ends = 0;
        for (const auto& e : t.events) ends += e.is_meta(meta::END_OF_TRACK);
        EXPECT_EQ(ends, 1);
        EXPECT_TRUE(t.events.back().is_meta(meta::END_OF_TRACK));
    }
    // Track 0: the deltas 10 and 20 give ticks 10 and 30, and the appended End of Track has delta
    // 0, so it also sits at 30. Track 1: the dropped End of Track's 100 is added to the marker's
    // 50, giving 150.
    EXPECT_EQ(ticks_of(back->tracks[0]), (std::vector<int64_t>{10, 30, 30}));
    // The dropped End of Track's delta stays: the marker keeps its absolute tick.
    EXPECT_EQ(ticks_of(back->tracks[1]), (std::vector<int64_t>{0, 150, 150}));
    EXPECT_TRUE(back->tracks[1].events[1].is_meta(meta::MARKER));
}

// A delta of 0x10000000 is one past the four-byte variable-length limit. Division 0x8000 has its
// top bit set, and a negative delta cannot be encoded at all. Each must fail with a message before
// the existing file is touched.
TEST(SmfCodec, WriterRefusesWhatItCannotEncodeAndLeavesTheOldFile) {
    TempDir dir;
    const auto path = dir / "keep.mid";
    test::write_text(path, "old");
    MidiFile bad_delta;
    bad_delta.tracks = {MidiTrack{{make_channel(0x10000000, 0x90, 1, 1)}}};
    MidiFile bad_division;
    bad_division.division = 0x8000;
    MidiFile negative_delta;
    negative_delta.tracks = {MidiTrack{{make_channel(-1, 0x90, 1, 1)}}};
    for (const MidiFile* f : {&bad_delta, &bad_division, &negative_delta}) {
        std::string error;
        EXPECT_FALSE(write_midi_file(path, *f, &error));
        EXPECT_FALSE(error.empty());
        // The file still holding "old" shows that a refused write leaves the target unchanged.
        EXPECT_EQ(test::slurp(path), "old");
    }
}

// Trace of body: 90 3C 64 at delta 0; 40 64 reuses 0x90; 3C 00 at delta 0x60 reuses 0x90; C1 05 at
// delta 0; 06 at delta 0x10 reuses 0xC1; then End of Track, six events in all. Events read by
// running status still record the status byte, and data holds only the data bytes.
TEST(SmfReader, RunningStatusContinuesChannelMessages) {
    // Note on, then two more notes and a note off without repeating the status.
    const std::string body = std::string("\x00\x90\x3C\x64", 4) + std::string("\x00\x40\x64", 3) +
                             std::string("\x60\x3C\x00", 3) +
                             std::string("\x00\xC1\x05\x10\x06", 5) +  // program change x2
                             std::string("\x00\xFF\x2F\x00", 4);
    std::string error;
    const auto f = parse(header(0, 1, 96) + chunk("MTrk", body), &error);
    ASSERT_TRUE(f) << error;
    const auto& ev = f->tracks.at(0).events;
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_EQ(ev[1].status, 0x90);
    EXPECT_EQ(ev[1].data, (Bytes{0x40, 0x64}));
    EXPECT_EQ(ev[2].status, 0x90);
    EXPECT_EQ(ev[2].delta, 0x60);
    EXPECT_EQ(ev[4].status, 0xC1);
    EXPECT_EQ(ev[4].data, (Bytes{0x06}));
    EXPECT_EQ(ev[4].delta, 0x10);
}

// A meta event between channel messages does not reset running status. A sysex does reset it, as
// the "running status after sysex" bad input shows.
TEST(SmfReader, RunningStatusCarriesAcrossMetaEvents) {
    // Note on, a marker, then a note off written with running status.
    const std::string body = std::string("\x00\x90\x3C\x64", 4) +
                             std::string("\x00\xFF\x06\x01\x41", 5) +
                             std::string("\x60\x3C\x00", 3) + std::string("\x00\xFF\x2F\x00", 4);
    std::string error;
    const auto f = parse(header(0, 1, 96) + chunk("MTrk", body), &error);
    ASSERT_TRUE(f) << error;
    const auto& ev = f->tracks.at(0).events;
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_TRUE(ev[1].is_meta(meta::MARKER));
    EXPECT_EQ(ev[2].status, 0x90);
    EXPECT_EQ(ev[2].data, (Bytes{0x3C, 0x00}));
}

TEST(SmfReader, KeepsUnknownMetaSkipsUnknownChunksAndIgnoresTrailingBytes) {
    // The sysex length 81 00 is the variable-length encoding of 128. The stored data is the 128
    // payload bytes, without the length prefix.
    const std::string track = std::string("\x00\xFF\x60\x03\x01\x02\x03", 7) +
                              std::string("\x00\xF0\x81\x00", 4) + std::string(128, '\x22') +
                              std::string("\x00\xFF\x2F\x00", 4);
    // The header counts two tracks, and the XFIH chunk between them is skipped rather than counted
    // as a track.
    const std::string file = header(1, 2, 480) + chunk("XFIH", std::string(10, '\x7F')) +
                             chunk("MTrk", track) +
                             chunk("MTrk", std::string("\x00\xFF\x2F\x00", 4)) + "\0\0junk";
    std::string error;
    const auto f = parse(file, &error);
    ASSERT_TRUE(f) << error;
    ASSERT_EQ(f->tracks.size(), 2u);
    const auto& ev = f->tracks[0].events;
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_TRUE(ev[0].is_meta(0x60));
    EXPECT_EQ(ev[0].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(ev[1].kind, MidiEvent::Kind::SysEx);
    EXPECT_EQ(ev[1].data.size(), 128u);
}

// The header declares 8 bytes, so the reader must use the declared length to step past "xx" to the
// track chunk.
TEST(SmfReader, HeaderLongerThanSixBytesIsSkipped) {
    const std::string file = std::string("MThd") + be32(8) +
                             std::string("\x00\x00\x00\x01\x00\x60", 6) + "xx" +
                             chunk("MTrk", std::string("\x00\xFF\x2F\x00", 4));
    const auto f = parse(file);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->division, 0x60);
    EXPECT_EQ(f->format, 0);
}

// reason only needs to appear somewhere in the error text, so the reader's wording can grow
// without breaking these cases.
struct BadInput {
    const char* name;
    std::string bytes;
    const char* reason;  // a fragment of the error text
};

std::vector<BadInput> bad_inputs() {
    const std::string eot("\x00\xFF\x2F\x00", 4);
    const std::string ok_header = header(0, 1, 480);
    // Notes on the cases: "chunk header cut" leaves three bytes of a chunk id, so no track is
    // read. "smpte division" sets the division's top bit. "vlq of five bytes" has four
    // continuation bytes before 0x01. The sysex length 8F FF FF 7F runs far past its chunk.
    // "running status after sysex" follows F0 01 F7 with a bare data byte, and "status byte inside
    // note" puts 0x90 where a data byte belongs.
    return {
        {"empty", "", "no MThd"},
        {"not midi", "RIFF\x10\x00\x00\x00WAVEfmt ", "no MThd"},
        {"header length 5", std::string("MThd") + be32(5) + std::string("\x00\x00\x00\x01\x01", 5),
         "too short"},
        {"header past end", std::string("MThd") + be32(100) + std::string(6, '\0'),
         "header chunk past"},
        {"format 3", header(3, 1, 480) + chunk("MTrk", eot), "format 3"},
        {"division 0", header(0, 1, 0) + chunk("MTrk", eot), "division 0"},
        {"smpte division", header(0, 1, 0xE728) + chunk("MTrk", eot), "SMPTE"},
        {"missing track chunk", header(1, 2, 480) + chunk("MTrk", eot), "1 of 2 track"},
        {"chunk length past end", ok_header + "MTrk" + be32(100) + eot, "chunk length past"},
        {"chunk header cut", ok_header + "MTr", "0 of 1 track"},
        {"event cut inside chunk",
         ok_header + chunk("MTrk", std::string("\x00\xFF\x51\x03\x07", 5)), "truncated event data"},
        {"note cut inside chunk", ok_header + chunk("MTrk", std::string("\x00\x90\x3C", 3)),
         "truncated channel"},
        {"delta without event", ok_header + chunk("MTrk", std::string("\x81", 1)),
         "truncated variable-length"},
        {"running status without status",
         ok_header + chunk("MTrk", std::string("\x00\x3C\x64", 3) + eot), "running status"},
        {"running status after sysex",
         ok_header +
             chunk("MTrk", std::string("\x00\x90\x3C\x64\x00\xF0\x01\xF7\x00\x3C\x00", 11) + eot),
         "running status"},
        {"vlq of five bytes",
         ok_header + chunk("MTrk", std::string("\x81\x81\x81\x81\x01\xFF\x2F\x00", 8)),
         "longer than four"},
        {"meta length vlq too long",
         ok_header + chunk("MTrk", std::string("\x00\xFF\x01\x8F\xFF\xFF\xFF\x7F", 8)),
         "longer than four"},
        {"sysex length past chunk",
         ok_header + chunk("MTrk", std::string("\x00\xF0\x8F\xFF\xFF\x7F\x01", 7)),
         "truncated event data"},
        {"status byte inside note",
         ok_header + chunk("MTrk", std::string("\x00\x90\x3C\x90", 4) + eot), "inside a channel"},
        {"system common status",
         ok_header + chunk("MTrk", std::string("\x00\xF2\x00\x00", 4) + eot),
         "unexpected status byte 0xF2"},
    };
}

// SCOPED_TRACE labels each failure with the case name, and the streamed error shows the actual
// message when the fragment is missing.
TEST(SmfReader, RejectsMalformedFilesWithAReason) {
    for (const auto& c : bad_inputs()) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(parse(c.bytes, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// Every proper prefix, including the empty one, must fail. A cut inside a chunk breaks its
// declared length, and a cut between chunks leaves fewer than the three tracks the header
// promises. The full length must still parse.
TEST(SmfReader, EveryTruncationOfAValidFileIsRejected) {
    const Bytes whole = encode_midi(rich_file());
    for (size_t n = 0; n < whole.size(); ++n) {
        std::string error;
        EXPECT_FALSE(parse_midi(whole.data(), n, &error)) << "prefix of " << n << " bytes";
    }
    EXPECT_TRUE(parse_midi(whole.data(), whole.size()));
}

// Absolute ticks: a0@0, a10@10, a10b@10, End of Track at 15; b5@5, b10@10, End of Track at 110;
// c0@0. Ties at tick 0 and tick 10 are broken by track index, then by order within the track.
TEST(SmfMerge, OrdersByTickThenTrackThenFileOrder) {
    MidiFile f;
    f.tracks = {
        MidiTrack{{make_marker(0, "a0"), make_marker(10, "a10"), make_marker(0, "a10b"),
                   make_end_of_track(5)}},
        MidiTrack{{make_marker(5, "b5"), make_marker(5, "b10"), make_end_of_track(100)}},
        MidiTrack{{make_marker(0, "c0")}},
    };
    std::vector<std::string> order;
    for (const auto& m : merge_tracks(f)) {
        // m.event points at an event inside f, so f must outlive the merged list while it is read.
        // End of Track events are filtered out here.
        if (m.event->is_meta(meta::MARKER))
            order.push_back(latin1_to_utf8(m.event->data) + "@" + std::to_string(m.tick) + "/" +
                            std::to_string(m.track));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a0@0/0", "c0@0/2", "b5@5/1", "a10@10/0",
                                               "a10b@10/0", "b10@10/1"}));
    // 110 comes from the second track's End of Track, the latest absolute tick in any track. A
    // file with no tracks gives 0.
    EXPECT_EQ(final_tick(f), 110);
    EXPECT_EQ(final_tick(MidiFile{}), 0);
}

TEST(SmfText, Latin1AndUtf8ConvertBothWays) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    // All 256 byte values must survive a trip to UTF-8 and back.
    EXPECT_EQ(utf8_to_latin1(latin1_to_utf8(all)), all);
    EXPECT_EQ(latin1_to_utf8(bytes_of("Caf\xe9")), "Caf\xc3\xa9");
    // Outside Latin-1, and bytes that are not UTF-8 at all.
    EXPECT_EQ(utf8_to_latin1("\xe2\x82\xac 5 \xf0\x9f\x8e\xb5"), bytes_of("? 5 ?"));
    // The literal is split so that the escape \xff ends before 'b', which is itself a hex digit.
    // The lone 0xFF and the lead byte 0xC3 with nothing after it each turn into '?'.
    EXPECT_EQ(utf8_to_latin1("a\xff"
                             "b\xc3"),
              bytes_of("a?b?"));
}

// ---- interoperability with an independent codec (midicsv / csvmidi) ----

std::vector<std::string> csv_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the '\n', and a final line without one is still kept.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(SmfInterop, MidicsvReadsOurFileWithTheSameEvents) {
    TempDir dir;
    MidiFile f;
    f.format = 1;
    f.division = 480;
    // track_at takes absolute ticks plus an end tick. midicsv also prints absolute ticks, so the
    // expected lines can use the same numbers directly.
    f.tracks = {
        test::track_at({{0, make_tempo(0, 500000)},
                        {0, make_time_signature(0, 6, 8)},
                        {960, make_marker(0, "Caf\xe9 start")},
                        {1440, make_tempo(0, 750000)}},
                       2880),
        test::track_at({{0, make_channel(0, 0x90, 60, 100)},
                        {480, make_channel(0, 0x80, 60, 0)},
                        {480, make_channel(0, 0xC0, 5, 0)},
                        {600, sysex(0, MidiEvent::Kind::SysEx, {0x7E, 0x7F, 0x09, 0x01, 0xF7})}},
                       3000),
    };
    ASSERT_TRUE(write_midi_file(dir / "ours.mid", f));
    const auto r = run_command({"midicsv", (dir / "ours.mid").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // midicsv prints the time signature's 8 as the exponent 3 (2^3 = 8). The marker's 0xE9 byte
    // comes through unchanged, and sysex data appears as a length followed by decimal bytes.
    EXPECT_EQ(csv_lines(r.out), (std::vector<std::string>{
                                    "0, 0, Header, 1, 2, 480",
                                    "1, 0, Start_track",
                                    "1, 0, Tempo, 500000",
                                    "1, 0, Time_signature, 6, 3, 24, 8",
                                    "1, 960, Marker_t, \"Caf\xe9 start\"",
                                    "1, 1440, Tempo, 750000",
                                    "1, 2880, End_track",
                                    "2, 0, Start_track",
                                    "2, 0, Note_on_c, 0, 60, 100",
                                    "2, 480, Note_off_c, 0, 60, 0",
                                    "2, 480, Program_c, 0, 5",
                                    "2, 600, System_exclusive, 5, 126, 127, 9, 1, 247",
                                    "2, 3000, End_track",
                                    "0, 0, End_of_file",
                                }));
}

// csvmidi builds a file with event kinds this test does not construct itself. The file is read and
// written back, and midicsv must then print identical text for both files.
TEST(SmfInterop, FilesFromCsvmidiSurviveOurReaderAndWriter) {
    TempDir dir;
    test::write_text(dir / "in.csv",
                     "0, 0, Header, 2, 3, 240\n"
                     "1, 0, Start_track\n"
                     "1, 0, Title_t, \"Cue \\351t\\351\"\n"
                     "1, 0, SMPTE_offset, 96, 0, 3, 0, 0\n"
                     "1, 0, Key_signature, -2, \"major\"\n"
                     "1, 0, Sequencer_specific, 3, 0, 0, 65\n"
                     "1, 100, Cue_point_t, \"hit\"\n"
                     "1, 240, End_track\n"
                     "2, 0, Start_track\n"
                     "2, 0, Control_c, 1, 7, 100\n"
                     "2, 0, Pitch_bend_c, 1, 8192\n"
                     "2, 10, Poly_aftertouch_c, 1, 60, 30\n"
                     "2, 20, Channel_aftertouch_c, 1, 40\n"
                     "2, 30, System_exclusive_packet, 2, 248, 250\n"
                     "2, 300, End_track\n"
                     "3, 0, Start_track\n"
                     "3, 0, End_track\n"
                     "0, 0, End_of_file\n");
    auto made = run_command({"csvmidi", (dir / "in.csv").string(), (dir / "theirs.mid").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string error;
    const auto f = read_midi_file(dir / "theirs.mid", &error);
    ASSERT_TRUE(f) << error;
    EXPECT_EQ(f->format, 2);
    EXPECT_EQ(f->division, 240);
    ASSERT_EQ(f->tracks.size(), 3u);
    ASSERT_TRUE(write_midi_file(dir / "again.mid", *f, &error)) << error;
    const auto theirs = run_command({"midicsv", (dir / "theirs.mid").string()});
    const auto again = run_command({"midicsv", (dir / "again.mid").string()});
    ASSERT_EQ(theirs.status, 0);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, theirs.out);
    EXPECT_NE(theirs.out.find("Title_t, \"Cue \xe9t\xe9\""), std::string::npos) << theirs.out;
}

// Bytes written out as numbers, so hex escapes cannot run into each other.
std::string raw(std::initializer_list<int> bytes) {
    std::string out;
    // Values above 127 wrap to the matching byte through the char conversion, so 0xFF gives the
    // byte 0xFF.
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

// Format 0, a single track, division 96.
std::string one_track(const std::string& body) { return header(0, 1, 96) + chunk("MTrk", body); }

MarkerToWrite marker(int64_t tick, const std::string& text) { return {tick, bytes_of(text)}; }

// expected is the exact byte string rewrite_markers must produce from input with markers in place
// of the input's own markers.
struct RewriteCase {
    const char* name;
    std::string input;
    std::vector<MarkerToWrite> markers;
    std::string expected;
};

// Lets gtest show the case name instead of raw bytes when it prints a parameter.
std::ostream& operator<<(std::ostream& os, const RewriteCase& c) { return os << c.name; }

class SmfRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(SmfRewrite, ChangesOnlyTheMarkersAndWhatTheyForce) {
    const RewriteCase& c = GetParam();
    std::string error;
    const auto out = rewrite_markers(reinterpret_cast<const uint8_t*>(c.input.data()),
                                     c.input.size(), c.markers, &error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(std::string(out->begin(), out->end()), c.expected);
    // Besides matching the bytes exactly, the expected output must itself be a well-formed file.
    EXPECT_TRUE(parse(c.expected, &error)) << error;
}

// Full meta events without their deltas, so each case can put any delta in front of them.
const std::string TEMPO = raw({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
const std::string EOT = raw({0xFF, 0x2F, 0x00});

// Worked numbers: in case 0, 80 0A is a non-minimal delta of 10 and 81 00 adds 128, placing the
// marker at 138. Placing a marker at 10 splits the delta 0x14 into 0x0A + 0x0A. Moving End of
// Track behind a marker at 100 gives 100 - 16 = 0x54. Removing a marker at 0x60 with a trailing
// 0x20 leaves delta 128, written 81 00. A middle End of Track's 0x05 joins the next delta as 0x15.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmfRewrite,
    ::testing::Values(
        RewriteCase{
            "same markers: every byte stays, a non-minimal delta and running status too",
            one_track(raw({0}) + TEMPO + raw({0, 0x90, 60, 100}) + raw({0x80, 0x0A, 62, 100}) +
                      raw({0x81, 0x00, 0xFF, 0x06, 1, 'A'}) + raw({0x10, 0x90, 60, 0}) +
                      raw({0, 0xF0, 2, 0x7E, 0xF7}) + raw({0, 0x80, 60, 0}) + raw({0}) + EOT),
            {marker(138, "A")},
            one_track(raw({0}) + TEMPO + raw({0, 0x90, 60, 100}) + raw({0x80, 0x0A, 62, 100}) +
                      raw({0x81, 0x00, 0xFF, 0x06, 1, 'A'}) + raw({0x10, 0x90, 60, 0}) +
                      raw({0, 0xF0, 2, 0x7E, 0xF7}) + raw({0, 0x80, 60, 0}) + raw({0}) + EOT)},
        RewriteCase{
            "running status carried across a marker gets its status byte back",
            one_track(raw({0, 0x90, 60, 100, 0x0A, 0xFF, 0x06, 1, 'A', 0x0A, 62, 100, 0}) + EOT),
            {marker(10, "A")},
            one_track(raw({0, 0x90, 60, 100, 0x0A, 0xFF, 0x06, 1, 'A', 0x0A, 0x90, 62, 100, 0}) +
                      EOT)},
        RewriteCase{
            "a marker removed inside a running-status run leaves the run as it was",
            one_track(raw({0, 0x90, 60, 100, 0x0A, 0xFF, 0x06, 1, 'A', 0, 62, 100, 0}) + EOT),
            {},
            one_track(raw({0, 0x90, 60, 100, 0x0A, 62, 100, 0}) + EOT)},
        RewriteCase{
            "a marker placed before a running-status event gives it its status byte",
            one_track(raw({0, 0x90, 60, 100, 0x14, 62, 100, 0}) + EOT),
            {marker(10, "M")},
            one_track(raw({0, 0x90, 60, 100, 0x0A, 0xFF, 0x06, 1, 'M', 0x0A, 0x90, 62, 100, 0}) +
                      EOT)},
        RewriteCase{"markers come after the other events of their tick, in list order",
                    one_track(raw({0, 0x90, 60, 100, 0x0A, 0x80, 60, 0, 0}) + EOT),
                    {marker(10, "B"), marker(0, "A"), marker(10, "C")},
                    one_track(raw({0, 0x90, 60,   100,  0, 0xFF, 0x06, 1,    'A',  0x0A, 0x80, 60,
                                   0, 0,    0xFF, 0x06, 1, 'B',  0,    0xFF, 0x06, 1,    'C',  0}) +
                              EOT)},
        RewriteCase{
            "the end of track moves behind a marker placed after it",
            one_track(raw({0, 0x90, 60, 100, 0x10, 0x80, 60, 0, 0x10}) + EOT),
            {marker(100, "E")},
            one_track(raw({0, 0x90, 60, 100, 0x10, 0x80, 60, 0, 0x54, 0xFF, 0x06, 1, 'E', 0}) +
                      EOT)},
        RewriteCase{"removed markers at the end leave the track as long as it was",
                    one_track(raw({0, 0x90, 60, 100, 0x60, 0xFF, 0x06, 1, 'A', 0x20}) + EOT),
                    {},
                    one_track(raw({0, 0x90, 60, 100, 0x81, 0x00}) + EOT)},
        RewriteCase{"an end of track in the middle goes and one ends the track",
                    one_track(raw({0x05}) + EOT + raw({0x10, 0x90, 60, 100})),
                    {},
                    one_track(raw({0x15, 0x90, 60, 100, 0}) + EOT)},
        RewriteCase{
            "markers of every track move into the first; other chunks and bytes stay",
            std::string("MThd") + be32(8) + raw({0, 1, 0, 2, 0, 96, 0x12, 0x34}) +
                chunk("MTrk", raw({0}) + TEMPO + raw({0}) + EOT) + chunk("XFIH", "private") +
                chunk("MTrk",
                      raw({0, 0xFF, 0x06, 1, 'A', 0, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0}) + EOT) +
                "tail",
            {marker(0, "A")},
            std::string("MThd") + be32(8) + raw({0, 1, 0, 2, 0, 96, 0x12, 0x34}) +
                chunk("MTrk", raw({0}) + TEMPO + raw({0, 0xFF, 0x06, 1, 'A', 0}) + EOT) +
                chunk("XFIH", "private") +
                chunk("MTrk", raw({0, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0}) + EOT) + "tail"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) {
        // Case names contain spaces, which gtest does not accept in parameter names, so the index
        // is used instead.
        return "case" + std::to_string(info.index);
    });

TEST(SmfRewrite, RefusesWhatItCannotWrite) {
    std::string error;
    const std::string no_tracks = header(1, 0, 96);
    // With no track chunk there is nowhere to put a marker. An empty marker list asks for nothing,
    // so the same input then succeeds.
    EXPECT_FALSE(rewrite_markers(reinterpret_cast<const uint8_t*>(no_tracks.data()),
                                 no_tracks.size(), {marker(0, "A")}, &error));
    EXPECT_EQ(error, "the file has no track to hold markers");
    EXPECT_TRUE(rewrite_markers(reinterpret_cast<const uint8_t*>(no_tracks.data()),
                                no_tracks.size(), {}, &error));

    const std::string file = one_track(raw({0}) + EOT);
    // 1 << 29 = 536870912 lies beyond 0x0FFFFFFF, the largest delta four variable-length bytes can
    // hold. The error text repeats the tick.
    EXPECT_FALSE(rewrite_markers(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                                 {marker(int64_t{1} << 29, "far")}, &error));
    EXPECT_EQ(error, "marker tick out of range (536870912)");

    // Dropping the last byte cuts the End of Track short, so the input no longer parses.
    const std::string broken = file.substr(0, file.size() - 1);
    EXPECT_FALSE(rewrite_markers(reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), {},
                                 &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tactline
