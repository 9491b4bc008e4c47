#pragma once
// Standard MIDI File codec of our own. It keeps every event of a file as read
// (channel messages, sysex, every meta event, with their bytes), so a file can
// be rewritten with only its markers changed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tactline {

struct MidiEvent {
    enum class Kind : uint8_t { Channel, Meta, SysEx, Escape };

    int64_t delta = 0;  // ticks since the previous event of the same track
    Kind kind = Kind::Channel;
    uint8_t status = 0;         // channel: full status byte; Meta: 0xFF; SysEx: 0xF0; Escape: 0xF7
    uint8_t meta_type = 0;      // Meta only
    std::vector<uint8_t> data;  // channel: 1 or 2 data bytes; meta/sysex: the payload

    bool is_meta(uint8_t type) const { return kind == Kind::Meta && meta_type == type; }
};

namespace meta {
constexpr uint8_t SEQUENCE_NUMBER = 0x00;
constexpr uint8_t TEXT = 0x01;
constexpr uint8_t TRACK_NAME = 0x03;
constexpr uint8_t MARKER = 0x06;
constexpr uint8_t END_OF_TRACK = 0x2F;
constexpr uint8_t SET_TEMPO = 0x51;
constexpr uint8_t TIME_SIGNATURE = 0x58;
constexpr uint8_t KEY_SIGNATURE = 0x59;
}  // namespace meta

struct MidiTrack {
    std::vector<MidiEvent> events;
};

struct MidiFile {
    int format = 1;      // 0, 1 or 2
    int division = 480;  // ticks per quarter note (positive)
    std::vector<MidiTrack> tracks;
};

// One event of all tracks merged by absolute tick (ties keep track order, then file order).
struct MergedEvent {
    int64_t tick = 0;
    size_t track = 0;
    const MidiEvent* event = nullptr;
};

// One event as the reader meets it, without copying its bytes.
struct MidiEventView {
    size_t track = 0;  // index among the file's track chunks
    int64_t tick = 0;  // absolute tick within its track
    int64_t delta = 0;
    MidiEvent::Kind kind = MidiEvent::Kind::Channel;
    uint8_t status = 0;
    uint8_t meta_type = 0;
    const uint8_t* data = nullptr;  // the event's data bytes or payload
    size_t size = 0;
    // The event's bytes as stored: its delta time, then its body (from the
    // status byte, or from the first data byte under running status).
    const uint8_t* bytes = nullptr;
    size_t delta_size = 0;
    size_t byte_count = 0;         // delta and body
    bool implicit_status = false;  // running status: no status byte stored
};

// One chunk of a file: bytes [start, end), its type and length included.
struct MidiChunk {
    size_t start = 0;
    size_t end = 0;
    int track = -1;  // index among the track chunks; -1 for another chunk type
};

struct MidiHeader {
    int format = 1;
    int division = 480;
    int track_count = 0;    // as the header declares it
    size_t header_end = 0;  // end of the header chunk
    // Every chunk up to the last declared track, in file order; bytes after
    // `chunks_end` are no part of the file's content.
    std::vector<MidiChunk> chunks;
    size_t chunks_end = 0;
};

// Validates a whole file and hands every event to `visit`, track by track in
// file order. Events already visited stay visited when a later part of the
// file turns out to be malformed: callers keep what they collect until this
// returns true. The checks are exactly those of parse_midi.
using MidiEventVisitor = void (*)(void* context, const MidiEventView& event);
bool walk_midi(const uint8_t* data, size_t size, MidiHeader& header, MidiEventVisitor visit,
               void* context, std::string* error = nullptr);

// Parses a whole file. Rejects (nullopt + `error`) anything that is not a
// well-formed SMF with a positive ticks-per-quarter division: no MThd, truncated
// or overlong chunks, running status without a previous status, a division in
// SMPTE form or 0, variable-length numbers over four bytes.
std::optional<MidiFile> parse_midi(const uint8_t* data, size_t size, std::string* error = nullptr);
std::optional<MidiFile> read_midi_file(const std::filesystem::path& path,
                                       std::string* error = nullptr);

// Encodes a file (running status is not used on output; each track ends with one
// End of Track). Writing replaces the file atomically.
std::vector<uint8_t> encode_midi(const MidiFile& file);
bool write_midi_file(const std::filesystem::path& path, const MidiFile& file,
                     std::string* error = nullptr);

// A marker to store: its absolute tick and its text as Latin-1 bytes.
struct MarkerToWrite {
    int64_t tick = 0;
    std::vector<uint8_t> text;
};

// The bytes of a whole file whose marker meta events are exactly `markers`,
// all in the first track, after the other events of the same tick. Every
// other byte stays as it was: the header, chunks that are not tracks, bytes
// after the last track, and each kept event with its delta time (unless the
// delta changed) and its running status (unless the event before it
// changed). Each track ends with one End of Track, which moves behind a
// marker placed after it. Rejects what parse_midi rejects, a file without a
// track to hold markers and ticks beyond what a delta time can carry.
std::optional<std::vector<uint8_t>> rewrite_markers(const uint8_t* data, size_t size,
                                                    const std::vector<MarkerToWrite>& markers,
                                                    std::string* error = nullptr);

// All tracks merged into one stream ordered by absolute tick.
std::vector<MergedEvent> merge_tracks(const MidiFile& file);

// The absolute tick at the end of the longest track (End of Track included).
int64_t final_tick(const MidiFile& file);

// Helpers to build events (used by the writer's callers and the tests).
MidiEvent make_meta(int64_t delta, uint8_t type, std::vector<uint8_t> data);
MidiEvent make_tempo(int64_t delta, uint32_t microseconds_per_quarter);
MidiEvent make_time_signature(int64_t delta, int numerator, int denominator);
MidiEvent make_marker(int64_t delta, const std::string& latin1_text);
MidiEvent make_channel(int64_t delta, uint8_t status, uint8_t d1, uint8_t d2);
MidiEvent make_end_of_track(int64_t delta);

// Marker text is Latin-1 byte for byte; we hold it as UTF-8.
std::string latin1_to_utf8(const std::vector<uint8_t>& bytes);
// Characters above U+00FF cannot be stored and become '?'.
std::vector<uint8_t> utf8_to_latin1(const std::string& text);

}  // namespace tactline
