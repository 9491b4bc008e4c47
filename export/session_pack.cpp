/*
 * Builds a session pack for a project and writes it out. build_session_pack reads the project's
 * settings and cue list, runs the beat analysis, and fills one PackCue per cue file with
 * timecodes, meters, tempi, frame-clicks and hits, then sorts the cues by start time. The writers
 * turn that one SessionPack into output: cuesheet_csv and hits_csv, cuesheet_html, broadcast_wav
 * files built from click_stems, and a one-track tempo map from tempo_map_midi. write_session_pack
 * calls them in that order and writes every file into a temporary folder beside the output. It
 * syncs that folder and moves it into place with one rename or exchange, so a failure leaves the
 * output folder as it was.
 */
#include "export/session_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "export/metronome_track.h"
#include "model/atomic_file.h"
#include "model/cue_manager.h"
#include "model/log.h"
#include "model/project_analysis.h"
#include "model/session_rules.h"
#include "model/settings.h"
#include "model/smf.h"
#include "model/text_utils.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

// Up to three decimals, trailing zeros dropped ("120", "117.55").
std::string short_number(double value) {
    // Formats with three fixed decimals, then cuts trailing zeros and a bare point: 120.0 gives
    // "120.000" and then "120", and 117.55 gives "117.550" and then "117.55".
    std::string text = format_text("%.3f", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    // A small negative value such as -0.0001 prints as "-0.000" and trims to "-0", which is shown
    // as "0".
    return text == "-0" ? "0" : text;
}

std::string whole_frames_tc(double display_s, const TimecodeFormat& format) {
    return smpte_whole_frames(display_s, format);
}

// The beat as the counter shows it: the main-beat count of the beat record.
int display_beat(const Bar& bar, int beat_in_bar) {
    // Matches on beat_in_bar, the beat's position in the bar record; the first beat record at that
    // position gives the display number.
    for (const Beat& beat : bar.beats) {
        if (beat.beat_in_bar == beat_in_bar) return beat.display_beat_in_bar;
    }
    // With no beat record at that position the raw position is shown, so a marker on a beat
    // missing from a cut bar still gets a number.
    return beat_in_bar;
}

std::string bar_beat(const Bar& bar, int beat_in_bar) {
    // Formats as "bar|beat": bar 17, beat 3 gives "17|3". This is the text after the @ in the
    // tempo and click lists.
    return std::to_string(bar.bar_number) + "|" + std::to_string(display_beat(bar, beat_in_bar));
}

// The quarter-note tempo in force at a tick of the file.
double tempo_bpm_at(const MidiInspector& inspector, int64_t tick) {
    // 500000 microseconds per quarter note, the MIDI default, applies until the first tempo entry
    // at or before the tick.
    int64_t tempo = 500000;
    for (const TempoEntry& entry : inspector.tempo_map) {
        // Reads the map in order, so the entry with the largest tick not past `tick` wins; among
        // entries on one tick, the last one holds.
        if (entry.tick > tick) break;
        tempo = entry.tempo;
    }
    // Converts microseconds per quarter to BPM: 500000 gives 60000000 / 500000 = 120. A zero or
    // negative tempo falls back to 120.
    return tempo > 0 ? 60000000.0 / static_cast<double>(tempo) : 120.0;
}

std::string latin1_text_of(const std::string& utf8) {
    // MIDI text events carry single-byte text, not UTF-8.
    const std::vector<uint8_t> bytes = utf8_to_latin1(utf8);
    return std::string(bytes.begin(), bytes.end());
}

// `bar` itself when it has all the beats of its meter, else the first bar
// of the work in that meter that has them.
const Bar& whole_bar_like(const Work& work, const Bar& bar) {
    auto whole = [](const Bar& b) {
        // A bar is whole when it holds as many beat records as its meter's numerator. A 4/4 bar
        // cut to two beats is therefore not whole, and a negative numerator counts as zero.
        return b.beats.size() == static_cast<size_t>(std::max(0, b.time_signature[0]));
    };
    if (whole(bar)) return bar;
    // Takes the first bar in work order with the same time signature: a 3/4 bar cut at the Start
    // is measured as the work's first full 3/4 bar.
    for (const Bar& other : work.bars) {
        if (other.time_signature == bar.time_signature && whole(other)) return other;
    }
    // With no whole bar in that meter, the cut bar is used as it is.
    return bar;
}

void join(std::string& list, const std::string& item) {
    // Joins items with ';', the separator that list_lines later splits on for the HTML.
    if (!list.empty()) list += ";";
    list += item;
}

void fill_cue_columns(PackCue& cue, const SessionPack& pack) {
    // Precondition: cue.work is set. build_session_pack calls this only for analysed cues, and
    // those also have an inspector.
    const Work& work = *cue.work;
    const TimecodeFormat& format = pack.timecode;
    const double offset = pack.timecode_offset_s;
    const double fps = format.true_fps();
    // The count-off is the first count-in click when the work has one, else the work's start. All
    // three timecodes add the project's timecode offset and are rounded to whole frames.
    const double countoff_s = first_count_in_click_s(work).value_or(work.start_time_s);
    cue.countoff_tc = whole_frames_tc(countoff_s + offset, format);
    cue.start_tc = whole_frames_tc(work.start_time_s + offset, format);
    cue.end_tc = whole_frames_tc(work.end_time_s() + offset, format);
    cue.duration_s = work.duration_seconds;
    cue.count_in_bars = work.count_in_bars;
    cue.bar_count = static_cast<int>(work.bars.size());
    if (!work.bars.empty()) {
        // Bar numbers stay 0 for a work with no bars.
        cue.first_bar = work.bars.front().bar_number;
        cue.last_bar = work.bars.back().bar_number;
    }

    // meter, last_click and bpm carry across bars, so a list entry is written only where a value
    // changes. meter starts at 0/0, so the first bar adds an entry such as "4/4@1".
    TimeSignature meter{0, 0};
    std::string last_click;
    double bpm = 0.0;
    for (size_t b = 0; b < work.bars.size(); ++b) {
        const Bar& bar = work.bars[b];
        if (bar.time_signature != meter) {
            meter = bar.time_signature;
            join(cue.meters, std::to_string(meter[0]) + "/" + std::to_string(meter[1]) + "@" +
                                 std::to_string(bar.bar_number));
        }
        // The tempo in force where the work begins, even when it was set before a Start marker.
        std::vector<TempoChange> changes;
        for (const TempoChange& change : bar.tempo_changes) {
            // Several tempi on one tick (the analysis's default, then the file's): the last holds.
            if (!changes.empty() && changes.back().tick == change.tick) {
                // On equal ticks the later change replaces the earlier one, so "120@1|1;96@1|1"
                // cannot appear.
                changes.back() = change;
            } else {
                changes.push_back(change);
            }
        }
        if (b == 0 && !bar.beats.empty() &&
            (changes.empty() || changes.front().tick > bar.beats.front().tick)) {
            const int64_t first_tick = bar.beats.front().tick;
            // Only the work's first bar gets a leading tempo, and only when no change sits at or
            // before its first beat, so the list opens with the tempo in force at that beat.
            // Without an inspector, 120 BPM is assumed.
            changes.insert(
                changes.begin(),
                TempoChange{cue.inspector ? tempo_bpm_at(*cue.inspector, first_tick) : 120.0, 0.0,
                            bar.beats.front().beat_in_bar, first_tick});
        }
        // A bar cut by a Start or End marker counts its main beats as a whole bar of its meter.
        const Bar& shape = whole_bar_like(work, bar);
        // Derives the click length from the main beat at the current bpm, in the shape of a whole
        // bar, and turns it into frames at the true frame rate. It is listed only once a tempo is
        // known, and only when its text differs from the last one listed.
        auto note_click = [&](const std::string& where) {
            const std::string click =
                frame_click_text(frame_click(main_beat_seconds(bpm, shape), fps));
            if (bpm > 0.0 && click != last_click) {
                join(cue.clicks, click + "@" + where);
                last_click = click;
            }
        };
        for (const TempoChange& change : changes) {
            // A tempo repeated in a later bar is not listed again, but the first change always is.
            if (change.bpm != bpm || cue.tempos.empty()) {
                join(cue.tempos,
                     short_number(change.bpm) + "@" + bar_beat(bar, change.beat_in_bar));
            }
            bpm = change.bpm;
            // Each tempo change also re-checks the click, since the click length follows the
            // tempo.
            note_click(bar_beat(bar, change.beat_in_bar));
        }
        // A new meter at the same tempo can change the click too.
        if (changes.empty()) note_click(std::to_string(bar.bar_number) + "|1");
        for (const MarkerEntry& marker : bar.markers) {
            // Only markers whose text hit_kind recognises become hits; the bar's other markers are
            // ignored.
            const std::optional<std::string> kind = hit_kind(marker.text);
            if (!kind) continue;
            PackHit hit;
            hit.label = marker.text;
            hit.kind = *kind;
            hit.bar = bar.bar_number;
            hit.beat = display_beat(bar, marker.beat_in_bar);
            hit.tc = whole_frames_tc(marker.time_s + offset, format);
            // Measures the offset from the work's start, not from the timeline; the feet column
            // counts from this offset.
            hit.offset_s = marker.time_s - work.start_time_s;
            hit.feet = feet_frames_text(frames_of(hit.offset_s, fps));
            // hit_distance measures the marker time against the work at the true fps, giving the
            // frames-off value and its class label.
            const HitDistance distance = hit_distance(marker.time_s, work, fps);
            hit.frames_off = distance.frames_off;
            hit.hit_class = distance.hit_class;
            // The marker's own tick, for the tempo map: the event of that text at that time.
            const MidiInspector& source = *cue.inspector;
            // Takes the file time of the Start marker, or 0 with none. Subtracting it turns a
            // marker event's file time into an offset from the work's start, comparable with
            // hit.offset_s.
            const double cut_s =
                source.start_marker_tick ? source._tick_to_seconds(*source.start_marker_tick) : 0.0;
            for (const MarkerEvent& event : source.marker_events) {
                // The first event with the same text within a microsecond of that offset gives the
                // tick; with no match, hit.tick keeps its default.
                if (event.text == marker.text &&
                    std::abs(source._tick_to_seconds(event.tick) - cut_s - hit.offset_s) < 1e-6) {
                    hit.tick = event.tick;
                    break;
                }
            }
            cue.hits.push_back(std::move(hit));
        }
    }
}

bool matches(const std::vector<std::string>& only, const PackCue& cue) {
    // An empty filter keeps every cue. Otherwise a cue is kept when any name equals its cue
    // number, title or file name exactly.
    if (only.empty()) return true;
    return std::any_of(only.begin(), only.end(), [&cue](const std::string& name) {
        return name == cue.cue || name == cue.title || name == cue.file;
    });
}

}  // namespace

SessionPack build_session_pack(const fs::path& project_dir, const ojson& project,
                               std::optional<double> video_duration,
                               const std::vector<std::string>& only) {
    // The project's stored maps over the defaults, each on its own, as the
    // other commands read a project as stored (the timecode origin above all).
    ojson settings = merged_project_settings(default_settings(), project);
    // Lays each stored map over the merged settings key by key, so a project that stores one key
    // of a map keeps the defaults for the others.
    for (const char* map : {"animation_params", "audio_params", "overlay_states"}) {
        auto stored = project.is_object() ? project.find(map) : project.end();
        if (stored == project.end() || !stored->is_object()) continue;
        for (const auto& [key, value] : stored->items()) settings[map][key] = value;
    }
    SessionPack pack;
    std::error_code ec;
    // Errors from either call go to ec and are not reported. write_session_pack compares the
    // output folder against this resolved path.
    pack.project_dir = fs::weakly_canonical(fs::absolute(project_dir, ec), ec);
    pack.project_name = project_dir.filename().string();
    // A path ending in a separator has an empty filename, so the name of the folder before it is
    // used.
    if (pack.project_name.empty())
        pack.project_name = project_dir.parent_path().filename().string();
    // Passes 24 fps for when the settings give no timecode format; the frame rate is replaced
    // below by the beatmap's.
    pack.timecode = settings_timecode_format(settings, 24.0);
    pack.timecode_offset_s = timecode_origin_of(settings, pack.timecode).offset_s();
    if (settings.contains("audio_params") && settings["audio_params"].is_object()) {
        pack.audio_params = settings["audio_params"];
    }
    const ojson cues = cue_list(project);
    const InspectorCache cache = analyze_cue_files(project_dir, cues);
    const Beatmap beatmap =
        generate_settings_beatmap(project_dir, cues, settings, &cache, video_duration, {});
    // From here on, every timecode uses the beatmap's frame rate. The offset above was computed
    // with the settings' format.
    pack.timecode.frame_rate = beatmap.frame_rate;

    for (const ojson& entry : cues) {
        PackCue cue;
        cue.file = cue_file_name(entry);
        // An entry without a file name gives no row at all.
        if (cue.file.empty()) continue;
        cue.title = strip_last_extension(cue.file);
        cue.cue = cue_number_from_title(cue.title);
        // The filter runs on names alone, before any analysis result is attached.
        if (!matches(only, cue)) continue;
        auto start = entry.find("start_time_smpte");
        cue.start_text =
            start != entry.end() && start->is_string() ? start->get<std::string>() : "";
        // An unanalysed cue sorts by its stored start timecode text, which is also the start shown
        // for it.
        cue.sort_s = smpte_to_seconds(cue.start_text, pack.timecode);
        if (auto it = cache.find(cue.file); it != cache.end()) cue.inspector = it->second;
        for (const Work& work : beatmap.works) {
            // A work matches by title only when the cue's file was analysed. The loop does not
            // stop at a match, so with two works of one title the last one is used.
            if (cue.inspector && work.work_title == cue.title) cue.work = work;
        }
        if (cue.work) {
            cue.analysed = true;
            // An analysed cue sorts by its work's start on the display timeline instead of by the
            // stored text.
            cue.sort_s = cue.work->start_time_s + pack.timecode_offset_s;
            fill_cue_columns(cue, pack);
        }
        pack.cues.push_back(std::move(cue));
    }
    // stable_sort keeps project order for cues with equal start times.
    std::stable_sort(pack.cues.begin(), pack.cues.end(),
                     [](const PackCue& a, const PackCue& b) { return a.sort_s < b.sort_s; });
    return pack;
}

std::optional<StemFormat> parse_stem_bits(const std::string& text) {
    // Accepts only "16", "24" and "32f"; anything else, such as "32", gives nullopt.
    if (text == "16") return StemFormat::pcm16;
    if (text == "24") return StemFormat::pcm24;
    if (text == "32f") return StemFormat::float32;
    return std::nullopt;
}

// ---- CSV ------------------------------------------------------------------

namespace {

std::string csv_field(const std::string& text) {
    // Writes fields without a comma, quote, CR or LF as they are. Other fields are quoted with
    // inner quotes doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

void csv_row(std::string& out, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += csv_field(fields[i]);
    }
    // Each row ends with CRLF, the last row included.
    out += "\r\n";
}

// Spreadsheets read UTF-8 (accents) only with the byte-order mark.
constexpr const char* UTF8_BOM = "\xEF\xBB\xBF";

std::string duration_text(double seconds) {
    // Rounds to whole seconds, then splits into minutes and seconds: 125.4 s gives 125, shown as
    // "2:05". Minutes are never carried into hours.
    const long long whole = std::llround(seconds);
    return format_text("%lld:%02lld", whole / 60, whole % 60);
}

std::string fps_text(const TimecodeFormat& format) {
    // Names pulled-down rates by their nominal rate: 24 gives "23.976", 30 gives "29.97", and any
    // other nominal rate gives "59.94".
    if (format.pulled_down()) {
        const int nominal = format.nominal_fps();
        return nominal == 24 ? "23.976" : nominal == 30 ? "29.97" : "59.94";
    }
    // Whole rates print without decimals: 25 gives "25".
    return short_number(format.frame_rate);
}

}  // namespace

std::string cuesheet_csv(const SessionPack& pack) {
    // Every row has the header's 17 fields, so the columns line up in a spreadsheet.
    std::string out = UTF8_BOM;
    csv_row(out, {"cue", "title", "file", "countoff_tc", "start_tc", "end_tc", "duration",
                  "duration_s", "first_bar", "last_bar", "bar_count", "count_in_bars", "meters",
                  "tempos", "clicks", "fps", "hits"});
    for (const PackCue& c : pack.cues) {
        if (!c.analysed) {
            // An unanalysed cue shows NOT_ANALYSED in the count-off column and its stored start
            // text in the start column, leaving the analysis columns empty.
            csv_row(out, {c.cue, c.title, c.file, NOT_ANALYSED, c.start_text, "", "", "", "", "",
                          "", "", "", "", "", fps_text(pack.timecode), ""});
            continue;
        }
        // The last column holds only the number of hits; the hits themselves go to hits_csv.
        csv_row(out, {c.cue, c.title, c.file, c.countoff_tc, c.start_tc, c.end_tc,
                      duration_text(c.duration_s), format_text("%.3f", c.duration_s),
                      std::to_string(c.first_bar), std::to_string(c.last_bar),
                      std::to_string(c.bar_count), std::to_string(c.count_in_bars), c.meters,
                      c.tempos, c.clicks, fps_text(pack.timecode), std::to_string(c.hits.size())});
    }
    return out;
}

std::string hits_csv(const SessionPack& pack) {
    std::string out = UTF8_BOM;
    csv_row(out, {"cue", "label", "kind", "bar", "beat", "tc", "offset_s", "feet", "frames_off",
                  "class"});
    for (const PackCue& c : pack.cues) {
        for (const PackHit& h : c.hits) {
            // Writes one row per hit and repeats the cue number, so rows can be filtered by cue.
            csv_row(out, {c.cue, h.label, h.kind, std::to_string(h.bar), std::to_string(h.beat),
                          h.tc, format_text("%.3f", h.offset_s), h.feet,
                          format_text("%.2f", h.frames_off), h.hit_class});
        }
    }
    return out;
}

// ---- HTML -----------------------------------------------------------------

namespace {

std::string html_escape(const std::string& text) {
    // Replaces &, <, > and " with entities; every other byte, UTF-8 included, passes through.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string list_lines(const std::string& joined) {
    std::string out;
    // Turns a ';'-joined list such as "4/4@1;3/4@17" into escaped lines separated by <br>.
    for (std::string_view part : split_text(joined, ';')) {
        if (!out.empty()) out += "<br>";
        out += html_escape(std::string(part));
    }
    return out;
}

}  // namespace

std::string cuesheet_html(const SessionPack& pack) {
    // The style sheet keeps each cue's block on one printed page through page-break-inside and
    // break-inside. write_session_pack passes this same HTML to the PDF renderer.
    std::string out =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>Cue sheet: " +
        html_escape(pack.project_name) +
        "</title>\n<style>\n"
        "@page { margin: 14mm; }\n"
        "body { font-family: 'Liberation Sans', Arial, sans-serif; font-size: 10pt; color: #000; "
        "}\n"
        "h1 { font-size: 16pt; margin: 0 0 4pt 0; }\n"
        "p.meta { margin: 0 0 10pt 0; color: #333; }\n"
        "div.cue { page-break-inside: avoid; break-inside: avoid; border-top: 1.5pt solid #000;"
        " padding: 4pt 0 8pt 0; }\n"
        "h2 { font-size: 13pt; margin: 2pt 0 4pt 0; }\n"
        "table { border-collapse: collapse; width: 100%; margin-bottom: 4pt; }\n"
        "th, td { border: 0.5pt solid #888; padding: 2pt 4pt; text-align: left;"
        " vertical-align: top; }\n"
        "th { background: #e8e8e8; }\n"
        "td.na { color: #a00; font-weight: bold; }\n"
        "</style></head>\n<body>\n<h1>Cue sheet: " +
        html_escape(pack.project_name) + "</h1>\n<p class=\"meta\">" +
        html_escape(pack.timecode.describe()) + ", " + std::to_string(pack.cues.size()) +
        (pack.cues.size() == 1 ? " cue" : " cues") + "</p>\n";
    for (const PackCue& c : pack.cues) {
        // Shows the title after the cue number only when the two differ.
        out += "<div class=\"cue\">\n<h2>" + html_escape(c.cue) +
               (c.cue != c.title ? " &mdash; " + html_escape(c.title) : std::string()) + "</h2>\n";
        if (!c.analysed) {
            // An unanalysed cue shows only its file and stored start, with NOT_ANALYSED spanning
            // both columns.
            out +=
                "<table width=\"100%\" cellspacing=\"0\" "
                "cellpadding=\"3\"><tr><th>File</th><th>Start</th></tr><tr><td>" +
                html_escape(c.file) + "</td><td>" + html_escape(c.start_text) +
                "</td></tr><tr><td class=\"na\" "
                "colspan=\"2\">" +
                NOT_ANALYSED + "</td></tr></table>\n</div>\n";
            continue;
        }
        out +=
            "<table width=\"100%\" cellspacing=\"0\" "
            "cellpadding=\"3\">\n<tr><th>Count-off</th><th>Start</th><th>End</th><th>Length</th>"
            "<th>Bars</th><th>Count-in</th><th>File</th></tr>\n<tr><td>" +
            html_escape(c.countoff_tc) + "</td><td>" + html_escape(c.start_tc) + "</td><td>" +
            html_escape(c.end_tc) + "</td><td>" + duration_text(c.duration_s) + " (" +
            format_text("%.3f", c.duration_s) + " s)</td><td>" + std::to_string(c.first_bar) +
            "&ndash;" + std::to_string(c.last_bar) + " (" + std::to_string(c.bar_count) +
            ")</td><td>" + std::to_string(c.count_in_bars) +
            (c.count_in_bars == 1 ? " bar" : " bars") + "</td><td>" + html_escape(c.file) +
            "</td></tr>\n</table>\n<table width=\"100%\" cellspacing=\"0\" "
            "cellpadding=\"3\">\n<tr><th>Meters</th>"
            "<th>Tempi (BPM)</th><th>Frame-clicks</th></tr>\n<tr><td>" +
            list_lines(c.meters) + "</td><td>" + list_lines(c.tempos) + "</td><td>" +
            list_lines(c.clicks) + "</td></tr>\n</table>\n";
        // Leaves out the hits table for cues without hits.
        if (!c.hits.empty()) {
            out +=
                "<table width=\"100%\" cellspacing=\"0\" "
                "cellpadding=\"3\">\n<tr><th>Hit</th><th>Kind</th><th>Bar | "
                "beat</th><th>Timecode</th>"
                "<th>Offset</th><th>Feet</th><th>Frames off</th><th>Class</th></tr>\n";
            for (const PackHit& h : c.hits) {
                out += "<tr><td>" + html_escape(h.label) + "</td><td>" + h.kind + "</td><td>" +
                       std::to_string(h.bar) + " | " + std::to_string(h.beat) + "</td><td>" +
                       html_escape(h.tc) + "</td><td>" + format_text("%.3f s", h.offset_s) +
                       "</td><td>" + h.feet + "</td><td>" + format_text("%+.2f", h.frames_off) +
                       "</td><td>" + h.hit_class + "</td></tr>\n";
            }
            out += "</table>\n";
        }
        out += "</div>\n";
    }
    out += "</body></html>\n";
    return out;
}

// ---- Stems ----------------------------------------------------------------

std::string file_name_part(const std::string& cue_name) {
    // Bytes of 0x80 and above pass through unchanged, so UTF-8 names survive.
    std::string out;
    for (unsigned char c : cue_name) {
        // Separators, control characters and characters workstations choke on.
        if (c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c)) {
            out += '_';
        } else {
            out += static_cast<char>(c);
        }
    }
    // A leading dot would hide the file; ".." would leave the folder.
    while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(out.begin());
    // After the loop and the strip, "../x" becomes ".._x" and then "_x". A name of only dots or
    // spaces, or an empty one, becomes "cue".
    if (out.empty()) out = "cue";
    // Keeps only the first 120 bytes.
    if (out.size() > 120) out.resize(120);
    return out;
}

namespace {

// The stem of `work` from its first count-in click minus the pre-roll to its
// end plus a second, from the export's click track of that work alone.
ClickStem render_stem(const SessionPack& pack, const Work& work, int rate, double preroll_s) {
    // The window starts at the first count-in click, or the work's start, less the pre-roll. It is
    // negative when that point lies closer to zero than the pre-roll.
    const double first_s = first_count_in_click_s(work).value_or(work.start_time_s) - preroll_s;
    const double end_s = work.end_time_s() + 1.0;
    ClickStem stem;
    stem.sample_rate = rate;
    // Turns times into sample indices by truncating toward zero: 10.5 s at 48000 Hz gives 504000.
    stem.first_sample = static_cast<int64_t>(std::trunc(first_s * rate));
    const int64_t end_sample = static_cast<int64_t>(std::trunc(end_s * rate));
    Beatmap alone;
    // The beatmap holds this work alone, so no click of another work lands in the stem.
    alone.works.push_back(work);
    ClickWindow window;
    window.sample_rate = rate;
    window.first_sample = stem.first_sample;
    // A window that ends before it starts renders zero frames instead of a negative count.
    window.frame_count = std::max<int64_t>(0, end_sample - stem.first_sample);
    window.clip_at_video_start = false;
    const StereoTrack track = render_click_window(alone, window, pack.audio_params);
    stem.samples.resize(static_cast<size_t>(track.frame_count()));
    // The track is interleaved stereo; taking index 2*i keeps the first channel of each frame as
    // the mono stem.
    for (size_t i = 0; i < stem.samples.size(); ++i) stem.samples[i] = track.samples[2 * i];
    const double first_display_s =
        static_cast<double>(stem.first_sample) / rate + pack.timecode_offset_s;
    // The time reference is the stem's first sample on the display timeline, offset included, so
    // the file sits at its timecode.
    stem.time_reference = time_reference_samples(first_display_s, rate);
    // The name holds only the compact timecode here; click_stems adds the cue and the suffix.
    stem.name = compact_timecode(first_display_s, pack.timecode);
    return stem;
}

}  // namespace

std::vector<ClickStem> click_stems(const SessionPack& pack, const PackCue& cue, int sample_rate,
                                   double preroll_s) {
    std::vector<ClickStem> stems;
    // Unanalysed cues give no stems.
    if (!cue.work) return stems;
    const std::string base = file_name_part(cue.cue);
    ClickStem main = render_stem(pack, *cue.work, sample_rate, preroll_s);
    main.name = base + "_click_" + main.name + ".wav";
    stems.push_back(std::move(main));
    const std::vector<Bar>& bars = cue.work->bars;
    for (size_t b = 0; b < bars.size(); ++b) {
        for (const MarkerEntry& marker : bars[b].markers) {
            // Only markers whose text starts with "Pickup" count, and only in bars with beats,
            // because the restart begins at the bar's first beat.
            if (marker.text.rfind("Pickup", 0) != 0 || bars[b].beats.empty()) continue;
            // The restart: the cue's count-in in this bar's meter and tempo, then the rest.
            Work pickup = *cue.work;
            // The copy keeps the work's other fields but starts at this bar in its meter, so
            // render_stem places the count-in before it. Its duration is set so it ends where the
            // original ends.
            pickup.bars.assign(bars.begin() + static_cast<std::ptrdiff_t>(b), bars.end());
            pickup.time_signature = bars[b].time_signature;
            pickup.start_time_s = bars[b].beats.front().time_s;
            pickup.duration_seconds = cue.work->end_time_s() - pickup.start_time_s;
            ClickStem stem = render_stem(pack, pickup, sample_rate, preroll_s);
            stem.name = base + "_click_pickup_b" + std::to_string(bars[b].bar_number) + "_" +
                        stem.name + ".wav";
            stems.push_back(std::move(stem));
            // Stops after the first Pickup marker of the bar.
            break;  // one restart per bar
        }
    }
    return stems;
}

int32_t quantized_sample(float value, StemFormat format) {
    // Clamps samples to -1..1 before scaling. Full scale is 32767 for 16 bit and 8388607 for 24
    // bit, so -1.0 gives -32767 and -8388607.
    const double v = std::clamp(static_cast<double>(value), -1.0, 1.0);
    switch (format) {
        case StemFormat::pcm16:
            return static_cast<int32_t>(std::lround(v * 32767.0));
        case StemFormat::pcm24:
            return static_cast<int32_t>(std::lround(v * 8388607.0));
        // The float format returns the bits of the input value itself, not the clamped copy, for
        // writing as one 32-bit little-endian word.
        case StemFormat::float32: {
            int32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            return bits;
        }
    }
    // Reached only for a value outside the listed enumerators.
    return 0;
}

namespace {

void put_le(std::string& out, uint64_t v, int bytes) {
    // Writes the least significant byte first, using only the low `bytes` bytes of v: put_le(out,
    // 0x1234, 2) appends 0x34, then 0x12.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_fixed(std::string& out, const std::string& text, size_t size) {
    // Cuts text longer than the field and pads shorter text with NUL bytes, as the fixed-width
    // bext fields need.
    std::string field = text.substr(0, size);
    field.resize(size, '\0');
    out += field;
}

}  // namespace

std::string broadcast_wav(const std::vector<float>& samples, int sample_rate, StemFormat format,
                          int64_t time_reference, const std::string& description) {
    // Any format other than 16 or 24 bit is written as 32-bit float.
    const int bits = format == StemFormat::pcm16 ? 16 : format == StemFormat::pcm24 ? 24 : 32;
    const int bytes_per_sample = bits / 8;
    const bool is_float = format == StemFormat::float32;

    std::string bext;
    // The bext fields in order are description (256 bytes), originator (32), originator reference
    // (32, empty), then origination date (10) and time (8) in local time.
    put_fixed(bext, description, 256);
    put_fixed(bext, "Tactline", 32);
    put_fixed(bext, "", 32);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16], clock[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    put_fixed(bext, date, 10);
    put_fixed(bext, clock, 8);
    // Stores the 64-bit time reference in samples as its low 32 bits, then its high 32 bits.
    put_le(bext, static_cast<uint64_t>(time_reference) & 0xFFFFFFFFu, 4);
    put_le(bext, static_cast<uint64_t>(time_reference) >> 32, 4);
    put_le(bext, 1, 2);           // version
    bext.append(64 + 190, '\0');  // UMID, then reserved (loudness fields zero)
    // The coding history line is padded to an even length so the bext chunk size stays even.
    std::string history = format_text("A=PCM,F=%d,W=%d,M=mono,T=Tactline\r\n", sample_rate, bits);
    if (history.size() % 2) history += '\0';
    bext += history;

    // Sample count times bytes per sample: 3 samples of 24 bit give 9 data bytes.
    const uint64_t data_bytes = samples.size() * static_cast<uint64_t>(bytes_per_sample);
    std::string fmt;
    // Format tag 1 is integer PCM and 3 is IEEE float. It is followed by one channel, the sample
    // rate, bytes per second (rate times bytes per sample) and a block align of one sample.
    put_le(fmt, is_float ? 3 : 1, 2);
    put_le(fmt, 1, 2);
    put_le(fmt, static_cast<uint64_t>(sample_rate), 4);
    put_le(fmt, static_cast<uint64_t>(sample_rate) * bytes_per_sample, 4);
    put_le(fmt, static_cast<uint64_t>(bytes_per_sample), 2);
    put_le(fmt, static_cast<uint64_t>(bits), 2);
    if (is_float) put_le(fmt, 0, 2);  // cbSize: non-PCM formats carry it

    std::string out = "RIFF";
    // Counts "WAVE", each chunk's 8-byte header and body, the 12-byte fact chunk for float, and
    // one pad byte after odd data. For 9 data bytes the data part counts 8 + 9 + 1.
    const uint64_t riff_size = 4 + (8 + bext.size()) + (8 + fmt.size()) + (is_float ? 12 : 0) +
                               (8 + data_bytes + (data_bytes % 2));
    put_le(out, riff_size, 4);
    out += "WAVE";
    out += "bext";
    // Chunk sizes are written in 4 bytes, so only the low 32 bits of each size are kept.
    put_le(out, bext.size(), 4);
    out += bext;
    out += "fmt ";
    put_le(out, fmt.size(), 4);
    out += fmt;
    if (is_float) {
        // The fact chunk holds the sample count and is written for the float format only.
        out += "fact";
        put_le(out, 4, 4);
        put_le(out, samples.size(), 4);
    }
    out += "data";
    put_le(out, data_bytes, 4);
    out.reserve(out.size() + data_bytes + 1);
    for (float s : samples) {
        // The cast keeps two's complement, so writing the low 3 bytes of -8388607 (0xFF800001)
        // gives 0x01, 0x00, 0x80.
        put_le(out, static_cast<uint32_t>(quantized_sample(s, format)), bytes_per_sample);
    }
    // The pad byte follows odd-sized data and is not counted in the data chunk's size.
    if (data_bytes % 2) out += '\0';
    return out;
}

// ---- Tempo map --------------------------------------------------------------

namespace {

// MIDI Time Code's rate codes: 24 (and 23.976), 25, 29.97 drop-frame, 30 (and 29.97).
int smpte_rate_code(const TimecodeFormat& format) {
    // A pulled-down rate uses its nominal rate, so 23.976 counts as 24; other rates are rounded to
    // the nearest whole number.
    const int nominal = format.pulled_down() ? format.nominal_fps()
                                             : static_cast<int>(std::lround(format.frame_rate));
    // Checks drop-frame first, which gives code 2. After that, rates of 24 and below give 0, 25
    // gives 1, and every other rate gives 3.
    if (format.drops()) return 2;
    if (nominal <= 24) return 0;
    if (nominal == 25) return 1;
    return 3;
}

}  // namespace

std::vector<uint8_t> tempo_map_midi(const SessionPack& pack, const PackCue& cue) {
    // A cue without a work or an inspector gives no bytes.
    if (!cue.work || !cue.inspector) return {};
    const MidiInspector& source = *cue.inspector;
    struct Timed {
        int64_t tick;
        // order breaks ties on one tick: track name 0, SMPTE offset 1, tempo 2, meter 3, cue
        // marker 4, Downbeat 5, hits 6.
        int order;
        MidiEvent event;
    };
    std::vector<Timed> events;
    events.push_back({0, 0, make_meta(0, meta::TRACK_NAME, utf8_to_latin1(cue.cue))});

    // Tick 0 of the file on the timeline: the work's first beat less its own time in the file.
    const Work& work = *cue.work;
    int64_t first_tick = 0;
    double first_beat_s = work.start_time_s;
    if (!work.bars.empty() && !work.bars.front().beats.empty()) {
        first_tick = work.bars.front().beats.front().tick;
        first_beat_s = work.bars.front().beats.front().time_s;
    }
    // Finds where tick 0 falls on the display timeline. A first beat at 100 s on the timeline and
    // 2 s into the file, with a 3600 s offset, gives 3698 s; anything before 0 is held at 0.
    const double zero_display_s =
        std::max(0.0, first_beat_s - source._tick_to_seconds(first_tick) + pack.timecode_offset_s);
    const std::string label = seconds_to_smpte(zero_display_s, pack.timecode);
    int hh = 0, mm = 0, ss = 0, ff = 0, sub = 0;
    std::string fields = label;
    // Drop-frame labels use ';', which becomes ':' so one scan format fits both. A label without a
    // subframe part leaves sub at 0.
    std::replace(fields.begin(), fields.end(), ';', ':');
    std::sscanf(fields.c_str(), "%d:%d:%d:%d.%d", &hh, &mm, &ss, &ff, &sub);
    // Converts subframes into hundredths of a frame, the unit of the offset event's last byte.
    const int hundredths = sub * 100 / subframes_per_frame;
    // Meta event 0x54 is the SMPTE offset. Its first byte holds the rate code in bits 5 and 6 and
    // the hours in its low 5 bits, followed by minutes, seconds, frames and hundredths.
    events.push_back(
        {0, 1,
         make_meta(0, 0x54,
                   {static_cast<uint8_t>((smpte_rate_code(pack.timecode) << 5) | (hh & 0x1F)),
                    static_cast<uint8_t>(mm), static_cast<uint8_t>(ss), static_cast<uint8_t>(ff),
                    static_cast<uint8_t>(hundredths)})});
    // Tempi and meters as the file stores them (the analysis adds a default
    // tempo the file may not have, and keeps no meter's click bytes).
    int64_t end_tick = source.final_music_tick;
    // Rereads the source file to take its tempo and time-signature events with their original
    // bytes, merged from all tracks at absolute ticks.
    if (const std::optional<MidiFile> file = read_midi_file(source.ruta_archivo)) {
        for (const MergedEvent& merged : merge_tracks(*file)) {
            const MidiEvent& event = *merged.event;
            if (event.is_meta(meta::SET_TEMPO) || event.is_meta(meta::TIME_SIGNATURE)) {
                events.push_back({merged.tick, event.is_meta(meta::SET_TEMPO) ? 2 : 3,
                                  make_meta(0, event.meta_type, event.data)});
            }
        }
    } else {
        // Without the file, the analysis's tempo map is used from its second entry on, and meters
        // are rebuilt from numerator and denominator.
        for (size_t i = 1; i < source.tempo_map.size(); ++i) {
            const TempoEntry& tempo = source.tempo_map[i];
            events.push_back({tempo.tick, 2, make_tempo(0, static_cast<uint32_t>(tempo.tempo))});
        }
        for (const TimeSignatureEvent& ts : source.time_signature_events) {
            events.push_back({ts.tick, 3, make_time_signature(0, ts.numerator, ts.denominator)});
        }
    }
    // The cue marker sits at tick 0 and the Downbeat marker at the work's first beat tick.
    events.push_back({0, 4, make_marker(0, latin1_text_of(cue.cue))});
    events.push_back({first_tick, 5, make_marker(0, "Downbeat")});
    for (const PackHit& hit : cue.hits) {
        // Each hit uses the tick that fill_cue_columns found for its marker event.
        events.push_back({hit.tick, 6, make_marker(0, latin1_text_of(hit.label))});
    }
    // Sorting by tick, then order, lets each delta be the difference of consecutive ticks.
    // stable_sort keeps the file's order among events of one tick and kind.
    std::stable_sort(events.begin(), events.end(), [](const Timed& a, const Timed& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    MidiFile file;
    file.format = 1;
    // Keeps the source's division, so ticks copied from the file keep their meaning.
    file.division = static_cast<int>(source.ticks_per_beat);
    MidiTrack track;
    // previous ends at the last event's tick. The end-of-track delta, max(0, end_tick - previous),
    // puts the end at the music's last tick and is never negative.
    int64_t previous = 0;
    for (Timed& timed : events) {
        timed.event.delta = timed.tick - previous;
        previous = timed.tick;
        track.events.push_back(std::move(timed.event));
    }
    // The map lasts as long as the music.
    track.events.push_back(make_end_of_track(std::max<int64_t>(0, end_tick - previous)));
    file.tracks.push_back(std::move(track));
    return encode_midi(file);
}

// ---- The pack ---------------------------------------------------------------

namespace {

// Our own folder beside the output, removed unless it was renamed into place.
class TemporaryFolder {
public:
    // mkdtemp fills in the XXXXXX and creates the folder in the output's parent, so the later
    // rename stays on one file system. On failure path_ stays empty and errno holds the reason.
    explicit TemporaryFolder(const fs::path& beside) {
        std::string pattern = (beside.parent_path() / (std::string(TEMPORARY_PREFIX) + "pack-" +
                                                       std::to_string(::getpid()) + "-XXXXXX"))
                                  .string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    // Removes the folder and everything in it unless release() was called; errors are ignored.
    ~TemporaryFolder() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }
    // Called after a plain rename, once the folder has become the output and must not be removed.
    void release() { path_.clear(); }

private:
    fs::path path_;
};

bool folder_is_empty(const fs::path& dir) {
    std::error_code ec;
    return fs::directory_iterator(dir, ec) == fs::directory_iterator();
}

void sync_path(const fs::path& path) {
    // fsync on the directory makes its entries durable; a folder that cannot be opened is skipped.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

SessionPackResult write_session_pack(const SessionPack& pack, const fs::path& out_dir,
                                     const SessionPackOptions& options) {
    SessionPackResult result;
    auto progress = [&options](const std::string& what, int percent) {
        if (options.progress) options.progress(what, percent);
    };
    std::error_code ec;
    // A trailing separator leaves an empty filename, so the parent component is the output:
    // "/a/pack/" and "/a/pack" name the same folder.
    const fs::path target = fs::absolute(out_dir, ec).lexically_normal();
    const fs::path out = target.has_filename() ? target : target.parent_path();
    // symlink_status does not follow a link, so a link at the output path counts as existing but
    // not as a folder.
    const bool exists = fs::exists(fs::symlink_status(out, ec));
    if (exists && !fs::is_directory(fs::symlink_status(out, ec))) {
        result.error = "'" + out.string() + "' exists and is not a folder";
        return result;
    }
    if (!pack.project_dir.empty()) {
        const fs::path resolved = fs::weakly_canonical(out, ec);
        // Both paths are resolved, and the project lies inside the output when its relative path
        // does not start with "..". Output /a with project /a/b gives "b"; an output equal to the
        // project gives ".".
        const fs::path relative = pack.project_dir.lexically_relative(resolved);
        if (!relative.empty() && *relative.begin() != "..") {
            result.error = "the folder '" + out.string() +
                           "' holds the project; choose another folder for the pack";
            return result;
        }
    }
    // A non-empty folder is replaced only with force.
    if (exists && !folder_is_empty(out) && !options.force) {
        result.error = "the folder '" + out.string() + "' is not empty (use --force to replace it)";
        return result;
    }
    // The parent must exist, because the temporary folder is created in it.
    if (!fs::is_directory(out.parent_path(), ec)) {
        result.error = "no such folder: '" + out.parent_path().string() + "'";
        return result;
    }
    TemporaryFolder temporary(out);
    if (temporary.path().empty()) {
        result.error =
            "cannot create a folder beside '" + out.string() + "': " + std::strerror(errno);
        return result;
    }
    const fs::path tmp = temporary.path();

    // Writes each file atomically inside the temporary folder and records its relative path. A
    // failure throws, and the catch below turns it into result.error.
    auto write = [&](const std::string& relative, std::string_view bytes) {
        std::string error;
        if (!write_file_atomic(tmp / relative, bytes, &error)) {
            throw std::runtime_error("cannot write " + relative + ": " + error);
        }
        result.written.push_back(relative);
    };
    try {
        int stem_count = 0;
        // Only analysed cues get stems, so the progress steps count only those.
        for (const PackCue& cue : pack.cues) stem_count += cue.analysed ? 1 : 0;
        if (options.csv) {
            progress("cuesheet.csv", 0);
            write("cuesheet.csv", cuesheet_csv(pack));
            write("hits.csv", hits_csv(pack));
        }
        // Built even when HTML is not requested, because PDF rendering takes the same markup.
        const std::string html = cuesheet_html(pack);
        if (options.html) {
            progress("cuesheet.html", 2);
            write("cuesheet.html", html);
        }
        // PDF output needs both the option and a renderer, and the renderer writes the file
        // itself.
        if (options.pdf && options.render_pdf) {
            progress("cuesheet.pdf", 4);
            std::string error;
            if (!options.render_pdf(html, tmp / "cuesheet.pdf", &error)) {
                throw std::runtime_error("cannot write cuesheet.pdf: " + error);
            }
            result.written.push_back("cuesheet.pdf");
        }
        fs::create_directory(tmp / "stems");
        fs::create_directory(tmp / "midi");
        std::set<std::string> names;
        // Keeps names unique across the whole pack: a second "1M1_tempo.mid" becomes
        // "1M1_tempo_2.mid" and a third "1M1_tempo_3.mid", with the number placed before the last
        // extension.
        auto unique_name = [&names](std::string name) {
            const std::string stem = name.substr(0, name.rfind('.'));
            const std::string ext = name.substr(name.rfind('.'));
            for (int n = 2; names.count(name); ++n) name = stem + "_" + std::to_string(n) + ext;
            names.insert(name);
            return name;
        };
        int done = 0;
        for (const PackCue& cue : pack.cues) {
            if (!cue.analysed) {
                result.not_analysed.push_back(cue.cue);
                continue;
            }
            // Stems take 5 to 100 percent: with 4 analysed cues, the third (done = 2) reports 5 +
            // 95 * 2 / 4 = 52.
            progress("stems for " + cue.cue, 5 + 95 * done / std::max(1, stem_count));
            for (const ClickStem& stem :
                 click_stems(pack, cue, options.stem_rate, options.preroll_s)) {
                write("stems/" + unique_name(stem.name),
                      broadcast_wav(stem.samples, stem.sample_rate, options.stem_format,
                                    stem.time_reference, cue.cue + " click"));
            }
            const std::vector<uint8_t> midi = tempo_map_midi(pack, cue);
            write("midi/" + unique_name(file_name_part(cue.cue) + "_tempo.mid"),
                  std::string_view(reinterpret_cast<const char*>(midi.data()), midi.size()));
            ++done;
        }
    } catch (const std::exception& e) {
        // Returning here leaves the output untouched; the temporary folder's destructor removes
        // what was written.
        result.error = e.what();
        return result;
    }
    // Flushes the folders before the move so the output holds complete entries.
    sync_path(tmp / "stems");
    sync_path(tmp / "midi");
    sync_path(tmp);

    // Into place in one step: over a missing or empty folder by a rename, over
    // a full one (--force) by exchanging the two and removing the old one.
    if (::rename(tmp.c_str(), out.c_str()) != 0) {
        // rename replaces a missing or empty folder; for a non-empty one it fails with ENOTEMPTY
        // or EEXIST. In that case RENAME_EXCHANGE swaps the two paths in one step. Any other
        // error, or a failed exchange, is reported with errno.
        if (!(errno == ENOTEMPTY || errno == EEXIST) ||
            ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, out.c_str(), RENAME_EXCHANGE) != 0) {
            result.error =
                "cannot move the pack into '" + out.string() + "': " + std::strerror(errno);
            return result;
        }
        // `tmp` now holds the old content; the temporary folder removes it.
    } else {
        // The temporary path is now the output, so the destructor must not remove it.
        temporary.release();
    }
    // Syncing the parent makes the rename itself durable.
    sync_path(out.parent_path());
    progress("done", 100);
    result.ok = true;
    return result;
}

}  // namespace tactline
