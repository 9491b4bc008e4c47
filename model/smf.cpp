/*
 * Reads, writes and rewrites Standard MIDI Files. walk_chunks checks the header and the chunk
 * layout, and walk_midi hands each track chunk to a TrackReader. The reader decodes events into
 * MidiEventViews that point into the input bytes and passes each one to a visitor. parse_midi
 * copies those views into an owned MidiFile, while rewrite_markers keeps the views and rebuilds
 * each track through rewrite_track, so kept events are copied byte for byte. encode_midi and
 * write_midi_file go the other way, from a MidiFile to bytes without running status;
 * write_midi_file checks every range before encoding.
 */
#include "model/smf.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "model/atomic_file.h"

namespace tactline {
namespace {

// The largest value four variable-length bytes can carry: 4 × 7 = 28 bits.
constexpr uint32_t MAX_VLQ = 0x0FFFFFFF;

// A null `error` means the caller wants no message; the failure is still reported through the
// return value.
void set_error(std::string* error, const std::string& what) {
    if (error) *error = what;
}

// Big-endian; the caller must have checked that four bytes are present at `p`.
uint32_t read_u32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Formats one byte for error messages, e.g. 0xF4 gives "0xF4".
std::string hex_byte(uint8_t b) {
    static const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 0x0F];
}

// Data bytes that follow a channel status byte.
size_t channel_data_size(uint8_t status) {
    // Program change (0xC_) and channel pressure (0xD_) take one data byte, and the other channel
    // statuses take two; e.g. 0xC3 masks to 0xC0 and gives 1.
    const uint8_t high = status & 0xF0;
    return (high == 0xC0 || high == 0xD0) ? 1 : 2;
}

// Reads the track chunk [pos, end) of `data`; every length is checked against
// `end`, so nothing is read or allocated beyond the bytes present.
class TrackReader {
public:
    // `pos` is the first byte after the chunk's 8-byte type and length, and `end` is the chunk's
    // end. The data is borrowed, not owned.
    TrackReader(const uint8_t* data, size_t pos, size_t end, size_t track)
        : data_(data), pos_(pos), end_(end), track_(track) {}

    bool run(MidiEventVisitor visit, void* context, std::string* error) {
        uint8_t running = 0;  // 0: no running status in effect
        // Deltas are at most 28 bits and are summed in 64 bits, so the absolute tick cannot
        // overflow for any chunk that fits in memory.
        int64_t tick = 0;
        while (pos_ < end_) {
            // The event's start (its delta) is used both as the start of the view's stored bytes
            // and as the offset in error messages.
            const size_t event_offset = pos_;
            uint32_t delta = 0;
            if (!read_vlq(delta, error)) return false;
            tick += delta;
            // A delta must be followed by at least a status or a data byte.
            if (pos_ >= end_) return fail(error, "truncated event", event_offset);

            MidiEventView ev;
            ev.track = track_;
            ev.tick = tick;
            ev.delta = delta;
            ev.bytes = data_ + event_offset;
            ev.delta_size = pos_ - event_offset;
            uint8_t status = data_[pos_];
            // A byte below 0x80 is already the first data byte: running status reuses the previous
            // channel status, and pos_ stays put so the byte is read as data.
            if (status < 0x80) {
                if (running == 0)
                    return fail(error, "running status without a previous status byte", pos_);
                status = running;
                ev.implicit_status = true;
            } else {
                ++pos_;
            }
            ev.status = status;

            // Statuses 0x80–0xEF are channel messages.
            if (status < 0xF0) {
                const size_t n = channel_data_size(status);
                // pos_ never passes end_, so this subtraction cannot wrap.
                if (end_ - pos_ < n) return fail(error, "truncated channel message", event_offset);
                for (size_t i = 0; i < n; ++i) {
                    // A byte with the high bit set means the message was cut short by another
                    // status byte.
                    if (data_[pos_ + i] >= 0x80)
                        return fail(error,
                                    "status byte " + hex_byte(data_[pos_ + i]) +
                                        " inside a channel message",
                                    pos_ + i);
                }
                ev.kind = MidiEvent::Kind::Channel;
                ev.data = data_ + pos_;
                ev.size = n;
                pos_ += n;
                // Only a channel message starts running status for the data bytes that follow.
                running = status;
            } else if (status == 0xFF) {
                if (pos_ >= end_) return fail(error, "truncated meta event", event_offset);
                ev.kind = MidiEvent::Kind::Meta;
                // Meta events leave `running` untouched.
                ev.meta_type = data_[pos_++];
                if (!read_payload(ev, event_offset, error)) return false;
                // Many writers keep running status across meta events (tempo,
                // markers between notes); such files are read as they mean it.
            } else if (status == 0xF0 || status == 0xF7) {
                ev.kind = status == 0xF0 ? MidiEvent::Kind::SysEx : MidiEvent::Kind::Escape;
                if (!read_payload(ev, event_offset, error)) return false;
                running = 0;  // sysex cancels running status
            } else {
                // 0xF1–0xFE other than 0xF7 cannot appear in a track chunk here and are rejected.
                return fail(error, "unexpected status byte " + hex_byte(status), event_offset);
            }
            // Covers delta and body, so rewrite_track can copy the event exactly as stored.
            ev.byte_count = pos_ - event_offset;
            // The visitor sees an event only after all of its bytes have been checked.
            visit(context, ev);
        }
        return true;
    }

private:
    // Offsets are absolute positions in the whole file, because pos_ counts from the start of
    // `data`.
    bool fail(std::string* error, const std::string& what, size_t offset) {
        set_error(error, what + " at byte " + std::to_string(offset));
        return false;
    }

    // Seven bits per byte, most significant group first, with the high bit set on every byte but
    // the last; e.g. 0x81 0x48 gives 200. Non-minimal forms such as 0x80 0x00 are accepted.
    bool read_vlq(uint32_t& value, std::string* error) {
        const size_t start = pos_;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= end_) return fail(error, "truncated variable-length number", start);
            const uint8_t b = data_[pos_++];
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return fail(error, "variable-length number longer than four bytes", start);
    }

    // A variable-length length followed by that many payload bytes; comparing against end_ - pos_
    // avoids overflowing pos_ + length.
    bool read_payload(MidiEventView& ev, size_t event_offset, std::string* error) {
        uint32_t length = 0;
        if (!read_vlq(length, error)) return false;
        if (end_ - pos_ < length) return fail(error, "truncated event data", event_offset);
        ev.data = data_ + pos_;
        ev.size = length;
        pos_ += length;
        return true;
    }

    // pos_ moves forward through the chunk as events are read; end_ and data_ stay fixed.
    const uint8_t* data_;
    size_t pos_;
    size_t end_;
    size_t track_;
};

// Big-endian, as every SMF number is stored.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Values outside what four bytes can carry are clamped; write_midi_file
// refuses such files before encoding them.
void put_vlq(std::vector<uint8_t>& out, int64_t value) {
    // Example: 200 puts 0x48 in buf[0], then 200 >> 7 = 1 puts 0x81 in buf[1]; emitting them in
    // reverse gives 0x81 0x48.
    const uint32_t v = static_cast<uint32_t>(std::clamp<int64_t>(value, 0, MAX_VLQ));
    uint8_t buf[4];
    int n = 0;
    buf[n++] = v & 0x7F;
    for (uint32_t rest = v >> 7; rest != 0; rest >>= 7) buf[n++] = 0x80 | (rest & 0x7F);
    while (n > 0) out.push_back(buf[--n]);
}

// Writes the delta and then always an explicit status byte, so the output never relies on running
// status.
void encode_event(std::vector<uint8_t>& out, const MidiEvent& e, int64_t delta) {
    put_vlq(out, delta);
    switch (e.kind) {
        case MidiEvent::Kind::Channel: {
            // The high bit is forced on the status and cleared on the data bytes. Missing data
            // bytes are written as 0, and bytes beyond the count the status takes are ignored.
            const uint8_t status = static_cast<uint8_t>(0x80 | (e.status & 0x7F));
            out.push_back(status);
            const size_t n = channel_data_size(status);
            for (size_t i = 0; i < n; ++i)
                out.push_back(i < e.data.size() ? (e.data[i] & 0x7F) : 0);
            break;
        }
        case MidiEvent::Kind::Meta:
            out.push_back(0xFF);
            out.push_back(e.meta_type);
            // The payload length is written as a variable-length number ahead of the payload
            // bytes.
            put_vlq(out, static_cast<int64_t>(e.data.size()));
            out.insert(out.end(), e.data.begin(), e.data.end());
            break;
        case MidiEvent::Kind::SysEx:
        case MidiEvent::Kind::Escape:
            out.push_back(e.kind == MidiEvent::Kind::SysEx ? 0xF0 : 0xF7);
            put_vlq(out, static_cast<int64_t>(e.data.size()));
            out.insert(out.end(), e.data.begin(), e.data.end());
            break;
    }
}

}  // namespace

namespace {

// Checks the header and every chunk up to the last declared track (recording
// them in `header`) and calls on_chunk for each.
template <typename OnChunk>
bool walk_chunks(const uint8_t* data, size_t size, MidiHeader& header, OnChunk on_chunk,
                 std::string* error) {
    // The size check comes first, so the header length read below stays inside the buffer.
    if (data == nullptr || size < 8 || std::memcmp(data, "MThd", 4) != 0) {
        set_error(error, "not a Standard MIDI File (no MThd header)");
        return false;
    }
    const uint32_t header_length = read_u32(data + 4);
    if (header_length < 6) {
        set_error(error, "header chunk too short (" + std::to_string(header_length) + " bytes)");
        return false;
    }
    // size is at least 8 here, so size - 8 cannot wrap.
    if (header_length > size - 8) {
        set_error(error, "header chunk past the end of the file");
        return false;
    }
    // These six bytes lie inside the header, whose length was checked to be at least 6. Header
    // bytes beyond six are skipped through header_length.
    header.format = read_u16(data + 8);
    header.track_count = read_u16(data + 10);
    const uint16_t division = read_u16(data + 12);
    if (header.format > 2) {
        set_error(error, "unsupported format " + std::to_string(header.format));
        return false;
    }
    // A set high bit marks a division in SMPTE form.
    if (division & 0x8000) {
        set_error(error, "division in SMPTE form is not supported");
        return false;
    }
    if (division == 0) {
        set_error(error, "division 0");
        return false;
    }
    header.division = division;

    // Exactly the declared number of track chunks; other chunk types are
    // skipped and bytes after the last track are ignored.
    size_t pos = 8 + static_cast<size_t>(header_length);
    // rewrite_markers copies the file up to here as the unchanged header.
    header.header_end = pos;
    header.chunks.clear();
    int tracks_read = 0;
    // Only MTrk chunks count toward the declared total. With a declared count of 0, no chunk is
    // read at all.
    while (tracks_read < header.track_count) {
        // pos never passes size, because every chunk's end was checked against size, so size - pos
        // cannot wrap.
        if (size - pos < 8) {
            set_error(error, "truncated file: " + std::to_string(tracks_read) + " of " +
                                 std::to_string(header.track_count) + " track chunks present");
            return false;
        }
        const uint32_t length = read_u32(data + pos + 4);
        if (length > size - pos - 8) {
            set_error(error,
                      "chunk length past the end of the file at byte " + std::to_string(pos));
            return false;
        }
        const bool is_track = std::memcmp(data + pos, "MTrk", 4) == 0;
        // A chunk's range includes its 8-byte type and length; a non-track chunk gets track -1.
        const MidiChunk chunk{pos, pos + 8 + length, is_track ? tracks_read : -1};
        header.chunks.push_back(chunk);
        pos = chunk.end;
        // on_chunk can stop the walk; its failure message is already in `error`.
        if (!on_chunk(chunk)) return false;
        if (is_track) ++tracks_read;
    }
    // Everything from here on is outside the content, and rewrite_markers copies it back
    // unchanged.
    header.chunks_end = pos;
    return true;
}

}  // namespace

// Non-track chunks are passed over. Each track is read from just after its 8-byte chunk header,
// and a reader failure ends the whole walk.
bool walk_midi(const uint8_t* data, size_t size, MidiHeader& header, MidiEventVisitor visit,
               void* context, std::string* error) {
    return walk_chunks(
        data, size, header,
        [&](const MidiChunk& chunk) {
            if (chunk.track < 0) return true;
            TrackReader reader(data, chunk.start + 8, chunk.end, static_cast<size_t>(chunk.track));
            return reader.run(visit, context, error);
        },
        error);
}

std::optional<MidiFile> parse_midi(const uint8_t* data, size_t size, std::string* error) {
    MidiFile file;
    // The lambda has no capture, so it converts to the plain function pointer MidiEventVisitor;
    // the MidiFile reaches it through `ctx`.
    auto collect = [](void* ctx, const MidiEventView& v) {
        auto& tracks = static_cast<MidiFile*>(ctx)->tracks;
        // The visitor only knows the track index, so tracks are grown on demand.
        if (v.track >= tracks.size()) tracks.resize(v.track + 1);
        MidiEvent e;
        e.delta = v.delta;
        e.kind = v.kind;
        e.status = v.status;
        e.meta_type = v.meta_type;
        // Copies the payload, so the MidiFile does not refer to the input buffer.
        e.data.assign(v.data, v.data + v.size);
        tracks[v.track].events.push_back(std::move(e));
    };
    MidiHeader header;
    if (!walk_midi(data, size, header, collect, &file, error)) return std::nullopt;
    file.format = header.format;
    file.division = header.division;
    // A track chunk with no events is never visited; this resize still gives the file exactly the
    // declared number of tracks.
    file.tracks.resize(static_cast<size_t>(header.track_count));
    return file;
}

std::optional<MidiFile> read_midi_file(const std::filesystem::path& path, std::string* error) {
    std::string bytes;
    // The whole file is read into memory before parsing.
    if (!read_file(path, bytes, error)) return std::nullopt;
    return parse_midi(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
}

// The header length is always 6. Format, track count and division are cast to 16 bits here; their
// ranges are checked by write_midi_file, not by this function.
std::vector<uint8_t> encode_midi(const MidiFile& file) {
    std::vector<uint8_t> out;
    out.insert(out.end(), {'M', 'T', 'h', 'd'});
    put_u32(out, 6);
    put_u16(out, static_cast<uint16_t>(file.format));
    put_u16(out, static_cast<uint16_t>(file.tracks.size()));
    put_u16(out, static_cast<uint16_t>(file.division));
    for (const MidiTrack& track : file.tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // The track length is written as 0 here and patched below once the track's bytes are
        // known.
        const size_t length_at = out.size();
        put_u32(out, 0);
        // An End of Track before other events would hide them from readers
        // that stop there: drop it and carry its delta to the next event.
        int64_t carried = 0;
        // Example: events with deltas 10, End of Track 5, then 3: the End of Track is dropped, the
        // third event is written with delta 8, and a final End of Track with delta 0 is added.
        for (size_t i = 0; i < track.events.size(); ++i) {
            const MidiEvent& e = track.events[i];
            const bool last = i + 1 == track.events.size();
            if (e.is_meta(meta::END_OF_TRACK) && !last) {
                carried += e.delta;
                continue;
            }
            encode_event(out, e, carried + e.delta);
            carried = 0;
        }
        if (track.events.empty() || !track.events.back().is_meta(meta::END_OF_TRACK))
            encode_event(out, make_end_of_track(0), carried);
        // The chunk length excludes the four length bytes themselves.
        const uint32_t length = static_cast<uint32_t>(out.size() - length_at - 4);
        out[length_at] = static_cast<uint8_t>(length >> 24);
        out[length_at + 1] = static_cast<uint8_t>(length >> 16);
        out[length_at + 2] = static_cast<uint8_t>(length >> 8);
        out[length_at + 3] = static_cast<uint8_t>(length);
    }
    return out;
}

bool write_midi_file(const std::filesystem::path& path, const MidiFile& file, std::string* error) {
    if (file.format < 0 || file.format > 2) {
        set_error(error, "unsupported format " + std::to_string(file.format));
        return false;
    }
    // The division must fit in 15 bits, because a set high bit would read back as SMPTE form.
    if (file.division <= 0 || file.division > 0x7FFF) {
        set_error(error, "division out of range: " + std::to_string(file.division));
        return false;
    }
    if (file.tracks.size() > 0xFFFF) {
        set_error(error, "too many tracks");
        return false;
    }
    for (const MidiTrack& track : file.tracks) {
        // Repeats encode_midi's carrying, so every delta it will write, including one grown by
        // dropped End of Track events, is known to fit in a variable-length number.
        int64_t carried = 0;
        for (const MidiEvent& e : track.events) {
            if (e.delta < 0 || e.delta > MAX_VLQ || carried + e.delta > MAX_VLQ ||
                e.data.size() > MAX_VLQ) {
                set_error(error, "event out of range (delta " + std::to_string(e.delta) + ")");
                return false;
            }
            // Consecutive End of Track events keep adding to the carried delta.
            carried = e.is_meta(meta::END_OF_TRACK) ? carried + e.delta : 0;
        }
    }
    const std::vector<uint8_t> bytes = encode_midi(file);
    // The file is replaced through write_file_atomic.
    return write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

namespace {

// One event of a track being rewritten: a kept event (its bytes in the
// source file) or a new marker.
struct RewriteItem {
    // A kept event or a new marker, exactly one of the two pointers set; both point into data that
    // must outlive the rewrite.
    int64_t tick = 0;
    const MidiEventView* kept = nullptr;
    const MarkerToWrite* marker = nullptr;
};

void put_bytes(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
}

// A kept event keeps its delta bytes (even a non-minimal encoding) while its
// delta is unchanged.
void put_delta(std::vector<uint8_t>& out, const RewriteItem& item, int64_t delta) {
    // Example: a kept event stored with the non-minimal delta 0x80 0x00 still gets those two bytes
    // while its delta stays 0.
    if (item.kept && item.kept->delta == delta)
        put_bytes(out, item.kept->bytes, item.kept->delta_size);
    else
        put_vlq(out, delta);
}

// Writes one event's body. `running` is the status a following data byte
// would continue, as the reader sees it: channel messages set it, sysex
// clears it, kept meta events leave it (the file may rely on that), and a
// new marker clears it so that readers which cancel running status at meta
// events read the file the same way.
void put_body(std::vector<uint8_t>& out, const RewriteItem& item, uint8_t& running) {
    // A new marker is always written with its own 0xFF status, a variable-length length and its
    // text.
    if (item.marker) {
        out.push_back(0xFF);
        out.push_back(meta::MARKER);
        put_vlq(out, static_cast<int64_t>(item.marker->text.size()));
        out.insert(out.end(), item.marker->text.begin(), item.marker->text.end());
        running = 0;
        return;
    }
    const MidiEventView& ev = *item.kept;
    const uint8_t* body = ev.bytes + ev.delta_size;
    const size_t body_size = ev.byte_count - ev.delta_size;
    // An event stored under running status begins with data bytes. When the status in effect
    // before it differs, its status byte is written first so it reads the same. Example: a note-on
    // relying on 0x90 right after a new marker gets 0x90 written ahead of its data.
    if (ev.implicit_status && running != ev.status) out.push_back(ev.status);
    put_bytes(out, body, body_size);
    // Kept meta events leave `running` as it was.
    if (ev.kind == MidiEvent::Kind::Channel) running = ev.status;
    if (ev.kind == MidiEvent::Kind::SysEx || ev.kind == MidiEvent::Kind::Escape) running = 0;
}

// Rebuilds one track from its views: old markers and End of Track events are taken out, `markers`
// (if given) are merged in by tick, and new deltas are computed from absolute ticks.
bool rewrite_track(std::vector<uint8_t>& out, const std::vector<MidiEventView>& events,
                   const std::vector<MarkerToWrite>* markers, std::string* error) {
    std::vector<RewriteItem> items;
    const MidiEventView* end_of_track = nullptr;
    int64_t end_tick = 0;
    for (const MidiEventView& ev : events) {
        // The End of Track tick is the latest tick of any event, so the track's length is kept.
        end_tick = std::max(end_tick, ev.tick);
        const bool eot = ev.kind == MidiEvent::Kind::Meta && ev.meta_type == meta::END_OF_TRACK;
        // An End of Track that is not the last event is dropped; the events
        // after it keep their ticks.
        end_of_track = eot ? &ev : nullptr;
        if (eot) continue;
        // Existing markers are dropped from every track; only the track given `markers` receives
        // new ones.
        if (ev.kind == MidiEvent::Kind::Meta && ev.meta_type == meta::MARKER) continue;
        items.push_back({ev.tick, &ev, nullptr});
    }
    if (markers) {
        for (const MarkerToWrite& m : *markers) items.push_back({m.tick, nullptr, &m});
        // New markers are appended after the kept events, so the stable sort puts them after kept
        // events of the same tick.
        std::stable_sort(
            items.begin(), items.end(),
            [](const RewriteItem& a, const RewriteItem& b) { return a.tick < b.tick; });
        // After sorting, the last item has the highest tick, which moves the End of Track behind a
        // marker placed past the old end.
        if (!items.empty()) end_tick = std::max(end_tick, items.back().tick);
    }

    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    const size_t length_at = out.size();
    put_u32(out, 0);
    uint8_t running = 0;
    // `now` is the absolute tick of the last event written, so each delta is the gap from it.
    int64_t now = 0;
    for (const RewriteItem& item : items) {
        // Items are sorted, so a non-negative tick gives a non-negative delta. The gap must fit in
        // a variable-length number.
        if (item.tick < 0 || item.tick - now > MAX_VLQ) {
            set_error(error, "marker tick out of range (" + std::to_string(item.tick) + ")");
            return false;
        }
        put_delta(out, item, item.tick - now);
        put_body(out, item, running);
        now = item.tick;
    }
    if (end_tick - now > MAX_VLQ) {
        set_error(error, "end of track out of range (" + std::to_string(end_tick) + ")");
        return false;
    }
    // Wrapping the original End of Track as an item lets put_delta reuse its stored delta bytes
    // when that delta is unchanged.
    const RewriteItem eot{end_tick, end_of_track, nullptr};
    if (end_of_track) {
        put_delta(out, eot, end_tick - now);
        put_bytes(out, end_of_track->bytes + end_of_track->delta_size,
                  end_of_track->byte_count - end_of_track->delta_size);
    } else {
        put_vlq(out, end_tick - now);
        // A meta event of type End of Track with an empty payload.
        out.insert(out.end(), {0xFF, meta::END_OF_TRACK, 0x00});
    }
    const size_t length = out.size() - length_at - 4;
    // A chunk length must fit in the 32-bit length field.
    if (length > 0xFFFFFFFFu) {
        set_error(error, "track too long");
        return false;
    }
    const uint32_t n = static_cast<uint32_t>(length);
    out[length_at] = static_cast<uint8_t>(n >> 24);
    out[length_at + 1] = static_cast<uint8_t>(n >> 16);
    out[length_at + 2] = static_cast<uint8_t>(n >> 8);
    out[length_at + 3] = static_cast<uint8_t>(n);
    return true;
}

}  // namespace

// The collected views point into `data`, which must stay valid until the output has been built.
std::optional<std::vector<uint8_t>> rewrite_markers(const uint8_t* data, size_t size,
                                                    const std::vector<MarkerToWrite>& markers,
                                                    std::string* error) {
    std::vector<std::vector<MidiEventView>> tracks;
    auto collect = [](void* ctx, const MidiEventView& v) {
        auto& t = *static_cast<std::vector<std::vector<MidiEventView>>*>(ctx);
        if (v.track >= t.size()) t.resize(v.track + 1);
        t[v.track].push_back(v);
    };
    MidiHeader header;
    if (!walk_midi(data, size, header, collect, &tracks, error)) return std::nullopt;
    // Track chunks without events get empty event lists, so every chunk indexes a valid list.
    tracks.resize(static_cast<size_t>(header.track_count));
    // With no track and no markers, the file is rebuilt unchanged.
    if (tracks.empty() && !markers.empty()) {
        set_error(error, "the file has no track to hold markers");
        return std::nullopt;
    }

    // The header chunk is copied byte for byte, including header bytes beyond six.
    std::vector<uint8_t> out(data, data + header.header_end);
    for (const MidiChunk& chunk : header.chunks) {
        // Chunks that are not tracks are copied as they are, in their original place.
        if (chunk.track < 0) {
            put_bytes(out, data + chunk.start, chunk.end - chunk.start);
            continue;
        }
        const auto track = static_cast<size_t>(chunk.track);
        // Only the first track chunk receives the markers.
        if (!rewrite_track(out, tracks[track], track == 0 ? &markers : nullptr, error))
            return std::nullopt;
    }
    // Bytes after the last declared track are copied back unchanged.
    put_bytes(out, data + header.chunks_end, size - header.chunks_end);
    return out;
}

// Each track's deltas are summed into absolute ticks. The MergedEvents point into `file`'s events
// and stay valid only while those vectors are unchanged.
std::vector<MergedEvent> merge_tracks(const MidiFile& file) {
    std::vector<MergedEvent> merged;
    size_t total = 0;
    for (const MidiTrack& t : file.tracks) total += t.events.size();
    merged.reserve(total);
    for (size_t ti = 0; ti < file.tracks.size(); ++ti) {
        int64_t tick = 0;
        for (const MidiEvent& e : file.tracks[ti].events) {
            tick += e.delta;
            merged.push_back({tick, ti, &e});
        }
    }
    // Collected track by track in file order, so a stable sort by tick keeps
    // ties in track order, then file order.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const MergedEvent& a, const MergedEvent& b) { return a.tick < b.tick; });
    return merged;
}

// The sum of deltas of the longest track; 0 for a file without tracks.
int64_t final_tick(const MidiFile& file) {
    int64_t latest = 0;
    for (const MidiTrack& t : file.tracks) {
        int64_t tick = 0;
        for (const MidiEvent& e : t.events) tick += e.delta;
        latest = std::max(latest, tick);
    }
    return latest;
}

MidiEvent make_meta(int64_t delta, uint8_t type, std::vector<uint8_t> data) {
    MidiEvent e;
    e.delta = delta;
    e.kind = MidiEvent::Kind::Meta;
    e.status = 0xFF;
    e.meta_type = type;
    e.data = std::move(data);
    return e;
}

MidiEvent make_tempo(int64_t delta, uint32_t microseconds_per_quarter) {
    // Tempo is stored in three bytes, so higher bits are dropped; e.g. 500000 (0x07A120) gives
    // 0x07 0xA1 0x20.
    const uint32_t t = microseconds_per_quarter & 0xFFFFFF;
    return make_meta(
        delta, meta::SET_TEMPO,
        {static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t)});
}

MidiEvent make_time_signature(int64_t delta, int numerator, int denominator) {
    // The file stores the denominator as a power of two.
    uint8_t exponent = 0;
    while (exponent < 30 && (1 << (exponent + 1)) <= denominator) ++exponent;
    // The last two bytes, 24 and 8, fill the time signature's clocks-per-click and
    // 32nd-notes-per-quarter fields. The numerator is cut to 8 bits.
    return make_meta(delta, meta::TIME_SIGNATURE,
                     {static_cast<uint8_t>(numerator), exponent, 24, 8});
}

MidiEvent make_marker(int64_t delta, const std::string& latin1_text) {
    // The string's bytes are stored as they are; the caller must already have Latin-1 text.
    return make_meta(delta, meta::MARKER,
                     std::vector<uint8_t>(latin1_text.begin(), latin1_text.end()));
}

MidiEvent make_channel(int64_t delta, uint8_t status, uint8_t d1, uint8_t d2) {
    MidiEvent e;
    e.delta = delta;
    e.kind = MidiEvent::Kind::Channel;
    e.status = status;
    e.data = {d1};
    // The second data byte is kept only when the status takes two; e.g. a 0xC0 program change
    // keeps only d1.
    if (channel_data_size(status) == 2) e.data.push_back(d2);
    return e;
}

MidiEvent make_end_of_track(int64_t delta) { return make_meta(delta, meta::END_OF_TRACK, {}); }

// Each byte from 0x80 up becomes two UTF-8 bytes; e.g. 0xE9 gives 0xC3 0xA9.
std::string latin1_to_utf8(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// The lead byte decides the sequence length and each following byte must be a continuation byte.
// Example: 0xC3 0xA9 gives code point (0x03 << 6) | 0x29 = 0xE9, stored as one byte.
std::vector<uint8_t> utf8_to_latin1(const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t b = s[i];
        size_t len = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            len = 1;
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        }
        // A sequence running past the end of the text is invalid too.
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            // The code point is built even when a byte fails the check, but it is discarded below
            // in that case.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (!valid) {
            // A stray byte is not a character we can name.
            out.push_back('?');
            ++i;
            continue;
        }
        // A valid character above U+00FF becomes a single '?', whatever its UTF-8 length.
        out.push_back(cp <= 0xFF ? static_cast<uint8_t>(cp) : '?');
        i += len;
    }
    return out;
}

}  // namespace tactline
