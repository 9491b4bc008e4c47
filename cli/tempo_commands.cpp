// `find-tempo`: which steady tempo from a downbeat lands the most hits on main
// beats, before a cue is written.
#include <cmath>
#include <cstdio>
#include <string>

#include "cli/registry.h"
#include "model/json_io.h"
#include "model/tempo_finder.h"
#include "model/text_utils.h"

namespace tactline::cli {

namespace {

const char* const FIND_TEMPO_USAGE =
    "find-tempo --start TC --meter N/D (--hits TC,TC,... | --hits-file FILE) [--min 60] "
    "[--max 180] [--step 0.01|eighth] [--fps R] [--counting label|real_time] [--drop-frame] "
    "[--limit 20]";

// Rounds to the nearest multiple of unit: rounded(120.12345, 0.001) gives 120.123, up to
// floating-point error.
double rounded(double value, double unit) { return std::round(value / unit) * unit; }

void read_meter(const std::string& text, TempoSearch& search) {
    const auto parts = split_text(text, '/');
    // Text with no slash or with two slashes, such as "44" or "4/4/4", splits into other than two
    // parts and leaves both numbers empty.
    const auto num = parts.size() == 2 ? parse_whole_number(parts[0]) : std::nullopt;
    const auto den = parts.size() == 2 ? parse_whole_number(parts[1]) : std::nullopt;
    // Numerators 1 to 99 and denominators 1 to 64 are accepted; "0/4" or "7/128" is a usage error.
    if (!num || !den || *num < 1 || *num > 99 || *den < 1 || *den > 64) {
        throw UsageError("--meter must be N/D, got '" + text + "'");
    }
    search.numerator = static_cast<int>(*num);
    search.denominator = static_cast<int>(*den);
}

ojson candidate_json(const TempoCandidate& row, const TimecodeFormat& format) {
    ojson j = ojson::object();
    // Tempi are rounded to 0.001 BPM and the mean offset to 0.01 frames, which keeps the printed
    // JSON short.
    j["bpm"] = rounded(row.bpm, 0.001);
    j["quarter_bpm"] = rounded(row.quarter_bpm, 0.001);
    j["click"] = frame_click_text(row.click);
    j["hits"] = row.hits;
    j["near"] = row.near;
    j["mean_frames_off"] = rounded(row.mean_frames_off, 0.01);
    ojson fits = ojson::array();
    for (const HitFit& fit : row.fits) {
        ojson f = ojson::object();
        // Each hit's time is printed as whole-frame timecode in the same format that --start and
        // the hits were read in.
        f["tc"] = smpte_whole_frames(fit.time_s, format);
        f["frames_off"] = fit.frames_off;
        f["bar"] = fit.bar;
        f["beat"] = fit.beat;
        f["class"] = fit.hit_class;
        fits.push_back(std::move(f));
    }
    j["per_hit"] = std::move(fits);
    return j;
}

int cmd_find_tempo(Args& args) {
    const auto start = args.take_option("--start");
    const auto meter = args.take_option("--meter");
    const auto hits = args.take_option("--hits");
    const auto hits_file = args.take_option("--hits-file");
    const auto min_text = args.take_option("--min");
    const auto max_text = args.take_option("--max");
    const auto step = args.take_option("--step");
    const auto fps_text = args.take_option("--fps");
    const auto limit_text = args.take_option("--limit");
    TempoSearch search;
    // The frame rate is read before anything else, because the timecode format built from it is
    // needed to read --start and every hit; it defaults to 24.
    search.fps = fps_text ? parse_real(*fps_text, "--fps") : 24.0;
    const TimecodeFormat format =
        timecode_format_option(args, search.fps, TimecodeCounting::real_time);
    // find-tempo takes no positional arguments.
    args.positionals(0, FIND_TEMPO_USAGE);
    // --start and --meter are both required, and so is at least one of --hits and --hits-file.
    if (!start || !meter || (!hits && !hits_file)) {
        throw UsageError(std::string("usage: ") + FIND_TEMPO_USAGE);
    }
    // The start text is checked against the format before it is converted, so a malformed timecode
    // is reported as a usage error instead of being converted.
    if (auto error = timecode_text_error(*start, format, "--start")) throw UsageError(*error);
    search.start_s = smpte_to_seconds(*start, format);
    read_meter(*meter, search);
    if (min_text) search.min_bpm = parse_real(*min_text, "--min");
    if (max_text) search.max_bpm = parse_real(*max_text, "--max");
    // "eighth" selects frame-based steps and leaves step_bpm unchanged; any other text must parse
    // as a number.
    if (step && *step == "eighth") {
        search.eighth_frame_steps = true;
    } else if (step) {
        search.step_bpm = parse_real(*step, "--step");
    }
    // Defaults to 20 rows; the error text reads 0 as all rows.
    const long long limit = limit_text ? parse_integer(*limit_text, "--limit") : 20;
    if (limit < 0) throw UsageError("--limit must be 0 (all) or more");

    // Both sources may be given: typed hits come first and file hits are appended. A bad typed
    // list is a usage error, while a bad file is an input error.
    if (hits) {
        HitList typed = parse_hit_timecodes(*hits, format);
        if (!typed.error.empty()) throw UsageError("--hits: " + typed.error);
        search.hits_s = std::move(typed.times_s);
    }
    if (hits_file) {
        HitList filed = read_hit_timecodes(*hits_file, format);
        if (!filed.error.empty()) throw InputError(filed.error);
        search.hits_s.insert(search.hits_s.end(), filed.times_s.begin(), filed.times_s.end());
    }
    // The whole search is checked only after both hit sources are merged.
    if (auto problem = tempo_search_problem(search)) throw InputError(*problem);

    ojson doc = ojson::object();
    doc["start"] = *start;
    doc["meter"] = *meter;
    doc["fps"] = search.fps;
    // The step is printed as the text "eighth" or as the numeric BPM step.
    doc["step"] = search.eighth_frame_steps ? ojson("eighth") : ojson(search.step_bpm);
    ojson rows = ojson::array();
    // The cast to size_t comes after the negative check, so the value cannot wrap.
    for (const TempoCandidate& row : find_tempo(search, static_cast<size_t>(limit))) {
        rows.push_back(candidate_json(row, format));
    }
    doc["candidates"] = std::move(rows);
    const std::string text = dump_json(doc);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return EXIT_OK;
}

const CommandRegistrar find_tempo_command(
    "find-tempo", FIND_TEMPO_USAGE, cmd_find_tempo,
    "Lists steady tempi from a downbeat, best first: the most hits within half a frame of a main "
    "beat, then the most within 2 frames, then the smallest mean distance; each with its "
    "frame-click and every hit's frames off its nearest main beat.");

}  // namespace

}  // namespace tactline::cli
