/*
 * Checks how project settings are read from and written to the project's cue file.
 * _load_project_settings merges the file's three maps over the defaults into a record. It upgrades
 * a file that lacks any of the maps but leaves an unreadable one untouched. _save_project_settings
 * writes a record's maps back while keeping every other key in its place. Accessors must return
 * their fallback for missing or wrong-typed values, and the click offset must stay within 250 ms.
 * Several tests compare exact file text or key order, so both the output formatting and the map
 * order matter.
 */
#include "model/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/cue_manager.h"
#include "support/test_support.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;
using test::LogCapture;
using test::slurp;
using test::TempDir;
using test::write_text;

// Returns the file's inode, or 0 if stat fails. Comparing inodes before and after a load shows
// whether the file was replaced.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Reads and writes the cue file directly, the writer going through dump_json so the text is
// formatted as the code under test would write it.
ojson read_cues_file(const fs::path& dir) { return ojson::parse(slurp(dir / CUES_FILENAME)); }

void write_cues_file(const fs::path& dir, const ojson& data) {
    write_text(dir / CUES_FILENAME, dump_json(data));
}

// Lists keys in iteration order, which for ojson is insertion order; the order checks below rely
// on this.
std::vector<std::string> keys_of(const ojson& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items()) keys.push_back(key);
    return keys;
}

// The whole file a new project gets: settings upgrade, then synchronisation.
const char* const NEW_PROJECT_FILE = R"({
    "frame_rate": 24.0,
    "timecode_counting": "label",
    "drop_frame": false,
    "cues": [
        {
            "file_name": "a.mid",
            "start_time_smpte": "00:00:00:00",
            "count_in_bars": 2,
            "extra_end_bars": 0,
            "enable_subdivisions": false,
            "click_patterns": {}
        },
        {
            "file_name": "b.mid",
            "start_time_smpte": "00:00:00:00",
            "count_in_bars": 2,
            "extra_end_bars": 0,
            "enable_subdivisions": false,
            "click_patterns": {}
        }
    ],
    "overlay_states": {
        "title_overlay": true,
        "preroll_yellow_bar": true,
        "preroll_green_bar": true,
        "preroll_counter": true,
        "smpte_overlay": true,
        "counter_overlay": true,
        "circle_overlay": true,
        "time_signature_overlay": true,
        "marker_overlay": true,
        "audio_metronome": true,
        "bar_swipe_overlay": true,
        "ts_streamer_punch": true,
        "original_video_audio": true,
        "visual_click_overlay": true
    },
    "animation_params": {
        "swipe_duration": 4.0,
        "bar_width": 0.3,
        "bar_height": 1.4,
        "counter_scale": 4.6,
        "counter_pos_x": -0.1,
        "counter_pos_y": 0.84,
        "counter_color": "#FFFFFF",
        "smpte_scale": 2.8,
        "smpte_pos_x": -1.25,
        "smpte_pos_y": 0.84,
        "smpte_origin_video_time": "00:00:00:00",
        "smpte_origin_display_time": "00:00:00:00",
        "preroll_text_scale": 3.8,
        "preroll_text_pos_x": 1.15,
        "preroll_text_pos_y": 0.84,
        "preroll_text_color": "#FFDC64",
        "preroll_punch_on_downbeat_only": false,
        "title_scale": 2.8,
        "title_pos_x": 0.0,
        "title_pos_y": -0.85,
        "title_color": "#FFFFFF",
        "ts_streamer_color": "#3399FF",
        "beat_circle_radius": 0.7,
        "beat_circle_duration": 0.1,
        "use_downbeat_color": true,
        "downbeat_color": "#9400D3",
        "visual_click_pos_x": 1.45,
        "visual_click_pos_y": 0.0,
        "visual_click_radius": 0.2,
        "visual_click_duration": 0.1,
        "visual_click_downbeat_color": "#FF3030",
        "visual_click_beat_color": "#FFFFFF"
    },
    "audio_params": {
        "metronome_volume": 0.6,
        "video_volume": 0.7,
        "click_offset_ms": 0.0,
        "video_offset_ms": 0.0
    }
})";

TEST(ProjectSettings, NewProject_FileHoldsFrameRateCuesAndDefaultMapsInOrder) {
    TempDir dir;
    // Two placeholder MIDI files are written b first, yet the cue list comes out in name order
    // with a default entry for each.
    write_text(dir / "b.mid", "MThd");
    write_text(dir / "a.mid", "MThd");
    const std::string name = dir.path().filename().string();
    ojson record;
    LogCapture log;

    // The order matters: the load upgrades the missing file, then synchronisation adds the cues,
    // giving the exact text of NEW_PROJECT_FILE, indentation included. The record gets the
    // defaults plus a new project's rate of 24, label counting and no drop frame.
    _load_project_settings(record, default_settings(), dir.path());
    synchronize_cues_with_directory(dir.path());

    EXPECT_EQ(slurp(dir / CUES_FILENAME), NEW_PROJECT_FILE);
    EXPECT_EQ(log.lines().at(0), "⚠️ No project-specific settings found in '" + name +
                                     "/cues.json'. Upgrading file with current settings.");
    EXPECT_EQ(log.lines().at(1), "💾 Saving project settings to '" + name + "/cues.json'...");
    ojson expected = default_settings();
    expected["frame_rate"] = 24.0;
    expected["timecode_counting"] = "label";
    expected["drop_frame"] = false;
    EXPECT_EQ(record, expected);
}

// A file holding all three maps is read without being rewritten. A stored value overwrites the
// default in the default's position. A key the defaults lack, like custom_overlay, is appended at
// the end of its map. With no frame_rate in the file the record has none, and callers fall back
// through value_or.
TEST(ProjectSettings, StoredValuesReplaceDefaultsInPlaceAndUnknownKeysFollow) {
    TempDir dir;
    ojson file = ojson::object();
    file["cues"] = ojson::array();
    file["overlay_states"] = {{"custom_overlay", false}, {"smpte_overlay", false}};
    file["animation_params"] = {{"counter_scale", 5.0}};
    file["audio_params"] = ojson::object();
    write_cues_file(dir.path(), file);
    const ino_t inode = inode_of(dir / CUES_FILENAME);
    ojson record;
    LogCapture log;

    _load_project_settings(record, default_settings(), dir.path());

    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"✅ Project-specific settings loaded from '" +
                                       dir.path().filename().string() + "/cues.json'."});
    EXPECT_EQ(inode_of(dir / CUES_FILENAME), inode);  // a complete file is not rewritten

    ojson expected = default_settings();
    expected["animation_params"]["counter_scale"] = 5.0;
    expected["overlay_states"]["smpte_overlay"] = false;
    expected["overlay_states"]["custom_overlay"] = false;
    EXPECT_EQ(record, expected);  // order-sensitive
    EXPECT_EQ(keys_of(record["overlay_states"]).back(), "custom_overlay");
    EXPECT_FALSE(record.contains("frame_rate"));
    EXPECT_EQ(settings_frame_rate(record), std::nullopt);
    EXPECT_EQ(settings_frame_rate(record).value_or(24.0), 24.0);
}

TEST(ProjectSettings, MissingMap_ReplacesAllThreeMapsAndKeepsTheRestOfTheFile) {
    struct Case {
        const char* label;
        ojson audio_params;  // null: absent
        const char* extra_line;
    };
    const Case cases[] = {
        {"no audio_params", nullptr, nullptr},
    };
    // A file missing one of the three maps has all three replaced by the defaults, even the two it
    // had. Other keys such as custom_top, the cues and frame_rate stay where they were, and the
    // record takes the defaults plus the stored rate.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ojson file = ojson::object();
        file["custom_top"] = {1, 2};
        file["frame_rate"] = 30.0;
        file["cues"] = ojson::array({default_cue_entry("a.mid")});
        file["overlay_states"] = {{"title_overlay", false}};
        file["animation_params"] = {{"counter_scale", 5.0}};
        if (!c.audio_params.is_null()) file["audio_params"] = c.audio_params;
        write_cues_file(dir.path(), file);
        ojson record;
        LogCapture log;

        _load_project_settings(record, default_settings(), dir.path());

        EXPECT_TRUE(log.contains("⚠️ No project-specific settings found in '"));
        if (c.extra_line) {
            EXPECT_TRUE(log.contains(c.extra_line)) << log.joined();
        }
        ojson expected_file = file;
        const ojson defaults = default_settings();
        for (const char* map : {"overlay_states", "animation_params", "audio_params"}) {
            expected_file[map] = defaults[map];
        }
        EXPECT_EQ(read_cues_file(dir.path()), expected_file);
        ojson expected_record = defaults;
        expected_record["frame_rate"] = 30.0;
        EXPECT_EQ(record, expected_record);
    }
}

TEST(ProjectSettings, FrameRateIsTakenAsStoredWhenItIsAPositiveNumber) {
    struct Case {
        const char* label;
        ojson stored;
        std::optional<double> record_rate;
        const char* message;
    };
    // A positive number is used as stored, with integer 24 read as 24.0. A zero is logged and
    // leaves the record without a rate. A value that is not a number makes the whole file
    // unreadable, so the record takes the missing-file rate of 24.
    const Case cases[] = {
        {"real", 29.97, 29.97, nullptr},
        {"integer", 24, 24.0, nullptr},
        {"zero", 0, std::nullopt, "'frame_rate' in '"},
        // Not a number: the file cannot be read; the rate of a missing file holds.
        {"text", "25", 24.0, "cannot be read ('frame_rate' is not a number)"},
        {"null", nullptr, 24.0, "cannot be read ('frame_rate' is not a number)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ojson file = default_settings();
        file["frame_rate"] = c.stored;
        write_cues_file(dir.path(), file);
        const std::string before = slurp(dir / CUES_FILENAME);
        ojson record;
        LogCapture log;

        _load_project_settings(record, default_settings(), dir.path());
        EXPECT_EQ(settings_frame_rate(record), c.record_rate);
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << log.joined();
        } else {
            EXPECT_FALSE(log.contains("frame_rate")) << log.joined();
        }

        // Writing the record back keeps the stored value as it was (24 stays
        // 24), or writes nothing over a file that cannot be read.
        _save_project_settings(record, dir.path());
        // The file must match its earlier text byte for byte: a stored integer 24 stays 24, a zero
        // the record lacks stays 0, and an unreadable file is not written.
        EXPECT_EQ(slurp(dir / CUES_FILENAME), before);
    }
}

// A file that cannot be read, or holds a map of a wrong type, is not replaced
// by an upgrade: the record takes the defaults and the user's text stays.
TEST(ProjectSettings, UnreadableFile_GivesTheDefaultsAndIsNotUpgraded) {
    // Broken JSON, and a file whose audio_params is text rather than a map.
    const std::string contents[] = {"{\"cues\": [oops",
                                    "{\"cues\": [], \"overlay_states\": {}, "
                                    "\"animation_params\": {}, \"audio_params\": \"loud\"}"};
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        TempDir dir;
        write_text(dir / CUES_FILENAME, content);
        ojson record;
        LogCapture log;

        _load_project_settings(record, default_settings(), dir.path());
        // Saving over such a file is refused and returns false, so the user's text survives.
        EXPECT_FALSE(_save_project_settings(record, dir.path()));

        EXPECT_TRUE(log.contains("cannot be read (")) << log.joined();
        ojson expected = default_settings();
        // As for a missing file: a new project's rate and counting.
        expected["frame_rate"] = 24.0;
        expected["timecode_counting"] = "label";
        expected["drop_frame"] = false;
        EXPECT_EQ(record, expected);
        EXPECT_EQ(slurp(dir / CUES_FILENAME), content);
    }
}

// The save merges into the file as it is on disk. cues, frame_rate and extra stay in place, and
// the record's overlay_states replaces the stored map where it sits. animation_params is appended,
// and audio_params, found in neither the record nor the file, is written as an empty object at the
// end.
TEST(SaveProjectSettings, WritesTheRecordsMapsIntoTheFileAsItIsOnDisk) {
    TempDir dir;
    ojson file = ojson::object();
    file["cues"] = ojson::array({default_cue_entry("a.mid")});
    file["frame_rate"] = 25.0;
    file["extra"] = "kept";
    file["overlay_states"] = {{"old", true}};
    write_cues_file(dir.path(), file);

    ojson record = ojson::object();
    record["animation_params"] = {{"counter_scale", 5.0}};
    record["overlay_states"] = {{"title_overlay", false}};
    LogCapture log;
    EXPECT_TRUE(_save_project_settings(record, dir.path()));

    EXPECT_EQ(log.lines().at(0),
              "💾 Saving project settings to '" + dir.path().filename().string() + "/cues.json'...");
    ojson expected = file;  // existing keys keep their place, missing maps follow
    expected["overlay_states"] = record["overlay_states"];
    expected["animation_params"] = record["animation_params"];
    expected["audio_params"] = ojson::object();
    EXPECT_EQ(read_cues_file(dir.path()), expected);

    // A rate present in the record replaces the stored one.
    record["frame_rate"] = 23.976;
    _save_project_settings(record, dir.path());
    EXPECT_EQ(read_cues_file(dir.path())["frame_rate"], 23.976);
}

TEST(SaveProjectSettings, WithoutProject_DoesNothing) {
    LogCapture log;
    // With no project path nothing is written and nothing is logged.
    EXPECT_FALSE(_save_project_settings(default_settings(), std::nullopt));
    EXPECT_TRUE(log.lines().empty());
}

TEST(SettingsAccessors, GiveTheFallbackForMissingKeysAndWrongTypes) {
    // Each accessor checks the stored type. A number stored as text, a colour stored as a number
    // and null all give the caller's fallback, while an integer is read as a double (3 gives 3.0).
    // Bool readers take a number (1 is true, 0 is false) but not text, so "false" and "no" fall
    // back to true. An untouched key returns its default value, such as bar_height 1.4.
    ojson s = default_settings();
    s["animation_params"]["counter_scale"] = "5.0";
    s["animation_params"]["smpte_scale"] = 3;
    s["animation_params"]["title_color"] = 12;
    s["animation_params"]["use_downbeat_color"] = "false";
    s["animation_params"]["preroll_punch_on_downbeat_only"] = 1;
    s["overlay_states"]["marker_overlay"] = false;
    s["overlay_states"]["circle_overlay"] = 0;
    s["overlay_states"]["title_overlay"] = "no";
    s["overlay_states"].erase("audio_metronome");
    s["audio_params"]["video_volume"] = nullptr;

    EXPECT_EQ(anim_param(s, "counter_scale", 3.8), 3.8);
    EXPECT_EQ(anim_param(s, "smpte_scale", 2.6), 3.0);
    EXPECT_EQ(anim_param(s, "bar_height", 1.5), 1.4);
    EXPECT_EQ(anim_param(s, "no_such_key", 1.5), 1.5);
    EXPECT_EQ(anim_param_text(s, "title_color", "#FFFFFF"), "#FFFFFF");
    EXPECT_EQ(anim_param_text(s, "downbeat_color", "#000000"), "#9400D3");
    EXPECT_TRUE(anim_param_bool(s, "use_downbeat_color", true));
    EXPECT_TRUE(anim_param_bool(s, "preroll_punch_on_downbeat_only", false));
    EXPECT_FALSE(overlay_state(s, "marker_overlay"));
    EXPECT_FALSE(overlay_state(s, "circle_overlay"));
    EXPECT_TRUE(overlay_state(s, "title_overlay"));
    EXPECT_FALSE(overlay_state(s, "audio_metronome", false));  // player: absent means off
    EXPECT_TRUE(overlay_state(s, "audio_metronome", true));    // export: absent means on
    EXPECT_EQ(audio_param(s, "metronome_volume", 0.0), 0.6);
    EXPECT_EQ(audio_param(s, "video_volume", 0.7), 0.7);
    EXPECT_EQ(audio_param(s, "click_offset_ms", 1.0), 0.0);

    // Records that are not objects, or whose maps are not objects, give every fallback, and a
    // frame_rate stored as text gives no rate.
    for (const ojson& odd : {ojson(nullptr), ojson("text"), ojson::array(),
                             ojson{{"animation_params", "x"}, {"frame_rate", "24"}}}) {
        EXPECT_EQ(anim_param(odd, "counter_scale", 3.8), 3.8);
        EXPECT_TRUE(overlay_state(odd, "title_overlay"));
        EXPECT_EQ(settings_frame_rate(odd), std::nullopt);
    }
}

TEST(AudioSettings, ClickOffsetIsReadInSecondsAndHeldWithin250ms) {
    // click_offset_ms is converted to seconds and clamped to ±250 ms: 12.5 becomes 0.0125 s, 251
    // becomes 0.25 s and -1e9 becomes -0.25 s. Text, null, a missing key or a non-map all give 0.
    const struct {
        ojson audio_params;
        double seconds;
    } cases[] = {
        {ojson::object(), 0.0},
        {{{"click_offset_ms", 12.5}}, 0.0125},
        {{{"click_offset_ms", -250}}, -0.25},
        {{{"click_offset_ms", 251.0}}, 0.25},
        {{{"click_offset_ms", -1e9}}, -0.25},
        {{{"click_offset_ms", "20"}}, 0.0},
        {{{"click_offset_ms", nullptr}}, 0.0},
        {ojson("not a map"), 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(click_offset_s(c.audio_params), c.seconds) << c.audio_params.dump();
    }
}

}  // namespace
}  // namespace tactline
