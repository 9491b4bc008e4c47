/*
 * Keeps the project's cue list file in a directory: it reads and checks the file, writes it back,
 * and keeps its entries in step with the directory's .mid files. read_project_file is the single
 * reader and sorts the file into missing, broken or ok. load_cues turns broken into the default
 * structure. save_cues re-reads the file and refuses to write over a broken one, so a failed load
 * followed by a save never replaces the file on disk with defaults.
 * synchronize_cues_with_directory, add_cue and remove_cue each load, edit the cues list and save
 * within one call.
 */
#include "model/cue_manager.h"

#include <algorithm>
#include <cstdint>
#include <regex>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "model/atomic_file.h"
#include "model/log.h"
#include "model/project_file.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

ojson default_structure() {
    ojson data = ojson::object();
    data["frame_rate"] = 24.0;
    // A project made now counts timecode as workstations label it; a stored
    // file without the key keeps the real-time counting it was made with.
    data["timecode_counting"] = "label";
    data["drop_frame"] = false;
    data["cues"] = ojson::array();
    return data;
}

fs::path cues_path(const fs::path& directory) { return directory / CUES_FILENAME; }

// status with an error code does not throw, and a path whose status cannot be read counts as
// absent; folders and FIFOs count as existing.
bool any_file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// Keys whose stored value must have one JSON type; a file where one has
// another type is treated as broken (nothing overwrites it).
struct TypedKey {
    const char* key;
    bool (*has_type)(const ojson&);
    const char* problem;
};

// An absent key passes. Only a present key of another type marks the file broken, so "cues": {}
// gives "'cues' is not a list".
const TypedKey TYPED_KEYS[] = {
    {"frame_rate", [](const ojson& v) { return v.is_number(); }, "is not a number"},
    {"cues", [](const ojson& v) { return v.is_array(); }, "is not a list"},
    {"overlay_states", [](const ojson& v) { return v.is_object(); }, "is not an object"},
    {"animation_params", [](const ojson& v) { return v.is_object(); }, "is not an object"},
    {"audio_params", [](const ojson& v) { return v.is_object(); }, "is not an object"},
};

// "line 12, column 5: expected ',' or '}'" out of the parser's long message.
std::string readable_parse_problem(const std::string& what) {
    // The pattern is static so it is compiled once; a message without a line and column is
    // returned unchanged.
    static const std::regex where(R"(line (\d+), column (\d+): (.*)$)");
    std::smatch m;
    if (!std::regex_search(what, m, where)) return what;
    std::string reason = m[3].str();
    const std::string::size_type dash = reason.find(" - ");
    // For a syntax error, only the text after " - " is kept, which drops the parser's prefix.
    if (reason.starts_with("syntax error") && dash != std::string::npos) {
        reason = reason.substr(dash + 3);
    }
    const std::string::size_type expected = reason.find("; expected ");
    if (expected != std::string::npos) {
        // The +2 skips "; " so that the reason starts at "expected".
        reason = reason.substr(expected + 2);
        // After a value inside an object or list a comma is just as valid.
        if (reason == "expected '}'") reason = "expected ',' or '}'";
        if (reason == "expected ']'") reason = "expected ',' or ']'";
    }
    return "line " + m[1].str() + ", column " + m[2].str() + ": " + reason;
}

}  // namespace

ProjectFileRead read_project_file(const fs::path& directory) {
    ProjectFileRead state;
    const fs::path path = cues_path(directory);
    // A FIFO, device or folder under the name is not read (read_file refuses
    // it) and is reported, never taken for a missing file.
    if (!any_file_exists(path)) return state;
    // From here on every early return reports broken with a problem text; only the end of the
    // function sets ok.
    state.kind = ProjectFileRead::broken;
    std::string error;
    if (!read_file(path, state.bytes, &error)) {
        state.problem = error;
        return state;
    }
    std::optional<ojson> parsed = parse_json(state.bytes, &error);
    if (!parsed) {
        state.problem = readable_parse_problem(error);
        return state;
    }
    // A valid JSON array or number at the top level is still broken, for example "the top level is
    // a JSON array, not an object".
    if (!parsed->is_object()) {
        state.problem =
            std::string("the top level is a JSON ") + parsed->type_name() + ", not an object";
        return state;
    }
    for (const TypedKey& tk : TYPED_KEYS) {
        auto stored = parsed->find(tk.key);
        if (stored != parsed->end() && !tk.has_type(*stored)) {
            state.problem = std::string("'") + tk.key + "' " + tk.problem;
            return state;
        }
    }
    state.kind = ProjectFileRead::ok;
    state.data = std::move(*parsed);
    return state;
}

namespace {

// Decodes each multi-byte sequence and rejects a bad lead byte, a truncated sequence or a bad
// continuation byte.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects overlong forms, values past U+10FFFF and surrogates. The bytes C0 80 decode to
        // 0, which is below the two-byte minimum 0x80, so they fail.
        const uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Names of the directory's regular files (or links to them) ending in ".mid",
// in ascending byte order, which for UTF-8 is code-point order. nullopt when
// the directory cannot be listed.
std::optional<std::vector<std::string>> midi_files_on_disk(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) {
        log("❌ [Cue Manager] Cannot list the directory '" + directory.string() +
            "': " + ec.message() + "; the cue list is left as it is.");
        return std::nullopt;
    }
    // An error while advancing stops the loop and is reported below like a listing failure, so a
    // partial list is never returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // The suffix test is case-sensitive, so "A.MID" is not listed.
        if (!name.ends_with(".mid")) continue;
        std::error_code type_ec;
        // The status follows links, so a link to a regular file counts; an entry whose status
        // cannot be read is skipped.
        if (!fs::is_regular_file(it->status(type_ec))) continue;
        // Such a name cannot be written as JSON text and read back equal.
        if (!valid_utf8(name)) {
            log("⚠️ [Cue Manager] Ignoring a MIDI file whose name is not valid UTF-8: " +
                dump_json_compact(ojson(name)) + ".");
            continue;
        }
        names.push_back(name);
    }
    if (ec) {
        log("❌ [Cue Manager] Cannot list the directory '" + directory.string() +
            "': " + ec.message() + "; the cue list is left as it is.");
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool has_file_name(const ojson& entry, const std::string& file_name) {
    if (!entry.is_object()) return false;
    auto it = entry.find("file_name");
    // Entries that are not objects, or whose file_name is not a string, never match.
    return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == file_name;
}

}  // namespace

ojson default_cue_entry(const std::string& file_name) {
    ojson entry = ojson::object();
    entry["file_name"] = file_name;
    entry["start_time_smpte"] = "00:00:00:00";
    entry["count_in_bars"] = 2;
    entry["extra_end_bars"] = 0;
    entry["enable_subdivisions"] = false;
    entry["click_patterns"] = ojson::object();
    return entry;
}

// Returns a copy, which callers edit and store back under "cues". A missing or non-list "cues"
// gives an empty list.
ojson cue_list(const ojson& data) {
    if (data.is_object()) {
        auto it = data.find("cues");
        if (it != data.end() && it->is_array()) return *it;
    }
    return ojson::array();
}

// Empty for a malformed entry; the synchronisation treats an empty name as listing no file.
std::string cue_file_name(const ojson& entry) {
    if (!entry.is_object()) return {};
    auto it = entry.find("file_name");
    if (it == entry.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool is_project_file_name(const std::string& name) {
    // "a.mid" passes, while "", "sub/a.mid", "a\b", "." and ".." fail.
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name != "." && name != "..";
}

std::optional<ojson> read_cues_file(const fs::path& directory, std::string* error) {
    ProjectFileRead disk = read_project_file(directory);
    // Unlike load_cues, a broken file is an error here; the file path and the problem go into
    // *error when error is given.
    switch (disk.kind) {
        case ProjectFileRead::missing:
            return default_structure();
        case ProjectFileRead::broken:
            if (error) *error = (directory / CUES_FILENAME).string() + ": " + disk.problem;
            return std::nullopt;
        case ProjectFileRead::ok:
            break;
    }
    return std::move(disk.data);
}

ojson load_cues(const fs::path& directory) {
    try {
        ProjectFileRead disk = read_project_file(directory);
        switch (disk.kind) {
            case ProjectFileRead::missing:
                return default_structure();
            // A broken file is logged and replaced by defaults only in memory; the check in
            // save_cues stops those defaults from being written over it.
            case ProjectFileRead::broken:
                log(std::string("Error al cargar ") + CUES_FILENAME + ": " + disk.problem);
                return default_structure();
            case ProjectFileRead::ok:
                break;
        }
        return std::move(disk.data);
    } catch (const std::exception& e) {
        log(std::string("Error al cargar ") + CUES_FILENAME + ": " + e.what());
        return default_structure();
    }
}

bool save_cues(const fs::path& directory, const ojson& data) {
    const std::string fail = std::string("❌ Error al guardar ") + CUES_FILENAME + ": ";
    try {
        // A non-object would read back as broken, so it is refused.
        if (!data.is_object()) {
            log(fail + "the structure to write is a JSON " + data.type_name() +
                ", not an object; nothing was written.");
            return false;
        }
        // Nothing is written over a file that cannot be replaced anyway.
        if (const auto why = why_not_replaceable(resolve_write_target(cues_path(directory)))) {
            log(fail + *why + "; nothing was written.");
            return false;
        }
        // The file is re-read just before writing, so a file that became broken after it was
        // loaded is not overwritten.
        const ProjectFileRead disk = read_project_file(directory);
        if (disk.kind == ProjectFileRead::broken) {
            log(fail + "the file on disk cannot be read (" + disk.problem +
                "); nothing is written until it is fixed.");
            return false;
        }
        std::string error;
        if (!write_json_file(cues_path(directory), data, &error)) {
            log(fail + error);
            return false;
        }
        log(std::string("✅ Fichero '") + CUES_FILENAME + "' guardado exitosamente.");
        return true;
    } catch (const std::exception& e) {
        log(fail + e.what());
        return false;
    }
}

std::pair<ojson, bool> synchronize_cues_with_directory(const fs::path& directory) {
    try {
        std::optional<std::vector<std::string>> on_disk = midi_files_on_disk(directory);
        ojson data = load_cues(directory);
        // A directory that cannot be listed must not read as "every file deleted".
        if (!on_disk) return {std::move(data), false};

        // Names on disk but not in the list become new entries. Listed names missing from disk are
        // only counted and logged, and their entries are kept.
        ojson cues = cue_list(data);
        std::set<std::string> listed;
        for (const ojson& entry : cues) {
            std::string name = cue_file_name(entry);
            if (!name.empty()) listed.insert(std::move(name));
        }
        const std::set<std::string> disk_set(on_disk->begin(), on_disk->end());
        std::vector<std::string> new_files;
        for (const std::string& name : *on_disk) {
            if (!listed.count(name)) new_files.push_back(name);
        }
        size_t missing = 0;
        // Counts names, not entries, so two entries for one missing file count once.
        for (const std::string& name : listed) missing += disk_set.count(name) == 0;

        if (!new_files.empty()) {
            log("✨ [Cue Manager] Sincronizando: " + std::to_string(new_files.size()) +
                " fichero(s) nuevo(s) encontrado(s).");
            for (const std::string& name : new_files) cues.push_back(default_cue_entry(name));
        }
        if (missing > 0) {
            log("🔎 [Cue Manager] Sincronizando: " + std::to_string(missing) +
                " fichero(s) ausente(s); sus cues se conservan con sus ajustes.");
        }
        // Only new files change the list; missing files alone never trigger a save.
        const bool changed = !new_files.empty();
        if (changed) {
            std::vector<ojson> sorted(cues.begin(), cues.end());
            // stable_sort by file name keeps the stored order of entries with equal names. This
            // includes every entry without a readable name, which sorts first as an empty string.
            std::stable_sort(sorted.begin(), sorted.end(), [](const ojson& a, const ojson& b) {
                return cue_file_name(a) < cue_file_name(b);
            });
            data["cues"] = ojson(sorted);
            save_cues(directory, data);
        }
        // changed reports that the list gained entries, whatever save_cues returned.
        return {std::move(data), changed};
    } catch (const std::exception& e) {
        log(std::string("❌ [Cue Manager] Synchronisation failed: ") + e.what());
        // On an exception the caller gets the default structure, not what was on disk.
        return {default_structure(), false};
    }
}

void add_cue(const fs::path& directory, const std::string& file_name) {
    // The one-argument form starts the cue at 00:00:00:00, the same start as default_cue_entry.
    add_cue(directory, file_name, "00:00:00:00");
}

void add_cue(const fs::path& directory, const std::string& file_name,
             const std::string& start_smpte) {
    try {
        ojson data = load_cues(directory);
        ojson cues = cue_list(data);
        // A second entry for the same file name is never added; the call only logs and returns.
        for (const ojson& entry : cues) {
            if (has_file_name(entry, file_name)) {
                log("ℹ️ [Cue Manager] El cue '" + file_name + "' ya existe en " +
                    CUES_FILENAME + ". No se añade.");
                return;
            }
        }
        ojson entry = default_cue_entry(file_name);
        // The given start replaces the default start, and the other settings stay at their
        // defaults.
        entry["start_time_smpte"] = start_smpte;
        cues.push_back(std::move(entry));
        data["cues"] = std::move(cues);
        if (save_cues(directory, data)) {
            log("➕ [Cue Manager] Añadido '" + file_name + "' a " + CUES_FILENAME + ".");
        }
    } catch (const std::exception& e) {
        log(std::string("❌ [Cue Manager] Adding '") + file_name + "' failed: " + e.what());
    }
}

void remove_cue(const fs::path& directory, const std::string& file_name) {
    try {
        ojson data = load_cues(directory);
        const ojson cues = cue_list(data);
        ojson kept = ojson::array();
        for (const ojson& entry : cues) {
            // Every entry with that name is dropped, not only the first.
            if (!has_file_name(entry, file_name)) kept.push_back(entry);
        }
        // When nothing was removed, nothing is saved or logged.
        if (kept.size() == cues.size()) return;
        data["cues"] = std::move(kept);
        if (save_cues(directory, data)) {
            log("➖ [Cue Manager] Eliminado '" + file_name + "' de " + CUES_FILENAME + ".");
        }
    } catch (const std::exception& e) {
        log(std::string("❌ [Cue Manager] Removing '") + file_name + "' failed: " + e.what());
    }
}

}  // namespace tactline
