#include "model/cue_manager.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "model/atomic_file.h"
#include "model/log.h"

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

bool any_file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// Outcome of reading the file as it is on disk.
struct DiskState {
    enum Kind { missing, unreadable, not_object, ok } kind = missing;
    std::string error;
    ojson data;
};

DiskState read_disk(const fs::path& directory) {
    DiskState state;
    const fs::path path = cues_path(directory);
    // A FIFO, device or folder under the name is not read (read_file refuses
    // it) and is reported, never taken for a missing file.
    if (!any_file_exists(path)) return state;
    std::string text;
    std::string error;
    if (!read_file(path, text, &error)) {
        state.kind = DiskState::unreadable;
        state.error = error;
        return state;
    }
    std::optional<ojson> parsed = parse_json(text, &error);
    if (!parsed) {
        state.kind = DiskState::unreadable;
        state.error = error;
        return state;
    }
    if (!parsed->is_object()) {
        state.kind = DiskState::not_object;
        state.error =
            std::string("the top level is a JSON ") + parsed->type_name() + ", not an object";
        return state;
    }
    state.kind = DiskState::ok;
    state.data = std::move(*parsed);
    return state;
}

// Keys whose stored value must have one JSON type; a hand-edited value of
// another type is only ever replaced after the old file has been kept.
struct TypedKey {
    const char* key;
    bool (*has_type)(const ojson&);
    const char* problem;
};

const TypedKey TYPED_KEYS[] = {
    {"frame_rate", [](const ojson& v) { return v.is_number(); }, "is not a number"},
    {"cues", [](const ojson& v) { return v.is_array(); }, "is not a list"},
    {"overlay_states", [](const ojson& v) { return v.is_object(); }, "is not an object"},
    {"animation_params", [](const ojson& v) { return v.is_object(); }, "is not an object"},
    {"audio_params", [](const ojson& v) { return v.is_object(); }, "is not an object"},
};

std::string timestamp_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

// Keeps the current file under a name that no earlier kept file has. The file
// itself stays in place until the new one replaces it atomically, so a crash
// in between leaves the old file rather than none.
bool set_aside(const fs::path& directory, const std::string& kind, std::string& kept_name,
               std::string& error) {
    const std::string base = std::string(CUES_FILENAME) + "." + kind + "-" + timestamp_now();
    for (int n = 1; n < 10000; ++n) {
        std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        const fs::path kept = directory / name;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(kept, ec))) continue;
        fs::create_hard_link(cues_path(directory), kept, ec);
        if (ec == std::errc::file_exists) continue;
        if (ec) {
            // A file system without hard links: a copy, written whole or not at all.
            std::string bytes;
            if (!read_file(cues_path(directory), bytes, &error) ||
                !write_file_atomic(kept, bytes, &error)) {
                return false;
            }
        }
        kept_name = name;
        return true;
    }
    error = "no free name to keep the old file";
    return false;
}

// Returns false when the old file had to be kept but could not be.
bool keep_old_file_if_needed(const fs::path& directory, const ojson& data, std::string& error) {
    DiskState disk = read_disk(directory);
    std::string reason;
    std::string kind;
    if (disk.kind == DiskState::unreadable) {
        reason = std::string(CUES_FILENAME) + " could not be read";
        kind = "unreadable";
    } else if (disk.kind == DiskState::not_object) {
        reason = std::string(CUES_FILENAME) + " does not hold a JSON object";
        kind = "unreadable";
    } else if (disk.kind == DiskState::ok) {
        for (const TypedKey& tk : TYPED_KEYS) {
            auto stored = disk.data.find(tk.key);
            if (stored == disk.data.end() || tk.has_type(*stored)) continue;
            auto replacing = data.find(tk.key);
            if (replacing != data.end() && *replacing == *stored) continue;
            reason = std::string("'") + tk.key + "' in " + CUES_FILENAME + " " + tk.problem;
            kind = "invalid";
            break;
        }
    }
    if (reason.empty()) return true;
    std::string kept_name;
    if (!set_aside(directory, kind, kept_name, error)) return false;
    log("⚠️ [Cue Manager] " + reason + "; the old file was kept as '" + kept_name + "'.");
    return true;
}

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
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!name.ends_with(".mid")) continue;
        std::error_code type_ec;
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

ojson cue_list(const ojson& data) {
    if (data.is_object()) {
        auto it = data.find("cues");
        if (it != data.end() && it->is_array()) return *it;
    }
    return ojson::array();
}

std::string cue_file_name(const ojson& entry) {
    if (!entry.is_object()) return {};
    auto it = entry.find("file_name");
    if (it == entry.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool is_project_file_name(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name != "." && name != "..";
}

namespace {

// The structure a read gives: the default one for a missing file, nothing
// (and the reason in `error`) for one that cannot be used.
std::optional<ojson> structure_of(DiskState disk, std::string& error) {
    switch (disk.kind) {
        case DiskState::missing:
            return default_structure();
        case DiskState::unreadable:
        case DiskState::not_object:
            error = std::move(disk.error);
            return std::nullopt;
        case DiskState::ok:
            break;
    }
    return std::move(disk.data);
}

}  // namespace

std::optional<ojson> read_cues_file(const fs::path& directory, std::string* error) {
    std::string reason;
    std::optional<ojson> data = structure_of(read_disk(directory), reason);
    if (!data && error) *error = (directory / CUES_FILENAME).string() + ": " + reason;
    return data;
}

ojson load_cues(const fs::path& directory) {
    try {
        std::string error;
        std::optional<ojson> data = structure_of(read_disk(directory), error);
        if (!data) {
            log(std::string("Error al cargar ") + CUES_FILENAME + ": " + error);
            return default_structure();
        }
        auto cues = data->find("cues");
        if (cues != data->end() && !cues->is_array()) {
            log(std::string("⚠️ [Cue Manager] 'cues' in ") + CUES_FILENAME +
                " is not a list; it is read as an empty list.");
        }
        return std::move(*data);
    } catch (const std::exception& e) {
        log(std::string("Error al cargar ") + CUES_FILENAME + ": " + e.what());
        return default_structure();
    }
}

bool save_cues(const fs::path& directory, const ojson& data) {
    const std::string fail = std::string("❌ Error al guardar ") + CUES_FILENAME + ": ";
    try {
        if (!data.is_object()) {
            log(fail + "the structure to write is a JSON " + data.type_name() +
                ", not an object; nothing was written.");
            return false;
        }
        // Nothing is kept aside for a file that will not be replaced anyway.
        if (const auto why = why_not_replaceable(resolve_write_target(cues_path(directory)))) {
            log(fail + *why + "; nothing was written.");
            return false;
        }
        std::string error;
        if (!keep_old_file_if_needed(directory, data, error)) {
            log(fail + "the old file could not be kept (" + error + "); nothing was written.");
            return false;
        }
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
        std::set<std::string> deleted;
        for (const std::string& name : listed) {
            if (!disk_set.count(name)) deleted.insert(name);
        }

        if (!new_files.empty()) {
            log("✨ [Cue Manager] Sincronizando: " + std::to_string(new_files.size()) +
                " fichero(s) nuevo(s) encontrado(s).");
            for (const std::string& name : new_files) cues.push_back(default_cue_entry(name));
        }
        if (!deleted.empty()) {
            log("🗑️ [Cue Manager] Sincronizando: " + std::to_string(deleted.size()) +
                " fichero(s) obsoleto(s) eliminado(s).");
            ojson kept = ojson::array();
            for (ojson& entry : cues) {
                if (!deleted.count(cue_file_name(entry))) kept.push_back(std::move(entry));
            }
            cues = std::move(kept);
        }
        const bool changed = !new_files.empty() || !deleted.empty();
        if (changed) {
            std::vector<ojson> sorted(cues.begin(), cues.end());
            std::stable_sort(sorted.begin(), sorted.end(), [](const ojson& a, const ojson& b) {
                return cue_file_name(a) < cue_file_name(b);
            });
            data["cues"] = ojson(sorted);
            save_cues(directory, data);
        }
        return {std::move(data), changed};
    } catch (const std::exception& e) {
        log(std::string("❌ [Cue Manager] Synchronisation failed: ") + e.what());
        return {default_structure(), false};
    }
}

void add_cue(const fs::path& directory, const std::string& file_name) {
    try {
        ojson data = load_cues(directory);
        ojson cues = cue_list(data);
        for (const ojson& entry : cues) {
            if (has_file_name(entry, file_name)) {
                log("ℹ️ [Cue Manager] El cue '" + file_name + "' ya existe en " +
                    CUES_FILENAME + ". No se añade.");
                return;
            }
        }
        cues.push_back(default_cue_entry(file_name));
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
            if (!has_file_name(entry, file_name)) kept.push_back(entry);
        }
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
