#pragma once
// The one place that formats JSON for disk and reads it back.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tactline {

using ojson = nlohmann::ordered_json;

// Four-space indentation, non-ASCII as \u escapes, reals always with a
// decimal point or exponent (24.0), integers without one.
std::string dump_json(const ojson& value);

// Compact one-line form with the same number rules (for log lines and CLI output).
std::string dump_json_compact(const ojson& value);

// Deepest nesting of arrays and objects that parse_json accepts.
inline constexpr int MAX_JSON_DEPTH = 512;

// Parses JSON text; on failure (including nesting deeper than MAX_JSON_DEPTH)
// returns nullopt and fills `error`.
std::optional<ojson> parse_json(const std::string& text, std::string* error = nullptr);

// Writes `value` with dump_json atomically (plus a trailing newline-free body, as
// the project file has always been written).
bool write_json_file(const std::filesystem::path& path, const ojson& value,
                     std::string* error = nullptr);

}  // namespace tactline
