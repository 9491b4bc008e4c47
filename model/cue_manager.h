#pragma once
// The project file `cues.json`: the cue list and the stored settings maps.
// Every operation reads the file afresh, changes only its own keys and writes
// the whole file back; none of them throws.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "model/json_io.h"

namespace tactline {

inline constexpr const char* CUES_FILENAME = "cues.json";

// The parsed file, or {"frame_rate": 24.0, "cues": []} when it is missing,
// unreadable, unparsable or not a JSON object.
ojson load_cues(const std::filesystem::path& directory);

// As load_cues, but a file that is there and cannot be used (not a regular
// file, unreadable, unparsable, not an object) gives nothing, and `error`
// says what and where. A missing file gives the default structure.
std::optional<ojson> read_cues_file(const std::filesystem::path& directory, std::string* error);

// Replaces the file with `data` atomically. A file on disk that could not be
// read, or whose `cues`/settings maps have a wrong type and would be
// overwritten, is first kept beside it under a new name. Returns whether the
// file was written.
bool save_cues(const std::filesystem::path& directory, const ojson& data);

// Brings the cue list in line with the "*.mid" files of the directory; returns
// the structure and whether it changed (only a changed list is written).
std::pair<ojson, bool> synchronize_cues_with_directory(const std::filesystem::path& directory);

// Appends a default entry for `file_name` unless one exists.
void add_cue(const std::filesystem::path& directory, const std::string& file_name);

// Drops every entry of `file_name`; writes only when something was dropped.
void remove_cue(const std::filesystem::path& directory, const std::string& file_name);

// The entry a newly found MIDI file gets.
ojson default_cue_entry(const std::string& file_name);

// Tolerant readers for hand-edited files: the `cues` array of a structure (an
// empty one when absent or not an array) and an entry's `file_name` (empty
// when the entry is not an object or the name is missing or not a string).
ojson cue_list(const ojson& data);
std::string cue_file_name(const ojson& entry);

// Whether a cue's `file_name` names a file in the project folder itself (no
// folder separator, not "." or ".."): every reader skips the others.
bool is_project_file_name(const std::string& name);

}  // namespace tactline
