#pragma once
// The properties any bytes stored as a project's cues.json must keep through
// loading, the settings merge and the upgrade write that loading may do.
// Shared by the fuzz target and the regression suite of its findings.
#include <filesystem>
#include <string>

namespace tactline::fuzz {

// Stores `bytes` as `dir`/cues.json (the directory must be empty), loads the
// project as the launcher does and checks the outcome. Returns an empty text
// when every property holds, otherwise what went wrong. Leaves `dir` empty.
std::string check_project_file(const std::filesystem::path& dir, const std::string& bytes);

}  // namespace tactline::fuzz
