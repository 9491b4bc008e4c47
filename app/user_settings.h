#pragma once
// The per-user data directory and the user settings file that remembers the
// last session (project directory and video) across runs.
#include <filesystem>
#include <optional>
#include <string>

#include "model/remote_settings.h"

namespace tactline {

inline constexpr const char* SETTINGS_FILE = "tactline_settings.json";

// The per-user application-data directory, created with its parents when
// missing: $XDG_DATA_HOME/Tactline (~/.local/share/Tactline) on Linux,
// ~/Library/Application Support/Tactline on macOS, %APPDATA%/Tactline on
// Windows. A directory that cannot be created is logged and still returned.
std::filesystem::path get_user_data_path();

struct LastSession {
    std::string last_midi_directory;  // empty when null
    std::string last_video_path;      // empty when null
};

// Reads the user settings file; nullopt with `error` filled when it cannot be
// read, is not JSON or its top level is not an object. Values that are not
// texts count as null.
std::optional<LastSession> read_user_settings(const std::filesystem::path& file,
                                              std::string* error);

// Writes the file whole and atomically: the two keys, in order, each a path
// text or null, after reading it afresh so that other keys it holds (the sync
// choice) are kept.
bool write_user_settings(const std::filesystem::path& file,
                         const std::optional<std::filesystem::path>& midi_directory,
                         const std::optional<std::filesystem::path>& video_path,
                         std::string* error);

// The remembered sync choice, `sync_mtc_port`: the MIDI input port the player
// follows, or nullopt for "Internal" (also when the file or key is missing).
std::optional<std::string> read_user_sync_port(const std::filesystem::path& file);
// Stores the sync choice (null for "Internal"), keeping the other keys.
bool write_user_sync_port(const std::filesystem::path& file, const std::optional<std::string>& port,
                          std::string* error);

// The remote settings, the `remote` object: defaults when the file, the key
// or a value is missing or unusable.
RemoteSettings read_user_remote_settings(const std::filesystem::path& file);
// Stores them, keeping the other keys.
bool write_user_remote_settings(const std::filesystem::path& file, const RemoteSettings& settings,
                                std::string* error);

}  // namespace tactline
