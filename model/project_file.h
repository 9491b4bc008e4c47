#pragma once
// cues.json as it is on disk, read without the cue manager's tolerance: the
// writers touch it only when it can be read, and a user is told where it
// cannot (see cue_manager.cpp, which implements these).
#include <filesystem>
#include <string>

#include "model/json_io.h"

namespace tactline {

// `broken`: the file does not parse, its top level is not an object, or one
// of `frame_rate`, `cues` and the three settings maps has a wrong type;
// `problem` then says where ("line 12, column 5: expected ',' or '}'",
// "'cues' is not a list"). Nothing is written over a broken file.
struct ProjectFileRead {
    enum Kind { missing, broken, ok } kind = missing;
    std::string bytes;
    ojson data;
    std::string problem;
};
ProjectFileRead read_project_file(const std::filesystem::path& directory);

// add_cue for a cue that starts at `start_smpte` (display time).
void add_cue(const std::filesystem::path& directory, const std::string& file_name,
             const std::string& start_smpte);

}  // namespace tactline
