/*
 * Keeps a project's settings record: three maps (overlay_states, animation_params, audio_params)
 * plus frame_rate and the timecode counting keys, stored in the project's cues file. Every load
 * starts from default_settings. _load_project_settings lays the file's maps over the defaults key
 * by key, or writes the defaults into the file when any map is missing. _save_project_settings
 * writes the maps into the cues data freshly read from disk, so the file's other keys are carried
 * through. The typed getters read one key with a fallback, so a missing or wrongly typed value
 * gives the fallback instead of throwing. The timecode helpers build the origin from the two
 * smpte_origin labels.
 */
#include "model/settings.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/click_modes.h"
#include "model/cue_manager.h"
#include "model/limits.h"
#include "model/log.h"
#include "model/overlay_modules.h"
#include "model/project_file.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

// A file holds settings only when all three are objects; saving writes exactly these three.
const char* const SETTINGS_MAPS[] = {"overlay_states", "animation_params", "audio_params"};

// Gives null when the settings, the map or the key is missing, or when either level is not an
// object, so each getter falls back.
const ojson* find_value(const ojson& settings, const char* map, const char* key) {
    if (!settings.is_object()) return nullptr;
    auto m = settings.find(map);
    if (m == settings.end() || !m->is_object()) return nullptr;
    auto v = m->find(key);
    return v == m->end() ? nullptr : &*v;
}

double number_or(const ojson* value, double fallback) {
    return value && value->is_number() ? value->get<double>() : fallback;
}

// A hand-edited 0 or 1 means what it says; any other type gives the fallback.
bool flag_or(const ojson* value, bool fallback) {
    if (!value) return fallback;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0.0;
    return fallback;
}

std::string directory_name(const fs::path& dir) {
    fs::path p = dir;
    // A path ending in a separator has an empty file name, so "proj/" steps up to "proj".
    if (p.filename().empty() && p.has_parent_path()) p = p.parent_path();
    return p.filename().string();
}

bool usable_frame_rate(const ojson& value) {
    // Zero, negative and non-numeric rates are all rejected.
    return value.is_number() && value.get<double>() > 0.0;
}

}  // namespace

ojson default_settings() {
    ojson overlays = ojson::object();
    // Every overlay module starts switched on, as do the three overlays that are not modules.
    for (const OverlayModule& module : OVERLAY_MODULES) overlays[module.key] = true;
    overlays["ts_streamer_punch"] = true;
    overlays["original_video_audio"] = true;
    overlays["visual_click_overlay"] = true;

    ojson anim = ojson::object();
    anim["swipe_duration"] = 4.0;
    anim["bar_width"] = 0.3;
    anim["bar_height"] = 1.4;
    anim["counter_scale"] = 4.6;
    anim["counter_pos_x"] = -0.1;
    anim["counter_pos_y"] = 0.84;
    anim["counter_color"] = "#FFFFFF";
    anim["smpte_scale"] = 2.8;
    anim["smpte_pos_x"] = -1.25;
    anim["smpte_pos_y"] = 0.84;
    // Equal origin labels leave display time and video time in step.
    anim["smpte_origin_video_time"] = "00:00:00:00";
    anim["smpte_origin_display_time"] = "00:00:00:00";
    anim["preroll_text_scale"] = 3.8;
    anim["preroll_text_pos_x"] = 1.15;
    anim["preroll_text_pos_y"] = 0.84;
    anim["preroll_text_color"] = "#FFDC64";
    anim["preroll_punch_on_downbeat_only"] = false;
    anim["title_scale"] = 2.8;
    anim["title_pos_x"] = 0.0;
    anim["title_pos_y"] = -0.85;
    anim["title_color"] = "#FFFFFF";
    anim["ts_streamer_color"] = "#3399FF";
    anim["beat_circle_radius"] = 0.7;
    anim["beat_circle_duration"] = 0.1;
    anim["use_downbeat_color"] = true;
    anim["downbeat_color"] = "#9400D3";
    anim["visual_click_pos_x"] = VISUAL_CLICK_POS_X;
    anim["visual_click_pos_y"] = VISUAL_CLICK_POS_Y;
    anim["visual_click_radius"] = VISUAL_CLICK_RADIUS;
    anim["visual_click_duration"] = VISUAL_CLICK_DURATION_S;
    anim["visual_click_downbeat_color"] = VISUAL_CLICK_DOWNBEAT_COLOR;
    anim["visual_click_beat_color"] = VISUAL_CLICK_BEAT_COLOR;

    ojson audio = ojson::object();
    audio["metronome_volume"] = 0.6;
    audio["video_volume"] = 0.7;
    audio["click_offset_ms"] = 0.0;
    audio["video_offset_ms"] = 0.0;

    ojson settings = ojson::object();
    settings["overlay_states"] = std::move(overlays);
    settings["animation_params"] = std::move(anim);
    settings["audio_params"] = std::move(audio);
    return settings;
}

bool overlay_state(const ojson& settings, const char* key, bool fallback) {
    return flag_or(find_value(settings, "overlay_states", key), fallback);
}

double anim_param(const ojson& settings, const char* key, double fallback) {
    return number_or(find_value(settings, "animation_params", key), fallback);
}

std::string anim_param_text(const ojson& settings, const char* key, const std::string& fallback) {
    const ojson* value = find_value(settings, "animation_params", key);
    // A stored non-string, such as a number, yields the fallback.
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

bool anim_param_bool(const ojson& settings, const char* key, bool fallback) {
    return flag_or(find_value(settings, "animation_params", key), fallback);
}

double audio_param(const ojson& settings, const char* key, double fallback) {
    return number_or(find_value(settings, "audio_params", key), fallback);
}

namespace {

// A missing, non-numeric, NaN or infinite value counts as 0 ms. Anything else is held within plus
// or minus the limit and returned in seconds, so -30 ms inside the limit gives -0.03 s.
double offset_s(const ojson& audio_params, const char* key, double limit_ms) {
    double ms = 0.0;
    if (audio_params.is_object()) {
        auto it = audio_params.find(key);
        if (it != audio_params.end()) ms = number_or(&*it, 0.0);
    }
    if (!std::isfinite(ms)) ms = 0.0;
    return std::clamp(ms, -limit_ms, limit_ms) / 1000.0;
}

}  // namespace

double click_offset_s(const ojson& audio_params) {
    return offset_s(audio_params, "click_offset_ms", CLICK_OFFSET_LIMIT_MS);
}

double video_offset_s(const ojson& audio_params) {
    return offset_s(audio_params, "video_offset_ms", VIDEO_OFFSET_LIMIT_MS);
}

std::optional<double> settings_frame_rate(const ojson& settings) {
    if (!settings.is_object()) return std::nullopt;
    auto it = settings.find("frame_rate");
    // Gives nullopt for a non-object record or a missing or unusable rate; a usable one still
    // passes through limited_frame_rate.
    if (it == settings.end() || !usable_frame_rate(*it)) return std::nullopt;
    return limited_frame_rate(it->get<double>());
}

namespace {

// The counting keys a stored file gives the record. A file without them was
// written before label counting existed: the record lacks them too, which
// reads as real time, and writing it back leaves the file as it was.
void take_timecode_keys(ojson& record, const ojson& data) {
    for (const char* key : {"timecode_counting", "drop_frame"}) {
        auto it = data.find(key);
        // Copied as stored, with no type check.
        if (it != data.end()) record[key] = *it;
    }
}

}  // namespace

TimecodeFormat settings_timecode_format(const ojson& settings, double fallback_rate) {
    // The fallback rate applies whenever the record's own frame_rate is missing or unusable.
    return timecode_format_of(settings, settings_frame_rate(settings).value_or(fallback_rate));
}

void _load_project_settings(ojson& record, const ojson& defaults, const fs::path& project_dir) {
    const std::string where = directory_name(project_dir) + "/" + CUES_FILENAME;
    try {
        // The record is reset to the defaults before anything is read. An exception caught below
        // then still leaves a full record, though maps may be partly merged.
        record = defaults;
        const ProjectFileRead disk = read_project_file(project_dir);
        if (disk.kind == ProjectFileRead::broken) {
            // The user's text is not replaced by an upgrade; it is fixed first.
            log("⛔ '" + where + "' cannot be read (" + disk.problem +
                "); the default settings are used and nothing is written into it.");
            // On this path nothing is saved, so the unreadable file stays untouched.
            record = merged_project_settings(defaults, load_cues(project_dir));
            return;
        }
        const ojson data = load_cues(project_dir);

        bool holds_all = true;
        for (const char* map : SETTINGS_MAPS) {
            auto it = data.find(map);
            // One missing or non-object map sends the load to the upgrade branch.
            if (it == data.end() || !it->is_object()) holds_all = false;
        }

        if (holds_all) {
            log("✅ Project-specific settings loaded from '" + where + "'.");
            for (const char* map : SETTINGS_MAPS) {
                ojson& target = record[map];
                if (!target.is_object()) target = ojson::object();
                // Stored values replace defaults in place; unknown keys follow them.
                for (const auto& [key, value] : data.at(map).items()) target[key] = value;
            }
        } else {
            log("⚠️ No project-specific settings found in '" + where +
                "'. Upgrading file with current settings.");
            // Here the record is still the plain defaults, so all three maps in the file become
            // the defaults. The file's frame_rate and counting keys survive, because the record
            // lacks them at this point.
            _save_project_settings(record, project_dir);
        }

        auto rate = data.find("frame_rate");
        if (rate != data.end()) {
            if (usable_frame_rate(*rate)) {
                // Only a usable rate is kept. Otherwise the record keeps none, and
                // settings_frame_rate falls back.
                record["frame_rate"] = *rate;
            } else {
                log("⚠️ 'frame_rate' in '" + where + "' is not a positive number (" +
                    dump_json_compact(*rate) + "); it is ignored.");
            }
        }
        take_timecode_keys(record, data);
    } catch (const std::exception& e) {
        log("❌ Loading project settings from '" + where + "' failed: " + e.what());
    }
}

ojson merged_project_settings(const ojson& defaults, const ojson& project_file) {
    // The same merge as the load, without logging or writing. A non-object file gives the
    // defaults, and a file missing any map adds no map values but can still give frame_rate and
    // the counting keys.
    ojson record = defaults;
    if (!project_file.is_object()) return record;
    bool holds_all = true;
    for (const char* map : SETTINGS_MAPS) {
        auto it = project_file.find(map);
        holds_all = holds_all && it != project_file.end() && it->is_object();
    }
    if (holds_all) {
        for (const char* map : SETTINGS_MAPS) {
            ojson& target = record[map];
            if (!target.is_object()) target = ojson::object();
            for (const auto& [key, value] : project_file.at(map).items()) target[key] = value;
        }
    }
    auto rate = project_file.find("frame_rate");
    if (rate != project_file.end() && usable_frame_rate(*rate)) record["frame_rate"] = *rate;
    take_timecode_keys(record, project_file);
    return record;
}

bool _save_project_settings(const ojson& record, const std::optional<fs::path>& project_dir) {
    // No directory means no save and no log message.
    if (!project_dir) return false;
    const std::string where = directory_name(*project_dir) + "/" + CUES_FILENAME;
    try {
        log("💾 Saving project settings to '" + where + "'...");
        ojson data = load_cues(*project_dir);
        for (const char* map : SETTINGS_MAPS) {
            auto it = record.is_object() ? record.find(map) : record.end();
            // A map missing from the record, or not an object, is stored as an empty object.
            data[map] = it != record.end() && it->is_object() ? *it : ojson::object();
        }
        if (record.is_object()) {
            auto rate = record.find("frame_rate");
            // frame_rate is written as the record holds it; only loading checks it.
            if (rate != record.end()) data["frame_rate"] = *rate;
            for (const char* key : {"timecode_counting", "drop_frame"}) {
                auto it = record.find(key);
                if (it != record.end()) data[key] = *it;
            }
        }
        return save_cues(*project_dir, data);
    } catch (const std::exception& e) {
        log("❌ Saving project settings to '" + where + "' failed: " + e.what());
        return false;
    }
}

}  // namespace tactline

namespace tactline {

TimecodeOrigin settings_timecode_origin(const ojson& settings, double fallback_rate) {
    return timecode_origin_of(settings, settings_timecode_format(settings, fallback_rate));
}

TimecodeOrigin timecode_origin_of(const ojson& settings, const TimecodeFormat& format) {
    TimecodeOrigin origin;
    // A missing or non-string label falls back to "00:00:00:00", and both labels are read in the
    // same format.
    origin.display_s = timecode_origin_seconds(
        anim_param_text(settings, "smpte_origin_display_time", "00:00:00:00"), format);
    origin.video_s = timecode_origin_seconds(
        anim_param_text(settings, "smpte_origin_video_time", "00:00:00:00"), format);
    return origin;
}

}  // namespace tactline

namespace tactline {

void take_video_start_timecode(ojson& settings, const std::string& video_timecode) {
    // A non-object record or animation map is replaced whole, so the keys set below always have a
    // place.
    if (!settings.is_object()) settings = ojson::object();
    ojson& anim = settings["animation_params"];
    if (!anim.is_object()) anim = ojson::object();
    anim["smpte_origin_video_time"] = "00:00:00:00";
    // Video time zero now shows the video's own timecode, counted by label. A ';' in that label,
    // as in "01:00:00;00", marks drop-frame counting.
    anim["smpte_origin_display_time"] = video_timecode;
    settings["timecode_counting"] = "label";
    settings["drop_frame"] = video_timecode.find(';') != std::string::npos;
}

std::optional<std::string> video_timecode_offer(const ojson& settings,
                                                const std::string& video_timecode) {
    const TimecodeFormat format = settings_timecode_format(settings);
    const std::string shown =
        smpte_whole_frames(settings_timecode_origin(settings).offset_s(), format);
    auto plain = [](std::string text) {
        for (char& c : text) {
            if (c == ';') c = ':';
        }
        return text;
    };
    // Separators are compared as ':' so that a drop-frame ';' alone does not raise an offer. An
    // offer comes only when the origin's offset, shown in whole frames, differs from the video's
    // timecode.
    if (plain(shown) == plain(video_timecode)) return std::nullopt;
    return "This video starts at " + video_timecode + "; the project's origin shows " + shown +
           " there";
}

}  // namespace tactline
