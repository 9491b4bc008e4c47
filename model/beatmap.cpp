/*
 * Looks up the bar and beat in force at a time, flattens a work's beats, and converts the beatmap
 * record to and from ordered JSON. The writers emit keys in a fixed order and leave out empty
 * markers, empty tempo changes and, for an unplaced work, every placement key. The readers mirror
 * this, so a work read back is placed exactly when start_time_s was written. The readers throw on
 * a missing or mistyped required key, and only work_from_json and beatmap_from_json catch that,
 * turning it into nullopt.
 */
#include "model/beatmap.h"

#include "model/click_modes.h"
#include "model/limits.h"

namespace tactline {

// Walks the bars backwards so the first hit is the latest bar already begun, which relies on the
// bars being in time order. With bars whose first beats are at 0, 2 and 4 s, a time of 3 returns
// the bar at 2, 9 returns the bar at 4, and -1 returns null.
const Bar* find_current_bar(double elapsed_time, const std::vector<Bar>& bars) {
    for (auto it = bars.rbegin(); it != bars.rend(); ++it) {
        // A bar with no beats has no start time and is never the current bar.
        if (it->beats.empty()) continue;
        if (it->beats.front().time_s <= elapsed_time) return &*it;
    }
    return nullptr;
}

const Beat* find_current_beat(double elapsed_time, const Bar* bar) {
    if (!bar) return nullptr;
    // The same backward scan within one bar: beats at 0, 0.5 and 1.0 s with a time of 0.7 give the
    // beat at 0.5.
    for (auto it = bar->beats.rbegin(); it != bar->beats.rend(); ++it) {
        if (it->time_s <= elapsed_time) return &*it;
    }
    return nullptr;
}

std::vector<Beat> get_flat_beat_list(const Work* work) {
    std::vector<Beat> beats;
    if (!work) return beats;
    // Beats are copied into the result, not referenced.
    for (const Bar& bar : work->bars) beats.insert(beats.end(), bar.beats.begin(), bar.beats.end());
    return beats;
}

const Beat* last_beat(const Work* work) {
    if (!work) return nullptr;
    // Empty trailing bars are skipped, so the last beat comes from the last bar that has any.
    for (auto bar = work->bars.rbegin(); bar != work->bars.rend(); ++bar) {
        if (!bar->beats.empty()) return &bar->beats.back();
    }
    return nullptr;
}

ojson to_json(const MarkerEntry& m) {
    ojson j;
    j["text"] = m.text;
    j["time_s"] = m.time_s;
    j["beat_in_bar"] = m.beat_in_bar;
    return j;
}

ojson to_json(const TempoChange& t) {
    ojson j;
    j["bpm"] = t.bpm;
    j["time_s"] = t.time_s;
    j["beat_in_bar"] = t.beat_in_bar;
    j["tick"] = t.tick;
    return j;
}

ojson to_json(const Beat& b) {
    ojson j;
    j["beat_in_bar"] = b.beat_in_bar;
    j["time_s"] = b.time_s;
    j["is_main_beat"] = b.is_main_beat;
    j["display_beat_in_bar"] = b.display_beat_in_bar;
    j["is_subdivision_beat"] = b.is_subdivision_beat;
    j["bar_number"] = b.bar_number;
    j["tick"] = b.tick;
    return j;
}

namespace {

template <typename T>
ojson list_json(const std::vector<T>& items) {
    ojson arr = ojson::array();
    for (const auto& item : items) arr.push_back(to_json(item));
    return arr;
}

}  // namespace

ojson to_json(const Bar& b) {
    ojson j;
    j["bar_number"] = b.bar_number;
    j["time_signature"] = {b.time_signature[0], b.time_signature[1]};
    j["beats"] = list_json(b.beats);
    if (!b.markers.empty()) j["markers"] = list_json(b.markers);
    if (!b.tempo_changes.empty()) j["tempo_changes"] = list_json(b.tempo_changes);
    return j;
}

ojson to_json(const Work& w) {
    ojson j;
    j["work_title"] = w.work_title;
    j["time_signature"] = {w.time_signature[0], w.time_signature[1]};
    j["duration_seconds"] = w.duration_seconds;
    j["bars"] = list_json(w.bars);
    // Placement keys go out only for a placed work; work_from treats the presence of start_time_s
    // as placed, so the two stay in step.
    if (w.placed) {
        j["start_time_s"] = w.start_time_s;
        j["count_in_bars"] = w.count_in_bars;
        j["enable_subdivisions"] = w.enable_subdivisions;
        // A click_patterns value that is not an object is written as an empty object.
        j["click_patterns"] = w.click_patterns.is_object() ? w.click_patterns : ojson::object();
        // Written only when it differs from the default, as older records lack it.
        if (w.click_mode != ClickMode::audio) j["click_mode"] = click_mode_name(w.click_mode);
        j["is_overlapped"] = w.is_overlapped;
    }
    return j;
}

TimecodeFormat beatmap_timecode_format(const Beatmap& beatmap, double frame_rate) {
    // A frame rate of zero or below means the record's own rate, so the default argument of 0
    // picks it.
    return TimecodeFormat{frame_rate > 0.0 ? frame_rate : beatmap.frame_rate,
                          beatmap.timecode_counting, beatmap.drop_frame};
}

ojson to_json(const Beatmap& bm) {
    ojson j;
    j["frame_rate"] = bm.frame_rate;
    // Real-time records keep the form they always had.
    if (bm.timecode_counting == TimecodeCounting::label) {
        j["timecode_counting"] = timecode_counting_name(bm.timecode_counting);
        j["drop_frame"] = bm.drop_frame;
    }
    j["works"] = list_json(bm.works);
    return j;
}

namespace {

// Reads the JSON forms written above; throws nlohmann's type errors, which
// the public readers turn into nullopt.
TimeSignature ts_from(const ojson& j) { return {j.at(0).get<int>(), j.at(1).get<int>()}; }

// The first four keys are required. A record without the others gets is_subdivision_beat as the
// opposite of is_main_beat, bar 1 and tick 0.
Beat beat_from(const ojson& j) {
    Beat b;
    b.beat_in_bar = j.at("beat_in_bar").get<int>();
    b.time_s = j.at("time_s").get<double>();
    b.is_main_beat = j.at("is_main_beat").get<bool>();
    b.display_beat_in_bar = j.at("display_beat_in_bar").get<int>();
    b.is_subdivision_beat = j.value("is_subdivision_beat", !b.is_main_beat);
    b.bar_number = j.value("bar_number", 1);
    b.tick = j.value("tick", int64_t{0});
    return b;
}

Bar bar_from(const ojson& j) {
    Bar bar;
    bar.bar_number = j.at("bar_number").get<int>();
    bar.time_signature = ts_from(j.at("time_signature"));
    for (const auto& b : j.at("beats")) bar.beats.push_back(beat_from(b));
    if (j.contains("markers")) {
        for (const auto& m : j["markers"]) {
            // Unlike beats, every marker and tempo-change key is required, and one missing key
            // fails the whole read.
            bar.markers.push_back({m.at("text").get<std::string>(), m.at("time_s").get<double>(),
                                   m.at("beat_in_bar").get<int>()});
        }
    }
    if (j.contains("tempo_changes")) {
        for (const auto& t : j["tempo_changes"]) {
            bar.tempo_changes.push_back({t.at("bpm").get<double>(), t.at("time_s").get<double>(),
                                         t.at("beat_in_bar").get<int>(),
                                         t.at("tick").get<int64_t>()});
        }
    }
    return bar;
}

Work work_from(const ojson& j) {
    Work w;
    w.work_title = j.at("work_title").get<std::string>();
    w.time_signature = ts_from(j.at("time_signature"));
    w.duration_seconds = j.at("duration_seconds").get<double>();
    for (const auto& b : j.at("bars")) w.bars.push_back(bar_from(b));
    if (j.contains("start_time_s")) {
        w.placed = true;
        w.start_time_s = j["start_time_s"].get<double>();
        w.count_in_bars = static_cast<int>(cue_count_in_bars(j));
        w.enable_subdivisions = j.value("enable_subdivisions", false);
        w.click_patterns = j.value("click_patterns", ojson::object());
        // Falls back to audio when absent or unreadable, which matches to_json leaving the key out
        // for audio.
        w.click_mode = cue_click_mode(j);
        w.is_overlapped = j.value("is_overlapped", false);
    }
    return w;
}

}  // namespace

std::optional<Work> work_from_json(const ojson& j) {
    try {
        // Any std::exception from work_from becomes nullopt, so a partly read work is never
        // returned.
        return work_from(j);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Beatmap> beatmap_from_json(const ojson& j) {
    try {
        Beatmap bm;
        bm.frame_rate = j.at("frame_rate").get<double>();
        // The frame rate is read first because the counting and drop-frame flag are taken from
        // timecode_format_of at that rate.
        const TimecodeFormat format = timecode_format_of(j, bm.frame_rate);
        bm.timecode_counting = format.counting;
        bm.drop_frame = format.drop_frame;
        // One bad work makes the whole beatmap nullopt rather than being skipped.
        for (const auto& w : j.at("works")) bm.works.push_back(work_from(w));
        return bm;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tactline
