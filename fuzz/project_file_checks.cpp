/*
 * Stores the given bytes as the project's cues file, then runs them through the cue loader, the
 * pure settings merge and the launcher's settings load, and checks what comes out. check_record
 * checks that a record has the three settings maps as objects and a finite positive frame rate
 * when one is stored, and calls the typed readers on whatever values are there. check_nothing_lost
 * then looks at the directory after loading, which may have rewritten the file. Only the first
 * problem found is reported, and the directory is emptied before returning.
 */
#include "fuzz/project_file_checks.h"

#include <cmath>
#include <fstream>
#include <optional>
#include <vector>

#include "model/cue_manager.h"
#include "model/settings.h"

namespace tactline::fuzz {
namespace fs = std::filesystem;

namespace {

// The maps that loading upgrades: check_record needs each as an object, and check_nothing_lost
// exempts them from the unchanged-key rule.
const char* const SETTINGS_MAPS[] = {"overlay_states", "animation_params", "audio_params"};

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_settings_map(const std::string& key) {
    for (const char* map : SETTINGS_MAPS)
        if (key == map) return true;
    return false;
}

std::string check_record(const ojson& record, const char* which) {
    if (!record.is_object()) return std::string(which) + " is not an object";
    for (const char* map : SETTINGS_MAPS) {
        auto it = record.find(map);
        if (it == record.end() || !it->is_object())
            return std::string(which) + ": '" + map + "' is not an object";
    }
    // A missing rate passes; a stored one fails when it is NaN, infinite, zero or negative.
    const std::optional<double> rate = settings_frame_rate(record);
    if (rate && !(std::isfinite(*rate) && *rate > 0.0))
        return std::string(which) + ": frame rate " + std::to_string(*rate);
    // The typed readers take any stored value.
    (void)anim_param(record, "counter_scale", 1.0);
    (void)anim_param_text(record, "counter_color", "#FFFFFF");
    (void)anim_param_bool(record, "use_downbeat_color", true);
    (void)overlay_state(record, "audio_metronome");
    (void)audio_param(record, "metronome_volume", 0.5);
    return {};
}

// Nothing of the stored file is lost: it is still there, or kept whole under
// another name, or it was an object whose keys outside the settings maps all
// survived (the maps are upgraded as documented, unless one had a wrong type,
// which must have been kept).
std::string check_nothing_lost(const fs::path& dir, const std::string& original) {
    const fs::path file = dir / CUES_FILENAME;
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Names beginning ".cues.json" are the atomic write's temporaries, and "cues.json."
        // followed by anything is a copy set aside; cues.json itself matches neither.
        if (name.starts_with("." + std::string(CUES_FILENAME)))
            return "a temporary file was left behind: " + name;
        if (name.starts_with(std::string(CUES_FILENAME) + ".")) kept.push_back(slurp(entry.path()));
    }
    // With cues.json gone, the existence of any copy is enough.
    if (!fs::exists(file)) return kept.empty() ? "cues.json vanished" : std::string();
    const std::string now = slurp(file);
    if (now == original) return {};
    for (const std::string& k : kept)
        if (k == original) return {};
    // The file was rewritten with no whole copy, which is allowed only when the original was a
    // JSON object.
    std::optional<ojson> before = parse_json(original);
    if (!before || !before->is_object()) return "an unreadable file was replaced without a copy";
    std::optional<ojson> after = parse_json(now);
    if (!after || !after->is_object()) return "the written file does not read back as an object";
    // Extra keys in the new file are allowed; each original key outside the settings maps must be
    // there with an equal value.
    for (const auto& [key, value] : before->items()) {
        if (is_settings_map(key)) {
            if (!value.is_object())
                return "'" + key + "' of a wrong type was replaced without a copy";
            continue;
        }
        auto it = after->find(key);
        if (it == after->end() || *it != value) return "key '" + key + "' was changed or lost";
    }
    return {};
}

}  // namespace

std::string check_project_file(const fs::path& dir, const std::string& bytes) {
    {
        // Scoped so the stream is flushed and closed before the loader reads the file.
        std::ofstream out(dir / CUES_FILENAME, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const ojson defaults = default_settings();
    std::string problem;

    const ojson loaded = load_cues(dir);
    if (!loaded.is_object()) problem = "load_cues gave a non-object";
    (void)cue_list(loaded);
    for (const ojson& entry : cue_list(loaded)) (void)cue_file_name(entry);

    const ojson merged = merged_project_settings(defaults, loaded);
    if (problem.empty()) problem = check_record(merged, "merged record");

    ojson record;
    _load_project_settings(record, defaults, dir);
    if (problem.empty()) problem = check_record(record, "loaded record");
    // One merge rule: the launcher's load and the pure merge agree.
    if (problem.empty() && record != merged) problem = "the load and the merge disagree";
    // Runs last, after both loads have had their chance to rewrite the file.
    if (problem.empty()) problem = check_nothing_lost(dir, bytes);

    std::error_code ec;
    // Errors go into `ec` and are ignored, so the cleanup never throws and the next input starts
    // from an empty directory.
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
    return problem;
}

}  // namespace tactline::fuzz
