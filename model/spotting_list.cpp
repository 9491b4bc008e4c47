/*
 * Reads a spotting list from raw bytes into a SpottingList of timed rows, per-line errors and
 * notes. The bytes are decoded to UTF-8 from a byte order mark, from valid UTF-8 as it stands or
 * else from Windows-1252, and then split into numbered lines. One of four formats is chosen by
 * content: edit list, session text, marker list or delimited list. Each reader hands its name,
 * label and kind to a Collector, which converts the label to seconds under a LabelContext (rate,
 * drop-frame mode, section drop flag) or files an error. Finally rows and errors are each sorted
 * by line number.
 */
#include "model/spotting_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "model/atomic_file.h"
#include "model/text_utils.h"
#include "model/time_utils.h"

namespace tactline {

namespace {

// ---------------------------------------------------------------- encodings

void append_utf8(std::string& out, uint32_t cp) {
    // The code point's range picks a length of one to four bytes; example: 0xE9 becomes 0xC3 0xA9.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr uint32_t REPLACEMENT = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](size_t i) {
        const auto a = static_cast<uint8_t>(bytes[i]);
        const auto b = static_cast<uint8_t>(bytes[i + 1]);
        // The lambda reads two bytes at i and i + 1, and the loop condition guarantees both exist.
        return static_cast<uint32_t>(little_endian ? (b << 8) | a : (a << 8) | b);
    };
    // A trailing odd byte is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t cp = unit(i);
        // A high surrogate followed by a low one combines; example: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and the extra step skips the low unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                // When the next unit is not a low surrogate, only the high one is replaced, and
                // the next unit is read on its own in the following iteration.
                cp = REPLACEMENT;
            }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Lone low surrogates, and a high surrogate in the last unit, also become REPLACEMENT.
            cp = REPLACEMENT;
        }
        append_utf8(out, cp);
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<uint8_t>(s[i]);
        // The length comes from the lead byte's top bits alone; each following byte must then have
        // the form 10xxxxxx, and a sequence cut off by the end fails.
        size_t len = b < 0x80           ? 1
                     : (b >> 5) == 0x6  ? 2
                     : (b >> 4) == 0xE  ? 3
                     : (b >> 3) == 0x1E ? 4
                                        : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

// Windows-1252's characters at 0x80-0x9F (0 where the code page has none).
constexpr std::array<uint16_t, 32> CP1252_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string decode_cp1252(std::string_view bytes) {
    std::string out;
    // Bytes above 0x7F take two or three bytes in UTF-8, so a quarter extra is reserved as growth
    // room.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        uint32_t cp = b;
        // Bytes 0x80-0x9F are looked up in CP1252_HIGH by their offset, and a zero entry becomes
        // REPLACEMENT; every other byte keeps its value as the code point.
        if (b >= 0x80 && b < 0xA0) cp = CP1252_HIGH[b - 0x80] ? CP1252_HIGH[b - 0x80] : REPLACEMENT;
        append_utf8(out, cp);
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// ---------------------------------------------------------------- lines and fields

struct Line {
    int number = 0;
    std::string text;
};

// A line ends at CR, LF or CRLF, and blank lines still take a number, so numbers match the file's
// own line count.
std::vector<Line> split_lines(const std::string& text) {
    std::vector<Line> lines;
    std::string current;
    int number = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back({number++, std::move(current)});
            current.clear();
            // CRLF is consumed as one break, so it does not add an empty line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current.push_back(c);
        }
    }
    // A final line without a break is kept only when it has text, so a trailing newline adds no
    // empty line.
    if (!current.empty()) lines.push_back({number, std::move(current)});
    return lines;
}

std::string trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

bool is_blank(const std::string& s) { return trimmed(s).empty(); }

std::vector<std::string> split_whitespace(const std::string& s) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

bool is_digit_at(const std::string& s, size_t i) {
    return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

bool looks_like_timecode(const std::string& text, bool* drop_hint = nullptr);

// Which characters belong to a timecode label, so that a drop-frame label's
// ';' is never taken for a separator.
std::vector<bool> timecode_spans(const std::string& line) {
    std::vector<bool> inside(line.size(), false);
    for (size_t i = 0; i < line.size(); ++i) {
        // A label may start only at a digit that no digit precedes.
        if (!is_digit_at(line, i) || (i > 0 && is_digit_at(line, i - 1))) continue;
        // The 11-character form (two-digit hours) is tried before the 10-character form (one-digit
        // hours); a digit right after the span rules it out.
        for (size_t length : {size_t{11}, size_t{10}}) {
            if (i + length > line.size() || is_digit_at(line, i + length)) continue;
            // "3;01:00:10" inside "1M3;01:00:10;00" is no label: another field follows.
            const size_t after = i + length;
            if (after < line.size() && std::strchr(":;.", line[after]) &&
                is_digit_at(line, after + 1))
                continue;
            if (!looks_like_timecode(line.substr(i, length))) continue;
            std::fill(inside.begin() + static_cast<ptrdiff_t>(i),
                      inside.begin() + static_cast<ptrdiff_t>(i + length), true);
            // Skips past the marked span; the loop's own increment adds the last step.
            i += length - 1;
            break;
        }
    }
    return inside;
}

// Fields of a delimited line; double quotes hold separators, "" is a quote.
std::vector<std::string> split_fields(const std::string& line, char sep) {
    std::vector<std::string> fields;
    std::string current;
    bool quoted = false;
    const std::vector<bool> label = timecode_spans(line);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote, and a single quote closes the
            // quoted part.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                current.push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                current.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == sep && !label[i]) {
            fields.push_back(trimmed(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    fields.push_back(trimmed(current));
    return fields;
}

char separator_of(const std::string& line) {
    int tabs = 0, semicolons = 0, commas = 0;
    bool quoted = false;
    const std::vector<bool> label = timecode_spans(line);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Quote characters flip the state even at label positions, and counting skips both quoted
        // text and labels.
        if (c == '"') quoted = !quoted;
        if (quoted || label[i]) continue;
        tabs += c == '\t';
        semicolons += c == ';';
        commas += c == ',';
    }
    // Ties favour tab, then semicolon, then comma; a line with none of them is read as
    // tab-separated. Example: one ';' and one ',' gives ';'.
    if (tabs >= semicolons && tabs >= commas && tabs > 0) return '\t';
    if (semicolons >= commas && semicolons > 0) return ';';
    return commas > 0 ? ',' : '\t';
}

// ---------------------------------------------------------------- labels

// "HH:MM:SS:FF" with ':', ';' or '.' between the fields (one- or two-digit
// hours); `drop_hint` when a ';' or '.' is among them.
bool looks_like_timecode(const std::string& text, bool* drop_hint) {
    const std::string t = trimmed(text);
    size_t i = 0;
    bool hint = false;
    for (int field = 0; field < 4; ++field) {
        const size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        const size_t digits = i - start;
        // The first field may have one or two digits; the other three must have exactly two.
        if (digits == 0 || digits > 2 || (field > 0 && digits != 2)) return false;
        if (field == 3) break;
        if (i >= t.size() || (t[i] != ':' && t[i] != ';' && t[i] != '.')) return false;
        // A mixed label such as "01:00:10;00" also sets the hint.
        hint = hint || t[i] != ':';
        ++i;
    }
    // Nothing may follow the frames field after trimming; drop_hint is written only when the text
    // is accepted.
    if (i != t.size()) return false;
    if (drop_hint) *drop_hint = hint;
    return true;
}

// Settings for reading labels; section_drop only matters in auto mode.
struct LabelContext {
    double frame_rate = 24.0;
    DropFrameMode mode = DropFrameMode::auto_detect;
    bool section_drop = false;  // FCM or a session's format, for auto
};

// Seconds and the drop flag are valid only when error is empty.
struct LabelReading {
    double seconds = 0.0;
    bool drop = false;
    std::string error;
};

std::string rate_text(double rate) {
    return TimecodeFormat(rate, TimecodeCounting::label).describe();
}

LabelReading read_label(const std::string& label, const LabelContext& context) {
    LabelReading reading;
    bool hint = false;
    if (!looks_like_timecode(label, &hint)) {
        reading.error = "'" + label + "' is not a timecode (HH:MM:SS:FF)";
        return reading;
    }
    std::string plain = trimmed(label);
    // Separators are made uniform, so whether counting is drop-frame comes from the format, not
    // from the text.
    std::replace(plain.begin(), plain.end(), ';', ':');
    std::replace(plain.begin(), plain.end(), '.', ':');
    // Drop-frame applies when forced on, or in auto mode when the label hints it or the section
    // says so; off ignores both.
    reading.drop = context.mode == DropFrameMode::on ||
                   (context.mode == DropFrameMode::auto_detect && (hint || context.section_drop));
    const auto nominal = pulled_down_nominal(context.frame_rate);
    // Drop-frame is accepted only when pulled_down_nominal gives a nominal rate and that rate is
    // not 24.
    if (reading.drop && !(nominal && *nominal != 24)) {
        reading.error = "'" + trimmed(label) + "' is a drop-frame label, but " +
                        rate_text(context.frame_rate) +
                        " has no drop-frame counting (only 29.97 and 59.94 have)";
        return reading;
    }
    const TimecodeFormat format(context.frame_rate, TimecodeCounting::label, reading.drop);
    // The range check runs before the conversion, so out-of-range fields become an error instead
    // of a time.
    if (auto range = timecode_range_error(plain, format)) {
        reading.error = "'" + trimmed(label) + "' is not a label: " + *range;
        return reading;
    }
    reading.seconds = smpte_to_seconds(plain, format);
    return reading;
}

class Collector {
public:
    Collector(SpottingList& list, LabelContext context) : list_(list), context_(context) {}

    // The context is held by value, so a change affects only labels added after it.
    void set_section_drop(bool drop) { context_.section_drop = drop; }

    // The name, label and comment are trimmed; a label that fails read_label sends the line to
    // errors instead of rows.
    void add(int line, std::string name, const std::string& label, std::string kind,
             std::string comment = {}) {
        name = trimmed(name);
        const LabelReading reading = read_label(label, context_);
        if (!reading.error.empty()) {
            list_.errors.push_back({line, name, trimmed(label), reading.error});
            return;
        }
        list_.rows.push_back({line, std::move(name), trimmed(label), reading.seconds, reading.drop,
                              std::move(kind), trimmed(comment)});
    }
    void error(int line, std::string name, std::string label, std::string message) {
        list_.errors.push_back({line, trimmed(name), trimmed(label), std::move(message)});
    }

private:
    SpottingList& list_;
    LabelContext context_;
};

// ---------------------------------------------------------------- edit list

bool is_event_line(const std::vector<std::string>& tokens) {
    // An event line needs at least seven blank-separated tokens, a first token of digits only, and
    // four timecodes as its last tokens.
    if (tokens.size() < 7 || tokens[0].empty()) return false;
    if (!std::all_of(tokens[0].begin(), tokens[0].end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    for (size_t k = tokens.size() - 4; k < tokens.size(); ++k) {
        if (!looks_like_timecode(tokens[k])) return false;
    }
    return true;
}

bool is_edit_list(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        const std::string t = trimmed(line.text);
        if (t.empty()) continue;
        // One such line anywhere in the file is enough to choose the edit-list reader.
        if (starts_with(t, "TITLE:") || starts_with(t, "FCM:")) return true;
        if (is_event_line(split_whitespace(t))) return true;
    }
    return false;
}

// The text after a "* KEY:" comment, or nullopt.
std::optional<std::string> comment_value(const std::string& line, std::string_view key) {
    std::string t = trimmed(line);
    if (t.empty() || t[0] != '*') return std::nullopt;
    // Text after the star is trimmed before the key is compared, so "*FCM:" and "* FCM:" match
    // alike.
    t = trimmed(std::string_view(t).substr(1));
    if (!starts_with(t, key)) return std::nullopt;
    return trimmed(std::string_view(t).substr(key.size()));
}

// " |C:Red |M:Marker name |D:1": the value of one field.
std::optional<std::string> bar_field(const std::string& line, std::string_view key) {
    // The key is searched with its leading '|', and the value runs to the next " |" or to the end
    // of the line.
    const size_t at = line.find(std::string("|") + std::string(key));
    if (at == std::string::npos) return std::nullopt;
    const size_t start = at + 1 + key.size();
    const size_t end = line.find(" |", start);
    return trimmed(
        std::string_view(line).substr(start, end == std::string::npos ? end : end - start));
}

void read_edit_list(const std::vector<Line>& lines, Collector& out) {
    struct Event {
        int line = 0;
        std::string number, reel, record_in, name;
        bool marker = false;
    };
    // An event is held until its trailing comment and marker lines have been seen, then added by
    // flush.
    std::optional<Event> pending;
    std::string last_number;
    auto flush = [&] {
        if (!pending) return;
        // The clip name or marker text wins; otherwise the reel stands as the name.
        const std::string name = pending->name.empty() ? pending->reel : pending->name;
        out.add(pending->line, name, pending->record_in, pending->marker ? "marker" : "event");
        pending.reset();
    };
    for (const Line& line : lines) {
        const std::string t = trimmed(line.text);
        if (starts_with(t, "FCM:")) {
            // The pending event is flushed first, so it is read with the drop setting of the
            // section it belongs to.
            flush();
            out.set_section_drop(t.find("NON-DROP") == std::string::npos &&
                                 t.find("DROP") != std::string::npos);
            continue;
        }
        if (auto name = comment_value(t, "FROM CLIP NAME:")) {
            // A marker's text is not overwritten by a later clip name.
            if (pending && !pending->marker) pending->name = *name;
            continue;
        }
        if (auto loc = comment_value(t, "LOC:")) {
            const auto parts = split_whitespace(*loc);
            std::string text;
            // Timecode, colour word, then the text (which may hold blanks).
            if (parts.size() > 2) {
                // The search for the colour word starts after the timecode, so a colour that also
                // occurs inside the timecode is not found there.
                const size_t colour = loc->find(parts[1], parts[0].size());
                text = trimmed(std::string_view(*loc).substr(colour + parts[1].size()));
            }
            // A locator is added at once under its own line number, while events wait for flush;
            // the final sort puts them back in file order.
            out.add(line.number, text, parts.empty() ? std::string() : parts[0], "locator");
            continue;
        }
        if (auto marker = bar_field(t, "M:")) {
            // A marker line with no event before it is ignored.
            if (pending) {
                pending->name = *marker;
                pending->marker = true;
            }
            continue;
        }
        const auto tokens = split_whitespace(t);
        if (!is_event_line(tokens)) continue;
        // A dissolve's second line repeats the event's number.
        if (tokens[0] == last_number) continue;
        flush();
        last_number = tokens[0];
        // The record-in time is the third of the last four timecodes.
        pending = Event{line.number, tokens[0], tokens[1], tokens[tokens.size() - 2], {}, false};
    }
    // The last event has no following event line to flush it.
    flush();
}

// ---------------------------------------------------------------- session text

constexpr std::string_view MARKERS_HEADING = "M A R K E R S  L I S T I N G";

bool is_session_text(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        if (starts_with(trimmed(line.text), "SESSION NAME:") ||
            line.text.find(MARKERS_HEADING) != std::string::npos)
            return true;
    }
    return false;
}

// "29.97 Drop Frame" -> 29.97 and drop.
std::optional<double> stated_rate(const std::string& value, bool* drop) {
    // drop must point to a bool; it is written whenever a rate is returned.
    const auto parts = split_whitespace(value);
    if (parts.empty()) return std::nullopt;
    char* end = nullptr;
    const double rate = std::strtod(parts[0].c_str(), &end);
    if (end == parts[0].c_str() || !(rate > 0.0) || !std::isfinite(rate)) return std::nullopt;
    *drop = ascii_lower(value).find("non") == std::string::npos &&
            ascii_lower(value).find("drop") != std::string::npos;
    return rate;
}

int column_of(const std::vector<std::string>& header, std::string_view name) {
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) return static_cast<int>(i);
    }
    return -1;
}

std::string field_at(const std::vector<std::string>& fields, int index) {
    return index >= 0 && static_cast<size_t>(index) < fields.size()
               ? fields[static_cast<size_t>(index)]
               : std::string();
}

void read_session_text(const std::vector<Line>& lines, const SpottingOptions& options,
                       SpottingList& list) {
    LabelContext context{options.frame_rate, options.drop_frame, false};
    for (const Line& line : lines) {
        // A star is prefixed so that comment_value's star check accepts a plain line; if several
        // lines state a format, the last one wins.
        if (auto value = comment_value("*" + trimmed(line.text), "TIME CODE FORMAT:")) {
            bool drop = false;
            if (auto rate = stated_rate(*value, &drop)) {
                list.stated_rate = rate;
                context.section_drop = drop;
                // A forced rate keeps the option's rate, but the stated rate and its drop flag are
                // still recorded.
                if (!options.rate_forced) context.frame_rate = *rate;
            }
        }
    }
    list.frame_rate = context.frame_rate;
    // Example: a stated 25 with an option of 24 reads labels at 25 and adds this note.
    if (list.stated_rate && !options.rate_forced &&
        std::abs(*list.stated_rate - options.frame_rate) > 1e-6) {
        list.notes.push_back("Labels read at the session's own " + rate_text(*list.stated_rate) +
                             " (not " + rate_text(options.frame_rate) + ").");
    }
    Collector out(list, context);
    size_t i = 0;
    while (i < lines.size() && lines[i].text.find(MARKERS_HEADING) == std::string::npos) ++i;
    if (i == lines.size()) {
        list.notes.push_back("The session text has no marker section (" +
                             std::string(MARKERS_HEADING) + ").");
        return;
    }
    ++i;
    while (i < lines.size() && is_blank(lines[i].text)) ++i;
    if (i == lines.size()) return;
    // Columns are found by exact header text; a missing column gives -1, and field_at turns that
    // into an empty field.
    const auto header = split_fields(lines[i].text, '\t');
    const int location = column_of(header, "LOCATION");
    const int name = column_of(header, "NAME");
    const int comments = column_of(header, "COMMENTS");
    // The section ends at the first blank line after the header.
    for (++i; i < lines.size() && !is_blank(lines[i].text); ++i) {
        const auto fields = split_fields(lines[i].text, '\t');
        const std::string where = field_at(fields, location);
        if (!looks_like_timecode(where)) {
            out.error(lines[i].number, field_at(fields, name), where,
                      "LOCATION '" + where +
                          "' is not a timecode: export the session text with timecode as its "
                          "time format");
            continue;
        }
        out.add(lines[i].number, field_at(fields, name), where, "marker",
                field_at(fields, comments));
    }
}

// ---------------------------------------------------------------- delimited lists

struct Columns {
    int name = -1, time = -1, end = -1, duration = -1, comment = -1;
};

bool one_of(const std::string& word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Columns named by a header line; nullopt when the line is not one.
std::optional<Columns> header_columns(const std::vector<std::string>& fields) {
    Columns c;
    bool named = false;
    for (size_t i = 0; i < fields.size(); ++i) {
        // A timecode among the fields means the line is data, not a header.
        if (looks_like_timecode(fields[i])) return std::nullopt;
        const std::string word = ascii_lower(fields[i]);
        const int at = static_cast<int>(i);
        int* slot = nullptr;
        if (one_of(word, {"name", "marker", "marker name", "cue", "cue #", "title"})) {
            slot = &c.name;
        } else if (one_of(word,
                          {"start", "in", "timecode", "tc", "position", "location", "record in"})) {
            slot = &c.time;
        } else if (one_of(word, {"end", "out"})) {
            slot = &c.end;
        } else if (one_of(word, {"duration", "length"})) {
            slot = &c.duration;
        } else if (one_of(word, {"comment", "description", "notes"})) {
            slot = &c.comment;
        }
        // The first field naming a role keeps it; later duplicates are ignored.
        if (slot && *slot < 0) {
            *slot = at;
            named = true;
        }
    }
    // A line that names no known column is not a header.
    if (!named) return std::nullopt;
    return c;
}

bool is_marker_list(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        if (is_blank(line.text)) continue;
        const auto fields = split_fields(line.text, '\t');
        // Only the first non-blank line decides.
        return fields.size() > 1 && ascii_lower(fields[0]) == "marker name";
    }
    return false;
}

void read_delimited(const std::vector<Line>& lines, const SpottingOptions& options,
                    SpottingList& list) {
    Collector out(list, {options.frame_rate, options.drop_frame, false});
    size_t i = 0;
    while (i < lines.size() && is_blank(lines[i].text)) ++i;
    if (i == lines.size()) return;
    // A marker list is always tab-separated; any other list takes its separator from the first
    // non-blank line, and every later line is split with that same separator.
    const char sep =
        list.format == SpottingFormat::marker_list ? '\t' : separator_of(lines[i].text);
    const auto first = split_fields(lines[i].text, sep);
    Columns columns;
    if (auto named = header_columns(first)) {
        columns = *named;
        ++i;
        // A header without a time column stops the reader; no rows are read.
        if (columns.time < 0) {
            list.notes.push_back(
                "The header names no time column (start, in, timecode, tc, "
                "position, location or record in).");
            return;
        }
    } else {
        // Without a header: name, time, comment; swapped when only the
        // first column reads as a timecode.
        const bool swapped =
            first.size() > 1 && looks_like_timecode(first[0]) && !looks_like_timecode(first[1]);
        // Example: "01:00:10:00,Door" reads as swapped, so the name is taken from column 1 and the
        // time from column 0.
        columns.name = swapped ? 1 : 0;
        columns.time = swapped ? 0 : 1;
        columns.comment = 2;
    }
    for (; i < lines.size(); ++i) {
        if (is_blank(lines[i].text)) continue;
        const auto fields = split_fields(lines[i].text, sep);
        // Lines missing a field get an empty one; an empty time then fails in Collector::add and
        // becomes an error.
        out.add(lines[i].number, field_at(fields, columns.name), field_at(fields, columns.time),
                list.format == SpottingFormat::marker_list ? "marker" : "row",
                field_at(fields, columns.comment));
    }
}

}  // namespace

const char* spotting_format_name(SpottingFormat format) {
    switch (format) {
        case SpottingFormat::edit_list:
            return "edit list";
        case SpottingFormat::session_text:
            return "session text";
        case SpottingFormat::marker_list:
            return "marker list";
        case SpottingFormat::delimited:
            // Delimited, and any value outside the enumerators, fall through to the default name.
            break;
    }
    return "delimited list";
}

std::optional<DropFrameMode> parse_drop_frame_mode(const std::string& text) {
    if (text == "auto") return DropFrameMode::auto_detect;
    if (text == "on") return DropFrameMode::on;
    if (text == "off") return DropFrameMode::off;
    return std::nullopt;
}

std::string decode_spotting_text(std::string_view bytes, std::string* encoding) {
    std::string name;
    std::string text;
    // A byte order mark picks the decoding and is dropped; only without one is UTF-8 validity
    // tested, and Windows-1252 is the fallback.
    if (starts_with(bytes, "\xEF\xBB\xBF")) {
        name = "UTF-8 with BOM";
        text = std::string(bytes.substr(3));
    } else if (starts_with(bytes, "\xFF\xFE")) {
        name = "UTF-16LE";
        text = decode_utf16(bytes.substr(2), true);
    } else if (starts_with(bytes, "\xFE\xFF")) {
        name = "UTF-16BE";
        text = decode_utf16(bytes.substr(2), false);
    } else if (valid_utf8(bytes)) {
        name = "UTF-8";
        text = std::string(bytes);
    } else {
        name = "Windows-1252";
        text = decode_cp1252(bytes);
    }
    if (encoding) *encoding = name;
    return text;
}

SpottingList read_spotting_list(std::string_view bytes, const SpottingOptions& options) {
    SpottingList list;
    // The option's rate is the default; the session-text reader may replace it with the stated
    // one.
    list.frame_rate = options.frame_rate;
    const auto lines = split_lines(decode_spotting_text(bytes, &list.encoding));
    // The format checks run in order, so an edit-list line wins over session text, and a file
    // matching neither is read as a delimited list.
    if (is_edit_list(lines)) {
        list.format = SpottingFormat::edit_list;
        Collector out(list, {options.frame_rate, options.drop_frame, false});
        read_edit_list(lines, out);
    } else if (is_session_text(lines)) {
        list.format = SpottingFormat::session_text;
        read_session_text(lines, options, list);
    } else {
        list.format =
            is_marker_list(lines) ? SpottingFormat::marker_list : SpottingFormat::delimited;
        read_delimited(lines, options, list);
    }
    // Names in an edit list follow their event, so rows are put back in file order.
    std::stable_sort(list.rows.begin(), list.rows.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    std::stable_sort(list.errors.begin(), list.errors.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    // The note is added only when the file gave neither a row nor an error.
    if (list.rows.empty() && list.errors.empty()) {
        list.notes.push_back("No rows with a timecode were found.");
    }
    return list;
}

std::optional<SpottingList> read_spotting_list(const std::filesystem::path& path,
                                               const SpottingOptions& options, std::string* error) {
    std::string bytes;
    // When read_file fails, no list is returned, and the reader is never called.
    if (!read_file(path, bytes, error)) return std::nullopt;
    return read_spotting_list(std::string_view(bytes), options);
}

}  // namespace tactline
